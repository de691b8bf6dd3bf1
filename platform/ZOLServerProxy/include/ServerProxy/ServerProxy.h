#pragma once

#include <QByteArray>
#include <QThread>
#include <QtGlobal>

#include <functional>
#include <memory>

#include "ServerProxy/MessageProcessor.h"
#include "ServerProxy/RequestJournal.h"
#include "ServerProxyQt/detail/ListenerSupport.h"
#include "zolserverproxy_export.h"

class IRequest;

namespace zol::serverproxy {

// The proxy's own thread and its in-process peer. Messages handed over with
// deliver() are made by the creator registered under their id, decoded and
// invoked on the proxy thread, which dispatches them to their subscribers.
// Requests sent with IRequest::send() are recorded in the journal and handed
// to the responder, if one is set. Every operation may be called from any
// thread; the thread starts on first use (a QCoreApplication must exist) and
// stops when the application object is destroyed.
class ZOLSERVERPROXY_EXPORT ServerProxy {
public:
    static constexpr int kMaxMessageBytes = 16 * 1024 * 1024;

    // Kind of a class, as the server numbers it (16 bits on the wire).
    enum ClassType : quint16 {};

    // Runs on the proxy thread, once per request sent.
    using Responder = std::function<void(const SentRequest& request)>;

    struct Stats {
        quint64 delivered = 0;    // decoded and invoked
        quint64 noCreator = 0;    // id without a creator: dropped
        quint64 decodeFailed = 0; // bytes that do not decode: dropped
        quint64 refused = 0;      // too large, or no proxy thread to take it
        quint64 raised = 0;       // id-less events dispatched
    };

    static ServerProxy& instance();

    // Hands one encoded message to the proxy thread. False when it is refused
    // at once (too large, or the proxy cannot run); decoding happens later.
    bool deliver(unsigned int id, QByteArray bytes, unsigned int sequence = 0);
    bool deliver(const MessageProcessor& message, unsigned int sequence = 0);

    // Dispatches an event without an id to its subscribers, on the proxy thread.
    template <class T>
    bool raise(std::shared_ptr<T> event)
    {
        if (!event)
            return false;
        return post([this, event = std::move(event)]() mutable {
            countRaised();
            Callbackers::dispatch<T>(std::move(event));
        });
    }

    // Runs `job` on the proxy thread, after everything posted before it.
    bool post(std::function<void()> job);

    // Waits until the proxy thread has run everything posted so far, and
    // whatever that posted in turn. False on time-out, or when called on the
    // proxy thread itself (it cannot wait for itself).
    bool flush(int timeoutMs = 30000);

    // The proxy thread, started if needed; null when it cannot run.
    QThread* thread();
    bool isProxyThread() const;

    void setResponder(Responder responder);
    RequestJournal& journal();

    // Records the request and hands it to the responder (IRequest::send()).
    void sendRequest(const IRequest& request);

    Stats stats() const;
    void resetStats();

    // Stops the proxy thread and waits for it; jobs not yet run are dropped.
    // The next use starts it again while an application object exists.
    void shutdown();

private:
    ServerProxy();
    ~ServerProxy();
    ServerProxy(const ServerProxy&) = delete;
    ServerProxy& operator=(const ServerProxy&) = delete;

    void process(unsigned int id, const QByteArray& bytes, unsigned int sequence);
    void countRaised();
    static void onApplicationExit();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zol::serverproxy

// The proxy's class under its library name, so that ServerProxy::ClassType
// reads the same in code that does not bring the class into scope itself.
using ServerProxy = zol::serverproxy::ServerProxy;
