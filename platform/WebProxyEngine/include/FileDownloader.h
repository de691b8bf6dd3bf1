#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

#include "webproxyengine_export.h"

namespace webproxy { struct JobOutcome; }

// Downloads one address, to a file or into memory. The transfer runs on the
// network thread; the signals come on the downloader's own thread, which
// must run an event loop.
//
// A transfer ends with exactly one of finished() or error(); abortDownload()
// ends it without either. With a file location the body goes to
// "<file>.part" and replaces the file only when it is complete, so a failed
// transfer never leaves a partial file under the target name. Downloads from
// one of the static content prefixes keep their ".part" after a failure and
// continue it with a range request next time, while the server still names
// the same file (the part's ETag or Last-Modified goes out as "If-Range").
// A partial reply whose validator or whole length is not the part's starts
// the file again from byte 0.
class WEBPROXYENGINE_EXPORT FileDownloader : public QObject
{
    Q_OBJECT

public:
    // Error codes besides QNetworkReply::NetworkError (6: secure-connection
    // failure, 5: time-out or cancel, 299: a body over the in-memory limit).
    enum LocalError {
        FileWriteError = 1001,
        DiskSpaceError = 1002,
        RefusedFileNameError = 1003,
        // Another running transfer (of this or another process) writes the target.
        TargetInUseError = 1004,
        // The target or its ".part" is a symbolic link, or the ".part" has other
        // names (a hard link); nothing is written through it.
        SymbolicLinkError = 1005,
    };

    explicit FileDownloader(const QUrl& url, QObject* parent = nullptr);
    FileDownloader(QObject* parent, const QSet<QString>& staticCdnPrefixes);
    // Cancels a running transfer.
    ~FileDownloader() override;

    void setTargetUrl(const QUrl& url);
    QUrl targetUrl() const;
    // The target file; empty keeps the body in memory, at most
    // maximumMemoryBytes() of it. A path with a ".." part or without a file
    // name is refused when the download starts (RefusedFileNameError).
    void setFileLocation(const QString& filePath);
    QString fileLocation() const;
    // Before writing, compare the announced size with the free space of the
    // target's volume; too little gives sigDiskSpaceNotEnough and DiskSpaceError.
    void checkDiskSpace(bool enabled);
    // Report speed() about once a second while data arrives.
    void calcSpeed(bool enabled);
    // Whole-transfer time limit in ms; 0 (the default) for none.
    void setTimeout(int ms);

    // Starts (or restarts) the transfer and returns at once.
    void startDownload();
    bool isRunning() const;
    // Stops the transfer without finished() or error(); the target stays as
    // it was and the ".part" file is removed.
    void abortDownload();

    // Removes the ".part" of `filePath` that a failed transfer of this process
    // kept for a continuation; never the file itself, nor a part that a
    // running transfer uses. Any thread. True when a part was removed.
    static bool removeKeptPart(const QString& filePath);

    // The body of the last finished in-memory transfer.
    QByteArray downloadedData() const;
    qint64 bytesReceived() const;
    qint64 bytesTotal() const;

    // Whether another download may start: the announced sizes of the running
    // downloads stay below "WebProxy/DownloadingSizeLimit" (default 4 GiB).
    static bool downloadingWholeFileSizeNotOverLimit();
    static qint64 downloadingWholeFileSize();
    // "WebProxy/MaxMemoryBodyBytes" (default 32 MiB), also the limit of task replies.
    static qint64 maximumMemoryBytes();

Q_SIGNALS:
    void finished();
    void error(int code, const QString& text);
    // Before error(6): the certificate errors met (QSslError::SslError
    // values), or [-1] when the handshake failed without one.
    void signalUnexpectedSslError(QList<int> sslErrors);
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    void speed(qint64 bytes, qint64 ms);
    void sigDiskSpaceNotEnough();

private:
    void onJobProgress(quint64 jobId, qint64 received, qint64 total);
    void onJobDone(quint64 jobId, std::shared_ptr<const webproxy::JobOutcome> outcome);
    void releaseAccountedSize();
    void dropJobConnections();

    QUrl m_url;
    QString m_fileLocation;
    QSet<QString> m_prefixes;
    bool m_checkDiskSpace = false;
    bool m_calcSpeed = false;
    int m_timeoutMs = 0;
    quint64 m_jobId = 0;
    QList<QMetaObject::Connection> m_jobConnections;
    QByteArray m_data;
    qint64 m_received = 0;
    qint64 m_total = -1;
    qint64 m_accounted = 0;
    QElapsedTimer m_speedClock;
    qint64 m_speedBytes = 0;
};
