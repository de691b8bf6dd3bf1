#pragma once

// Threads with event loops, receivers that record what reaches them, and
// test-only message types (ids 0x7F00xxxx, outside the real catalogue).

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServerProxy/MessageMacros.h"
#include "ServerProxy/ServerProxy.h"
#include "ServerProxyQt/ListenerSupport.h"

#define ZOL_FIELDS_TestNotice(X)   \
    X(quint64, uid, GetUid)         \
    X(std::string, text, GetText)   \
    X(std::vector<std::string>, tags, GetTags)
ZOL_SP_MESSAGE_BEGIN(TestNotice, 0x7F000001, ZOL_FIELDS_TestNotice)
    // The thread that decoded this object.
    QThread* decodedOn = nullptr;
    bool onRecv(const QByteArray& bytes) override
    {
        decodedOn = QThread::currentThread();
        return MessageProcessor::onRecv(bytes);
    }
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_TestOther(X) X(quint32, value, GetValue)
ZOL_SP_MESSAGE_BEGIN(TestOther, 0x7F000002, ZOL_FIELDS_TestOther)
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_TestEvent(X) X(qint32, code, GetCode)
ZOL_SP_EVENT_BEGIN(TestEvent, ZOL_FIELDS_TestEvent)
ZOL_SP_EVENT_END

namespace proxytest {

// A thread running an event loop, with helpers to run code on it.
class LoopThread {
public:
    explicit LoopThread(const QString& name)
    {
        m_thread.setObjectName(name);
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
        sync(); // the loop runs from here on
    }
    ~LoopThread()
    {
        stop();
        delete m_context;
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    void stop()
    {
        m_thread.quit();
        m_thread.wait();
    }
    // Runs f on the thread and waits for it.
    void run(std::function<void()> f) { QMetaObject::invokeMethod(m_context, std::move(f), Qt::BlockingQueuedConnection); }
    // Queues f on the thread.
    void post(std::function<void()> f) { QMetaObject::invokeMethod(m_context, std::move(f), Qt::QueuedConnection); }
    // Returns once everything queued on the thread so far has run.
    void sync()
    {
        run([] {});
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

struct Delivery {
    QString tag;
    const void* message = nullptr;
    QThread* thread = nullptr;
    unsigned int sequence = 0;
};

// What reached the handlers, from any thread.
class Recorder {
public:
    void add(const QString& tag, const void* message, unsigned int sequence = 0)
    {
        QMutexLocker lock(&m_mutex);
        m_deliveries.append({tag, message, QThread::currentThread(), sequence});
    }
    QList<Delivery> all() const
    {
        QMutexLocker lock(&m_mutex);
        return m_deliveries;
    }
    QStringList tags() const
    {
        QStringList out;
        for (const Delivery& d : all())
            out.append(d.tag);
        return out;
    }
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_deliveries.size();
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_deliveries.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<Delivery> m_deliveries;
};

class Receiver : public QObject {
public:
    Receiver(Recorder* recorder, const QString& tag, QObject* parent = nullptr)
        : QObject(parent), m_recorder(recorder), m_tag(tag)
    {
    }
    void onNotice(std::shared_ptr<TestNotice> message)
    {
        m_recorder->add(m_tag, message.get(), message->GetSequence());
    }
    void onOther(std::shared_ptr<TestOther> message) { m_recorder->add(m_tag + QStringLiteral(":other"), message.get()); }
    void onEvent(std::shared_ptr<TestEvent> message) { m_recorder->add(m_tag + QStringLiteral(":event"), message.get()); }
    int ping()
    {
        m_recorder->add(m_tag + QStringLiteral(":ping"), nullptr);
        return 7;
    }
    int subscriptionCount() const
    {
        int n = 0;
        for (QObject* child : children())
            n += child->metaObject() == &QObject::staticMetaObject ? 1 : 0;
        return n;
    }

private:
    Recorder* m_recorder;
    QString m_tag;
};

inline zol::serverproxy::ServerProxy& proxy()
{
    return zol::serverproxy::ServerProxy::instance();
}

inline QByteArray noticeBytes(quint64 uid, const std::string& text = "hello", unsigned int code = 0)
{
    TestNotice notice;
    notice.uid = uid;
    notice.text = text;
    notice.tags = {"a", "b"};
    notice.SetResponseCode(code);
    return notice.Serialize();
}

// Everything handed to the proxy so far has been dispatched, and everything
// the dispatch queued on these threads has run.
inline bool settle(std::initializer_list<LoopThread*> threads)
{
    if (!proxy().flush())
        return false;
    for (LoopThread* thread : threads)
        thread->sync();
    return true;
}

} // namespace proxytest
