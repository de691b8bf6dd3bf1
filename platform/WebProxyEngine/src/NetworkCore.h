#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include "PartFile.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;

namespace webproxy {

// What one transfer gave.
struct JobOutcome
{
    int error = 0; // QNetworkReply::NetworkError or FileDownloader::LocalError
    QString errorText;
    int httpStatus = 0;
    QByteArray body; // in-memory transfers only
    QList<int> sslErrors;
    qint64 bytes = 0; // body bytes of the file or in memory, a continued part included
    QUrl url;
};
using JobOutcomePtr = std::shared_ptr<const JobOutcome>;

struct JobSpec
{
    QByteArray method = "GET";
    QUrl url;
    QByteArray body;
    QByteArray contentType;
    int timeoutMs = 0; // 0: no limit
    // Add the identity headers when the host is an API host, or always.
    bool identityHeaders = false;
    bool forceIdentity = false;
    bool useCache = false;
    // Target file; empty keeps the body in memory up to memoryLimit bytes.
    QString filePath;
    bool resumable = false;
    bool checkDiskSpace = false;
    qint64 memoryLimit = 0;
    // Runs on the network thread before the request is made (to build a
    // body there); false fails the job with the text it gave.
    std::function<bool(JobSpec&, QString*)> prepare;
    // Set: the job fails at once with this code and text.
    int failureCode = 0;
    QString failureText;
};

// One transfer. Made on any thread, then handed to submit(); from there on
// it lives on the network thread, parented to it, and deletes itself when
// it has ended.
class HttpJob : public QObject
{
    Q_OBJECT

public:
    explicit HttpJob(JobSpec transfer);
    ~HttpJob() override;

    quint64 id() const { return m_id; }
    // Called on the network thread when the job ends, before done().
    void setCompletion(std::function<void(const JobOutcomePtr&)> completion);

    // Network thread only.
    void start(QNetworkAccessManager* manager);
    // Ends the transfer; the ".part" file is removed.
    void cancel(const QString& why);

signals:
    void progress(quint64 jobId, qint64 received, qint64 total);
    void diskSpaceNotEnough(quint64 jobId);
    void done(quint64 jobId, webproxy::JobOutcomePtr outcome);

private:
    void onMetaData();
    int evaluateMetaData(QString* text);
    void onReadyRead();
    int consume(const QByteArray& chunk, QString* text);
    void onProgress(qint64 received, qint64 total);
    void onSslErrors(const QList<QSslError>& errors);
    void sendRequest();
    // True when the finished reply was a redirect and the next hop is on
    // its way (or the job failed on it).
    bool followRedirect();
    void fail(int code, const QString& text);
    // Drops the reply and the part's content and asks for the whole file.
    void startOver(const QString& why);
    void finish();
    // A body shorter than its Content-Length: RemoteHostClosedError.
    int cutShort(QString* text) const;
    void closeFile(bool success, int* error, QString* text);

    const quint64 m_id;
    JobSpec m_spec;
    std::function<void(const JobOutcomePtr&)> m_completion;
    QNetworkAccessManager* m_manager = nullptr; // outlives every job
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QUrl m_currentUrl;
    int m_redirectsLeft = 0;
    // The identity headers go along while every hop stays on the first origin.
    bool m_sendIdentity = false;
    PartFile m_part;
    qint64 m_resumeOffset = 0;
    bool m_metaHandled = false;
    bool m_acceptBody = false;
    bool m_keepPart = true;
    bool m_finished = false;
    bool m_cancelled = false;
    int m_forcedCode = 0;
    QString m_forcedText;
    QByteArray m_body;
    qint64 m_bytes = 0;
    qint64 m_reportedBytes = -1;
    qint64 m_reportedTotal = -1;
    QList<int> m_sslErrors;
    QElapsedTimer m_progressClock;
};

// The network thread. Both calls may come from any thread.
void submit(HttpJob* job);
void cancel(quint64 jobId);
// Stops the network thread: running and queued jobs end with
// OperationCanceledError. A later submit starts it again.
void shutdownNetwork();

} // namespace webproxy

Q_DECLARE_METATYPE(webproxy::JobOutcomePtr)
