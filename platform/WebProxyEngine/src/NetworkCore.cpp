/*
 * Runs HTTP transfers on one dedicated network thread that is started on demand. submit() queues a
 * job under s_lock and wakes the thread, which adopts the job, enters it in its running table and
 * starts it. From there the reply's signals drive the job: headers are judged once, body bytes go
 * to memory or to a part file, and finish() either sends the next redirect hop, restarts the
 * download, or builds the outcome and reports it. Failures, the timeout and cancellation pass
 * through fail() into that same finish(), so a job reports its end once. Shutdown ends queued and
 * running jobs with a result before the thread goes.
 */
#include "NetworkCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QSslError>
#include <QStorageInfo>
#include <QThread>

#include <atomic>

#include "FileDownloader.h"
#include "HttpRedirectPolicy.h"
#include "ProxyPolicy.h"
#include "ZolNetworkAccessManager.h"
#include "ZolProcessExit.h"

// Never destroyed: lines written while statics are torn down still find it.
const QLoggingCategory& lcWebProxy()
{
    static const QLoggingCategory* const category = new QLoggingCategory("zol.webproxy");
    return *category;
}

namespace webproxy {

namespace {

// Atomic because jobs may be built on several threads at once. Counting starts at 1.
std::atomic<quint64> s_nextJobId{1};

// What identifies the body of a reply for "If-Range": a strong ETag, else
// Last-Modified; empty when the reply has neither.
QByteArray validatorOf(const QNetworkReply* reply)
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    // A weak ETag (W/"abc") only promises equivalent content, not equal bytes, so it cannot vouch
    // for splicing two transfers; Last-Modified is used instead.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified").trimmed();
}

// "bytes first-last/total" of a partial reply; false for any other form
// (an unknown total "*" included).
bool parseContentRange(const QByteArray& header, qint64* first, qint64* last, qint64* total)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return false;
    const QByteArray range = value.mid(6).trimmed();
    const int slash = range.indexOf('/');
    const int dash = range.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    *first = range.left(dash).toLongLong(&ok1);
    *last = range.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    *total = range.mid(slash + 1).toLongLong(&ok3);
    // The outputs may already hold partial values when this is false, so callers must test the
    // result before using them. Positions are inclusive, hence last must stay below total.
    return ok1 && ok2 && ok3 && *first >= 0 && *first <= *last && *last < *total;
}

// The announced length of a body as stored, or -1: a coded body's length
// is not the file's.
qint64 storedLengthOf(const QNetworkReply* reply)
{
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    // A missing header leaves known false. With gzip, for example, the announced length counts
    // compressed bytes while the access manager hands over decoded ones.
    return known && length >= 0 && (encoding.isEmpty() || encoding == "identity") ? length : -1;
}

// evaluateMetaData(): the partial reply cannot continue the part; the
// transfer starts again from byte 0.
constexpr int kStartOver = -1;

// Progress reports at most this often (the last one always goes out).
constexpr qint64 kProgressIntervalMs = 100;
// Bytes the access manager buffers ahead of the reader.
constexpr qint64 kReadBufferBytes = qint64(1) << 20;

// The QThread object itself belongs to the thread that created it; only what run() creates lives
// on the network thread. Work is therefore posted to context, not to this object.
class NetworkThread : public QThread
{
public:
    NetworkThread() { setObjectName(QStringLiteral("WebProxyEngine-Network")); }

    // Set while the event loop runs; both live on this thread.
    QNetworkAccessManager* manager = nullptr;
    // Receiver of the queued calls from submit() and cancel(), and parent of the adopted jobs.
    QObject* context = nullptr;
    // Released once manager and context are set; ensureThread() waits for it, so submit() can use
    // context straight away.
    QSemaphore ready;
    // Jobs handed over and not yet started; guarded by s_lock.
    QList<HttpJob*> pending;
    // Started jobs by id; network thread only.
    QHash<quint64, QPointer<HttpJob>> running;

    void startPending(bool stopping);

protected:
    void run() override;
};

// Not recursive: it must not be held while a job runs or while waiting for the thread to end,
// since both can need it.
QMutex s_lock; // guards s_thread, s_postRoutineAdded and NetworkThread::pending
NetworkThread* s_thread = nullptr;
bool s_postRoutineAdded = false;

void postRoutine()
{
    shutdownNetwork();
}

// Stops the thread if the application object never did.
struct Reaper
{
    // Defined after s_lock, so it is destroyed first and the mutex still exists during this call.
    ~Reaper() { shutdownNetwork(); }
} s_reaper;

// Call with s_lock held. Waiting on ready under the lock cannot deadlock, because run() releases
// it before its first use of s_lock.
NetworkThread* ensureThread()
{
    if (!s_thread) {
        s_thread = new NetworkThread;
        s_thread->start();
        s_thread->ready.acquire();
    }
    if (!s_postRoutineAdded) {
        ZolProcessExit::add(ZolProcessExit::Network, postRoutine);
        s_postRoutineAdded = true;
    }
    return s_thread;
}

// Takes the whole queue in one swap and drops the lock before touching any job: a job may fail
// inside start(), and its completion may call submit(), which locks again. Several queued calls
// may arrive for one batch; the later ones find the list empty.
void NetworkThread::startPending(bool stopping)
{
    QList<HttpJob*> jobs;
    {
        QMutexLocker locker(&s_lock);
        jobs.swap(pending);
    }
    for (HttpJob* job : jobs) {
        job->setParent(context);
        // Entered before start(), because a job that fails at once removes its own entry in
        // finish(). Inserting afterwards would leave a stale id behind.
        running.insert(job->id(), job);
        if (stopping)
            job->cancel(QStringLiteral("network stopped"));
        else
            job->start(manager);
    }
}

void NetworkThread::run()
{
    // Built inside run() so that the manager belongs to this thread.
    ZolNetworkAccessManager networkManager;
    QObject jobs; // parent of every job; destroyed before the manager
    manager = &networkManager;
    context = &jobs;
    ready.release();

    exec();

    // Jobs still queued or running end now, with a result.
    startPending(true);
    // Iterates over a copy, as cancel() leads to finish(), which removes the job from running.
    const auto live = running.values();
    for (const QPointer<HttpJob>& job : live) {
        if (job)
            job->cancel(QStringLiteral("network stopped"));
    }
    running.clear();
    context = nullptr;
    manager = nullptr;
}

} // namespace

// Takes over the job. Call it on the thread the job lives on and with no parent set, as
// moveToThread() requires both.
void submit(HttpJob* job)
{
    // Lets done() carry its outcome through queued connections to other threads.
    static const int registered = qRegisterMetaType<JobOutcomePtr>("webproxy::JobOutcomePtr");
    Q_UNUSED(registered);
    QMutexLocker locker(&s_lock);
    NetworkThread* thread = ensureThread();
    job->moveToThread(thread);
    thread->pending.append(job);
    // Posted while s_lock is held: shutdownNetwork() must take the lock before it can stop the
    // thread, so context is still alive here. If the loop quits before this call runs, run()
    // collects the job after exec().
    QMetaObject::invokeMethod(thread->context, [thread] { thread->startPending(false); }, Qt::QueuedConnection);
}

// Asynchronous. Unknown and already ended ids are ignored. A job submitted just before is found,
// because its start was posted to the same context earlier and queued calls run in order.
void cancel(quint64 jobId)
{
    QMutexLocker locker(&s_lock);
    if (!s_thread)
        return;
    NetworkThread* thread = s_thread;
    QMetaObject::invokeMethod(
        thread->context,
        [thread, jobId] {
            const QPointer<HttpJob> job = thread->running.value(jobId);
            if (job)
                job->cancel(QStringLiteral("download aborted"));
        },
        Qt::QueuedConnection);
}

// Detaches the thread under the lock, so one caller gets to stop it and later calls return early.
// Must not run on the network thread, which cannot wait for itself.
void shutdownNetwork()
{
    NetworkThread* thread = nullptr;
    {
        QMutexLocker locker(&s_lock);
        thread = s_thread;
        s_thread = nullptr;
        s_postRoutineAdded = false;
    }
    if (!thread)
        return;
    // The lock is free by now; run() needs it in startPending(true) and would otherwise never
    // finish, leaving wait() stuck.
    thread->quit();
    thread->wait();
    delete thread;
}

HttpJob::HttpJob(JobSpec transfer) : m_id(s_nextJobId++), m_spec(std::move(transfer))
{
    // A member object is not a child by itself; as a child the timer moves along when submit()
    // moves the job to the network thread.
    m_timer.setParent(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        fail(QNetworkReply::OperationCanceledError,
             QStringLiteral("request timed out after %1 ms").arg(m_spec.timeoutMs));
    });
}

HttpJob::~HttpJob()
{
    if (m_reply) {
        // abort() emits finished(), which must not reach finish() on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

void HttpJob::setCompletion(std::function<void(const JobOutcomePtr&)> completion)
{
    m_completion = std::move(completion);
}

// Everything that can fail without the network is checked first. Such a failure completes the job
// before start() returns, yet the object stays valid because finish() only schedules its deletion.
void HttpJob::start(QNetworkAccessManager* manager)
{
    m_currentUrl = m_spec.url;
    if (m_spec.failureCode != 0)
        return fail(m_spec.failureCode, m_spec.failureText);
    if (m_spec.prepare) {
        QString why;
        if (!m_spec.prepare(m_spec, &why))
            return fail(QNetworkReply::UnknownContentError, why);
    }
    // Checked after prepare(), which may alter the job's spec.
    const QString refusal = refusalOf(m_spec.url);
    if (!refusal.isEmpty()) {
        qCWarning(lcWebProxy) << "WebProxy refused request:" << refusal;
        return fail(isHttpUrl(m_spec.url) ? QNetworkReply::HostNotFoundError : QNetworkReply::ProtocolUnknownError,
                    refusal);
    }

    if (!m_spec.filePath.isEmpty()) {
        if (isRefusedFileLocation(m_spec.filePath))
            return fail(FileDownloader::RefusedFileNameError,
                        QStringLiteral("download file name refused: %1").arg(m_spec.filePath));
        // A directory that could not be made shows up as the error of the open below.
        QDir().mkpath(QFileInfo(m_spec.filePath).absolutePath());
        QString why;
        const int code = m_part.open(m_spec.filePath, m_spec.resumable, &why);
        if (code != 0)
            return fail(code, why);
        m_resumeOffset = m_part.resumedBytes();
    }

    m_manager = manager;
    m_redirectsLeft = HttpRedirectPolicy::maximumRedirects;
    m_sendIdentity = m_spec.forceIdentity || (m_spec.identityHeaders && isApiHost(m_spec.url));
    // Neither a redirect nor startOver() arms the timer again, so a restarted download still
    // counts against the same limit.
    if (m_spec.timeoutMs > 0)
        m_timer.start(m_spec.timeoutMs); // covers every hop
    sendRequest();
}

// Issues one hop from the current state: URL, method, identity flag and resume offset. Used for
// the first request, after each redirect and after a restart.
void HttpJob::sendRequest()
{
    QNetworkRequest request(m_currentUrl);
    addUserAgent(request);
    if (m_sendIdentity)
        addIdentityHeaders(request);
    if (!m_spec.contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, m_spec.contentType);
    // With 500 bytes in the part this asks for "bytes=500-". PartFile resumes only parts that have
    // a validator, so If-Range is not empty here.
    if (m_resumeOffset > 0) {
        // A file changed since the part began comes whole (200), never spliced.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeOffset) + "-");
        request.setRawHeader("If-Range", m_part.validator());
    }
    // Redirects are followed here, hop by hop: the access manager would
    // send every header of the first request to wherever it is sent.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, m_spec.useCache);
    if (!m_spec.useCache)
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    qCInfo(lcWebProxy).noquote() << "WebProxy request" << m_spec.method << loggableUrl(m_currentUrl);
    if (m_spec.method == "GET")
        m_reply = m_manager->get(request);
    else if (m_spec.method == "POST")
        m_reply = m_manager->post(request, m_spec.body);
    else
        m_reply = m_manager->sendCustomRequest(request, m_spec.method, m_spec.body);
    // Bounds what piles up in memory when writing is slower than the network; the transfer
    // continues as onReadyRead() drains the buffer.
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpJob::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpJob::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpJob::onProgress);
    connect(m_reply, &QNetworkReply::sslErrors, this, &HttpJob::onSslErrors);
    connect(m_reply, &QNetworkReply::finished, this, &HttpJob::finish);
}

bool HttpJob::followRedirect()
{
    // A forced code means the job is already failing. This also ends the recursion when a refusal
    // below calls fail(), which enters finish() and this method again.
    if (!m_reply || m_forcedCode != 0 || m_reply->error() != QNetworkReply::NoError)
        return false;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!HttpRedirectPolicy::isRedirect(status) || location.isEmpty())
        return false;

    // Location may be relative, so it is resolved against the hop that sent it, not against the
    // first URL.
    const QUrl target = m_currentUrl.resolved(location);
    QString refusal = HttpRedirectPolicy::refusal(m_currentUrl, target);
    if (refusal.isEmpty())
        refusal = refusalOf(target);
    if (!refusal.isEmpty()) {
        qCWarning(lcWebProxy).noquote() << "WebProxy refused redirect:" << refusal;
        fail(QNetworkReply::InsecureRedirectError, refusal);
        return true;
    }
    // The test uses the value before the decrement: starting from 3, three redirects are followed
    // and the fourth sees 0 and fails.
    if (m_redirectsLeft-- <= 0) {
        fail(QNetworkReply::TooManyRedirectsError,
             QStringLiteral("more than %1 redirects").arg(HttpRedirectPolicy::maximumRedirects));
        return true;
    }

    m_reply->disconnect(this);
    // Deleted later, since this runs inside the reply's own finished() signal.
    m_reply->deleteLater();
    m_reply = nullptr;
    // The spec itself is changed, so later hops, and the HEAD test in cutShort(), see the new
    // method.
    if (HttpRedirectPolicy::becomesGet(status, m_spec.method)) {
        m_spec.method = "GET";
        m_spec.body.clear();
        m_spec.contentType.clear();
    }
    // Compared with the first URL rather than the previous hop. Once dropped, the headers stay
    // off, even if a later redirect leads back to the first host.
    const bool keep = m_sendIdentity && HttpRedirectPolicy::keepsIdentity(m_spec.url, target);
    if (m_sendIdentity && !keep)
        qCInfo(lcWebProxy).noquote() << "WebProxy identity headers dropped for" << loggableUrl(target);
    m_sendIdentity = keep;
    m_currentUrl = target;
    sendRequest();
    return true;
}

void HttpJob::cancel(const QString& why)
{
    m_cancelled = true;
    // Set before fail(), which closes the part file before it returns.
    m_keepPart = false;
    fail(QNetworkReply::OperationCanceledError, why);
}

void HttpJob::onMetaData()
{
    QString text;
    const int code = evaluateMetaData(&text);
    if (code == kStartOver)
        startOver(text);
    else if (code != 0)
        fail(code, text);
}

// The job stays alive through this: only state of the abandoned reply is reset, while the timer,
// redirect count and current URL carry on.
void HttpJob::startOver(const QString& why)
{
    qCInfo(lcWebProxy).noquote() << "WebProxy starting the download again:" << why;
    if (m_reply) {
        // Disconnected first, or abort() would run finish() and end the job.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (!m_part.file().resize(0)) {
        m_keepPart = false;
        fail(FileDownloader::FileWriteError,
             QStringLiteral("cannot write %1: %2").arg(m_part.path(), m_part.file().errorString()));
        return;
    }
    // Without a validator PartFile will not keep the part, so a failure before the new headers
    // arrive leaves nothing that could be resumed wrongly.
    m_part.setValidator(QByteArray());
    m_part.setTotalLength(-1);
    // Makes the next request a plain one without Range. A partial reply to it is an error rather
    // than another restart, so the job cannot loop.
    m_resumeOffset = 0;
    m_metaHandled = false;
    m_acceptBody = false;
    m_bytes = 0;
    m_reportedBytes = -1;
    m_reportedTotal = -1;
    m_progressClock.invalidate();
    sendRequest();
}

// Judges the headers and decides whether the body is wanted. Returns 0 to go on, kStartOver, or an
// error code. Several signal handlers call it, whichever comes first; after the first verdict it
// returns 0.
int HttpJob::evaluateMetaData(QString* text)
{
    if (m_metaHandled || !m_reply)
        return 0;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location"))
        return 0; // a redirect; the final reply follows
    m_metaHandled = true;
    // Zero when the header is missing; the memory limit is then enforced by consume() alone.
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();

    if (m_spec.filePath.isEmpty()) {
        // In memory the body is taken whatever the status, so an error page's text also reaches
        // the outcome.
        m_acceptBody = true;
        if (length > m_spec.memoryLimit) {
            *text = QStringLiteral("reply body exceeds the in-memory limit of %1 bytes").arg(m_spec.memoryLimit);
            return QNetworkReply::UnknownContentError;
        }
        return 0;
    }

    if (status == 206) {
        // Only the rest of the very file the part holds is usable: a server
        // that ignores "If-Range" may send the rest of another version.
        const QByteArray range = m_reply->rawHeader("Content-Range");
        qint64 first = 0, last = 0, total = 0;
        const bool parsed = parseContentRange(range, &first, &last, &total);
        if (m_resumeOffset == 0) {
            m_keepPart = false;
            *text = QStringLiteral("unexpected partial reply: %1").arg(QString::fromLatin1(range));
            return QNetworkReply::UnknownContentError;
        }
        // For a part of 500 bytes out of 2000 only "bytes 500-1999/2000" with the same validator
        // passes. If the first reply gave no usable length, the stored total is -1, never matches,
        // and the download restarts.
        if (!parsed || first != m_resumeOffset || last != total - 1 || total != m_part.totalLength()
            || validatorOf(m_reply) != m_part.validator()) {
            *text = QStringLiteral("partial reply %1 does not continue the part").arg(QString::fromLatin1(range));
            return kStartOver;
        }
        m_acceptBody = true;
    } else if (status >= 200 && status < 300) {
        if (m_resumeOffset > 0) {
            // The server sent the whole file: start the part again.
            m_part.file().resize(0);
            m_resumeOffset = 0;
        }
        // Remembered with the part, so that a later transfer can prove it continues the same file.
        m_part.setValidator(validatorOf(m_reply));
        m_part.setTotalLength(storedLengthOf(m_reply));
        m_acceptBody = true;
    } else {
        // 416 says the requested range does not fit, so the part is useless. After other error
        // statuses, such as 503, it may be kept for another try.
        if (status == 416)
            m_keepPart = false;
        return 0;
    }

    // For a partial reply the length covers only the remaining bytes, which is just what still has
    // to fit.
    if (m_spec.checkDiskSpace && length > 0) {
        const QStorageInfo storage(QFileInfo(m_spec.filePath).absolutePath());
        if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < length) {
            emit diskSpaceNotEnough(m_id);
            *text = QStringLiteral("not enough disk space: %1 bytes needed, %2 free")
                        .arg(length)
                        .arg(storage.bytesAvailable());
            return FileDownloader::DiskSpaceError;
        }
    }
    return 0;
}

void HttpJob::onReadyRead()
{
    if (!m_reply || m_finished)
        return;
    QString text;
    int code = evaluateMetaData(&text);
    if (code == kStartOver)
        return startOver(text);
    // Read even when the body is unwanted: consume() drops it, and the limited read buffer cannot
    // fill up and stall the reply.
    if (code == 0)
        code = consume(m_reply->readAll(), &text);
    if (code != 0)
        fail(code, text);
}

int HttpJob::consume(const QByteArray& chunk, QString* text)
{
    if (chunk.isEmpty() || !m_acceptBody)
        return 0; // a redirect's or an error page's body when writing a file
    if (m_spec.filePath.isEmpty()) {
        // Also catches bodies with no announced length. The chunk that would pass the limit is
        // refused whole.
        if (m_body.size() + qint64(chunk.size()) > m_spec.memoryLimit) {
            *text = QStringLiteral("reply body exceeds the in-memory limit of %1 bytes").arg(m_spec.memoryLimit);
            return QNetworkReply::UnknownContentError;
        }
        m_body.append(chunk);
    } else if (m_part.file().write(chunk) != chunk.size()) {
        *text = QStringLiteral("cannot write %1: %2").arg(m_part.path(), m_part.file().errorString());
        return FileDownloader::FileWriteError;
    }
    // Counts this request's bytes only; the resumed part is added in finish().
    m_bytes += chunk.size();
    return 0;
}

void HttpJob::onProgress(qint64 received, qint64 total)
{
    if (m_finished || !m_acceptBody)
        return;
    // The final report skips the time limit, so receivers see the transfer reach its total.
    const bool last = total > 0 && received >= total;
    if (m_progressClock.isValid() && !last && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_progressClock.start();
    // Continuing at 500 with 300 of 1500 received is reported as 800 of 2000. An unknown total is
    // passed on unchanged.
    m_reportedBytes = m_resumeOffset + received;
    m_reportedTotal = total > 0 ? m_resumeOffset + total : total;
    emit progress(m_id, m_reportedBytes, m_reportedTotal);
}

void HttpJob::onSslErrors(const QList<QSslError>& errors)
{
    // Certificate errors are never ignored: the reply fails with 6.
    for (const QSslError& error : errors) {
        m_sslErrors.append(int(error.error()));
        qCWarning(lcWebProxy).noquote() << "WebProxy certificate error" << m_currentUrl.host() << error.errorString();
    }
}

void HttpJob::fail(int code, const QString& text)
{
    if (m_finished)
        return;
    // The first cause wins. It is stored before abort(), whose own cancellation error would
    // otherwise be reported.
    if (m_forcedCode == 0) {
        m_forcedCode = code;
        m_forcedText = text;
    }
    if (m_reply)
        m_reply->abort(); // emits finished(), which calls finish()
    // Needed when there is no reply, or it had already finished; after abort() has run finish()
    // this call does nothing.
    finish();
}

void HttpJob::closeFile(bool success, int* error, QString* text)
{
    if (!m_part.isOpen())
        return;
    if (success) {
        *error = m_part.commit(text);
        return;
    }
    // An empty part is not worth keeping; PartFile additionally demands a validator.
    m_part.discard(m_spec.resumable && m_keepPart && m_part.file().size() > 0);
}

int HttpJob::cutShort(QString* text) const
{
    // Now and then the access manager reports a reply whose connection
    // closed early as complete; its announced length tells.
    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    // Both numbers concern this request alone, as a partial reply announces just the remainder:
    // 700 of 1000 bytes is cut short. HEAD announces a length without a body, and a decoded body
    // cannot be compared with its coded length.
    if (!known || m_spec.method == "HEAD" || (!encoding.isEmpty() && encoding != "identity") || m_bytes >= length)
        return 0;
    *text = QStringLiteral("reply cut short: %1 of %2 bytes").arg(m_bytes).arg(length);
    return QNetworkReply::RemoteHostClosedError;
}

void HttpJob::finish()
{
    if (m_finished)
        return;
    if (followRedirect())
        return;
    // Must come before m_finished is set, because the verdict may be to start over, which keeps
    // the job going.
    if (m_reply && m_forcedCode == 0) {
        QString text;
        const int code = evaluateMetaData(&text);
        if (code == kStartOver)
            return startOver(text);
        if (code != 0) {
            m_forcedCode = code;
            m_forcedText = text;
        }
    }
    m_finished = true;
    m_timer.stop();

    auto outcome = std::make_shared<JobOutcome>();
    outcome->url = m_spec.url;
    int error = m_forcedCode;
    QString text = m_forcedText;
    if (m_reply) {
        // Picks up bytes that arrived after the last readyRead().
        if (error == 0) {
            error = evaluateMetaData(&text);
            if (error == 0)
                error = consume(m_reply->readAll(), &text);
        }
        outcome->httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (error == 0 && m_reply->error() != QNetworkReply::NoError) {
            error = m_reply->error();
            text = m_reply->errorString();
        }
        if (error == 0 && m_acceptBody)
            error = cutShort(&text);
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Reached when writing a file and the reply, though no network error, has no usable body, such
    // as a 304.
    if (error == 0 && !m_acceptBody) {
        error = QNetworkReply::UnknownContentError;
        text = QStringLiteral("unexpected reply status %1").arg(outcome->httpStatus);
    }
    // Closed before the outcome is filled in, since the commit can still change the error.
    if (!m_spec.filePath.isEmpty())
        closeFile(error == 0, &error, &text);

    outcome->error = error;
    outcome->errorText = loggableText(text);
    outcome->bytes = m_resumeOffset + m_bytes;
    outcome->body = std::move(m_body);
    // -1 stands in when the handshake failed without any certificate error having been listed.
    if (error == QNetworkReply::SslHandshakeFailedError)
        outcome->sslErrors = m_sslErrors.isEmpty() ? QList<int>{-1} : m_sslErrors;

    if (error == 0)
        qCInfo(lcWebProxy).noquote() << "WebProxy reply" << outcome->httpStatus << loggableUrl(m_spec.url)
                                     << outcome->bytes << "bytes";
    else
        qCInfo(lcWebProxy).noquote() << "WebProxy failed" << loggableUrl(m_spec.url) << "error" << error
                                     << outcome->errorText;

    // The last report was skipped, or came without a known total.
    if (error == 0 && (outcome->bytes != m_reportedBytes || outcome->bytes != m_reportedTotal))
        emit progress(m_id, outcome->bytes, outcome->bytes);

    JobOutcomePtr result = outcome;
    if (m_completion) {
        // Moved out first, so it can run only once and its captures are released as soon as it
        // returns.
        auto completion = std::move(m_completion);
        m_completion = nullptr;
        completion(result);
    }
    emit done(m_id, result);

    // The cast holds because submit() moved the job to a NetworkThread.
    static_cast<NetworkThread*>(thread())->running.remove(m_id);
    // Not deleted at once: fail(), start() or a reply's signal may still be on the stack above.
    deleteLater();
}

} // namespace webproxy
