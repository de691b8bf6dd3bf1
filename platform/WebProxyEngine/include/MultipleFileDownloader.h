#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "webproxyengine_export.h"

class FileDownloader;

// Downloads a batch of files, `maxConcurrent` at a time, each through a
// FileDownloader to its own path. Files may be appended until
// setNoMoreFiles(); then the batch ends with sigFinished() when every file
// arrived, or with sigError() (for the first failed file) once no file is
// left running. retryFailedFiles() puts the failed files back in the queue.
// Works on its own thread, which must run an event loop.
class WEBPROXYENGINE_EXPORT MultipleFileDownloader : public QObject
{
    Q_OBJECT

public:
    explicit MultipleFileDownloader(int maxConcurrent, QObject* parent = nullptr);
    ~MultipleFileDownloader() override;

    void setStaticCdnLists(const QSet<QString>& prefixes);
    void appendPayload(const QString& url, const QString& filePath);
    // No file will be appended any more; the whole batch is about this many KB.
    void setNoMoreFiles(qulonglong wholeSizeInKB);
    void start();
    // Stops the running files and the queue; no signal. start() continues.
    void abortAll();
    void retryFailedFiles();

    // The announced whole size in bytes, or the sum of the sizes known so far.
    qulonglong getWholeBytesSize() const;
    // Files queued or running.
    int getDownloadingAndToDownloadFileCount() const;
    int failedFileCount() const;

Q_SIGNALS:
    void sigProgress(qint64 bytesReceived, qint64 bytesTotal);
    void sigDownloadSpeed(qint64 bytes, qint64 ms);
    void sigFinished();
    void sigError(int code, const QString& text, const QString& url);
    void sigDownloadingAndToDownloadFileCount(int count);
    void sigDiskSpaceNotEnough();

private:
    enum class State { Pending, Running, Done, Failed };
    struct Payload
    {
        QString url;
        QString filePath;
        State state = State::Pending;
        qint64 received = 0;
        qint64 total = -1;
        int errorCode = 0;
        QString errorText;
        FileDownloader* downloader = nullptr;
    };

    void pump();
    void launch(int index);
    void onFileProgress(FileDownloader* downloader, qint64 received, qint64 total);
    void onFileEnded(FileDownloader* downloader, bool ok, int code, const QString& text);
    int indexOf(const FileDownloader* downloader) const;
    void reportProgress();
    void reportCount();

    const int m_maxConcurrent;
    QSet<QString> m_prefixes;
    QList<Payload> m_payloads;
    bool m_started = false;
    bool m_noMoreFiles = false;
    bool m_reported = false;
    qulonglong m_wholeSizeInKB = 0;
    int m_lastCount = -1;
};
