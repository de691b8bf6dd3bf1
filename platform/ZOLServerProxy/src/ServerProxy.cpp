#include "ServerProxy/ServerProxy.h"

#include <QCoreApplication>

#include "ZolProcessExit.h"
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "ServerProxy/Configuration.h"
#include "ServerProxy/IRequest.h"
#include "ServerProxy/ListenAble.h"
#include "ServerProxy/LogSink.h"
#include "ServerProxy/LogStream.h"

namespace zol::serverproxy {

namespace {

// Runs the event loop; jobs are posted to the context object living here.
class ProxyThread final : public QThread {
public:
    QObject* context = nullptr; // set by run() before `ready` is released
    QSemaphore ready;

protected:
    void run() override
    {
        QObject here;
        context = &here;
        ready.release();
        exec();
        // Jobs still queued for `here` are dropped with it, on this thread.
    }
};

QString hexId(unsigned int id)
{
    return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0'));
}

// One line of the proxy's log: "[Proxy]" and then each item, in order.
template <class... Items>
void proxyLog(int level, int line, const char* function, const Items&... items)
{
    LogStream stream(level, __FILE__, line, function);
    stream.appendSeparator();
    stream << "[Proxy]";
    ((stream.appendSeparator() << items), ...);
}

// Stops the thread at exit when the application object was never destroyed.
// Made after the statics the thread uses, so it is destroyed before them.
struct ExitGuard {
    ~ExitGuard() { ServerProxy::instance().shutdown(); }
};

} // namespace

struct ServerProxy::Private {
    mutable std::mutex mutex; // guards thread, context, responder and closedApp
    ProxyThread* thread = nullptr;
    QObject* context = nullptr;
    Responder responder;
    // The application object going down: the thread does not start again for it.
    const QCoreApplication* closedApp = nullptr;

    std::mutex idleMutex; // pairs with `idle`
    std::condition_variable idle;
    std::atomic<qint64> pending{0};

    std::atomic<quint64> delivered{0};
    std::atomic<quint64> noCreator{0};
    std::atomic<quint64> decodeFailed{0};
    std::atomic<quint64> refused{0};
    std::atomic<quint64> raised{0};

    RequestJournal journal;

    bool ensureStartedLocked()
    {
        if (context)
            return true;
        QCoreApplication* const app = QCoreApplication::instance();
        if (!app || app == closedApp)
            return false;
        auto* started = new ProxyThread;
        started->setObjectName(QStringLiteral("QThread-ServerProxy"));
        started->moveToThread(app->thread());
        started->start();
        started->ready.acquire();
        thread = started;
        context = started->context;
        ZolProcessExit::add(ZolProcessExit::ServerProxy, &ServerProxy::onApplicationExit);
        return true;
    }

    void jobDone()
    {
        if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(idleMutex);
            idle.notify_all();
        }
    }

    // Counts a posted job until it has run or been dropped with the thread.
    class Ticket {
    public:
        explicit Ticket(Private* d) : m_d(d) { m_d->pending.fetch_add(1, std::memory_order_acq_rel); }
        Ticket(Ticket&& other) noexcept : m_d(std::exchange(other.m_d, nullptr)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket()
        {
            if (m_d)
                m_d->jobDone();
        }

    private:
        Private* m_d;
    };
};

namespace {

void runJob(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        proxyLog(LogStream::Error, __LINE__, "ServerProxy::post", "job failed with an exception:", e.what());
    } catch (...) {
        proxyLog(LogStream::Error, __LINE__, "ServerProxy::post", "job failed with an exception");
    }
}

} // namespace

ServerProxy& ServerProxy::instance()
{
    // Never destroyed: other statics may still use it while the process ends.
    static ServerProxy* proxy = new ServerProxy;
    return *proxy;
}

ServerProxy::ServerProxy() : d(new Private)
{
    MessageProcessor::getCreaterMap();
    MessageProcessor::createrMapMutex();
    LogSink::ensureCreated();
    Configuration::instance();
    static ExitGuard guard;
    (void)guard;
}

ServerProxy::~ServerProxy() = default;

bool ServerProxy::deliver(unsigned int id, QByteArray bytes, unsigned int sequence)
{
    if (bytes.size() > kMaxMessageBytes) {
        d->refused.fetch_add(1, std::memory_order_relaxed);
        proxyLog(LogStream::Warning, __LINE__, "ServerProxy::deliver", "message refused, too large, id:", hexId(id),
                 "bytes:", bytes.size());
        return false;
    }
    const bool posted = post([this, id, bytes = std::move(bytes), sequence]() { process(id, bytes, sequence); });
    if (!posted) {
        d->refused.fetch_add(1, std::memory_order_relaxed);
        proxyLog(LogStream::Warning, __LINE__, "ServerProxy::deliver", "message refused, proxy thread not running, id:",
                 hexId(id));
    }
    return posted;
}

bool ServerProxy::deliver(const MessageProcessor& message, unsigned int sequence)
{
    return deliver(message.messageId(), message.Serialize(), sequence);
}

void ServerProxy::process(unsigned int id, const QByteArray& bytes, unsigned int sequence)
{
    const MessageProcessor::Creator creator = MessageProcessor::findCreator(id);
    std::shared_ptr<MessageProcessor> message = creator ? creator() : nullptr;
    std::shared_ptr<ListenAble> listenable = std::dynamic_pointer_cast<ListenAble>(message);
    if (!listenable) {
        d->noCreator.fetch_add(1, std::memory_order_relaxed);
        proxyLog(LogStream::Debug, __LINE__, "ServerProxy::process", "message dropped, no creator for id:", hexId(id));
        return;
    }
    if (!message->onRecv(bytes)) {
        d->decodeFailed.fetch_add(1, std::memory_order_relaxed);
        proxyLog(LogStream::Warning, __LINE__, "ServerProxy::process", "message dropped, bytes do not decode, id:",
                 hexId(id), "bytes:", bytes.size());
        return;
    }
    message->SetSequence(sequence);
    d->delivered.fetch_add(1, std::memory_order_relaxed);
    message.reset();
    listenable->invoke();
}

void ServerProxy::countRaised()
{
    d->raised.fetch_add(1, std::memory_order_relaxed);
}

bool ServerProxy::post(std::function<void()> job)
{
    if (!job)
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->ensureStartedLocked())
        return false;
    QMetaObject::invokeMethod(
        d->context,
        [ticket = Private::Ticket(d.get()), job = std::move(job)]() mutable { runJob(job); },
        Qt::QueuedConnection);
    return true;
}

bool ServerProxy::flush(int timeoutMs)
{
    if (isProxyThread())
        return false;
    std::unique_lock<std::mutex> lock(d->idleMutex);
    return d->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                            [this] { return d->pending.load(std::memory_order_acquire) == 0; });
}

QThread* ServerProxy::thread()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->ensureStartedLocked() ? d->thread : nullptr;
}

bool ServerProxy::isProxyThread() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->thread && QThread::currentThread() == d->thread;
}

void ServerProxy::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    std::swap(d->responder, responder); // the old one is destroyed outside the lock
}

RequestJournal& ServerProxy::journal()
{
    return d->journal;
}

void ServerProxy::sendRequest(const IRequest& request)
{
    SentRequest sent;
    sent.name = QString::fromUtf8(request.messageName());
    sent.messageId = request.messageId();
    sent.sequence = request.GetSequence();
    sent.fields = request.fields();
    sent.bytes = request.Serialize();
    sent.thread = QThread::currentThread();
    sent.threadName = sent.thread ? sent.thread->objectName() : QString();
    sent.sentAtMs = QDateTime::currentMSecsSinceEpoch();

    Responder responder;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        responder = d->responder;
    }
    if (responder)
        post([responder = std::move(responder), sent]() { responder(sent); });
    d->journal.record(std::move(sent));
}

ServerProxy::Stats ServerProxy::stats() const
{
    Stats s;
    s.delivered = d->delivered.load(std::memory_order_relaxed);
    s.noCreator = d->noCreator.load(std::memory_order_relaxed);
    s.decodeFailed = d->decodeFailed.load(std::memory_order_relaxed);
    s.refused = d->refused.load(std::memory_order_relaxed);
    s.raised = d->raised.load(std::memory_order_relaxed);
    return s;
}

void ServerProxy::resetStats()
{
    d->delivered.store(0, std::memory_order_relaxed);
    d->noCreator.store(0, std::memory_order_relaxed);
    d->decodeFailed.store(0, std::memory_order_relaxed);
    d->refused.store(0, std::memory_order_relaxed);
    d->raised.store(0, std::memory_order_relaxed);
}

void ServerProxy::shutdown()
{
    ProxyThread* stopping = nullptr;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        stopping = d->thread;
        d->thread = nullptr;
        d->context = nullptr;
    }
    if (!stopping)
        return;
    stopping->quit();
    if (QThread::currentThread() == stopping)
        return; // asked by one of its own jobs: it ends when that job returns
    stopping->wait();
    delete stopping;
}

void ServerProxy::onApplicationExit()
{
    ServerProxy& proxy = instance();
    {
        std::lock_guard<std::mutex> lock(proxy.d->mutex);
        proxy.d->closedApp = QCoreApplication::instance();
    }
    proxy.shutdown();
}

} // namespace zol::serverproxy
