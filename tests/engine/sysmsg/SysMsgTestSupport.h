/*
 * Drives the real engine and message manager from a test thread and reads back what they did. A
 * test builds messages with payload(), record() and node(), injects them with one of the deliver
 * functions, then calls settle() so that the work queued on the other threads is finished. Results
 * come from two places: requests sent to the server are read from the proxy's journal through
 * sent(), and messages the manager hands on are collected by InformRecorder. The engine, manager
 * and proxy are process-wide singletons, so their state carries over from one test to the next.
 */
#pragma once

// The real engine and its system-message manager, driven by server messages
// injected through the server proxy.

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVariantList>

#include <vector>

#include "BinaryWriter.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "loginobject.h"
#include "sysmsgmanager.h"

namespace sysmsgtest {

using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

// The engine exists, its init has run and so has the manager's init.
inline ZolEngine::CoreEngine* startedEngine()
{
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    if (!engine || !enginetest::waitForInit())
        return nullptr;
    // The engine's init queued the manager's init before it returned.
    if (!QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection))
        return nullptr;
    // An empty blocking call returns only after the manager's thread has worked through what was
    // queued before it, here the manager's init.
    if (!QMetaObject::invokeMethod(SysMsgManager::instance(), [] {}, Qt::BlockingQueuedConnection))
        return nullptr;
    return engine;
}

// Everything delivered has been handled by the manager, whatever it handed
// to the engine has been routed, and whatever the engine asked of the
// manager has been sent.
inline bool settle(QObject* engine)
{
    QObject* const manager = SysMsgManager::instance();
    // One round drains the proxy, then the manager, then the engine. Work that the engine queues
    // on the manager during a round is waited for only in the next one, hence the repetition. The
    // caller must not be on the manager's or the engine's thread, where a blocking queued call
    // would deadlock.
    for (int round = 0; round < 3; ++round) {
        if (!ServerProxy::instance().flush())
            return false;
        if (!QMetaObject::invokeMethod(manager, [] {}, Qt::BlockingQueuedConnection))
            return false;
        if (!QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection))
            return false;
    }
    return true;
}

// The payload of an ordinary message: tag, appendix length and bytes, text.
inline QByteArray payload(quint32 tag, const QByteArray& appendix, const QString& text = QString())
{
    ZolEngine::BinaryWriter writer;
    writer.writeUInt32(tag);
    // The length goes ahead of the bytes so that a reader can find where the text begins:
    // payload(17, "{}") writes 17, 2, the two bytes, then an empty string.
    writer.writeUInt32(quint32(appendix.size()));
    writer.writeBytes(appendix);
    writer.writeString(text.toStdString());
    return writer.data();
}

inline quint32 hoursAgo(qint64 hours)
{
    return quint32(QDateTime::currentSecsSinceEpoch() - hours * 3600);
}

// The default time is worked out afresh at each call, so a record is one hour old at the moment it
// is built.
inline GetSystemMessage::SysMsg record(quint64 msgId, quint32 tag, const QByteArray& appendix, quint8 flags = 0,
                                       quint32 time = hoursAgo(1))
{
    GetSystemMessage::SysMsg msg;
    msg.msgId = msgId;
    msg.msgFlags = flags;
    msg.time = time;
    msg.payload = payload(tag, appendix);
    return msg;
}

inline GetSystemMessage::SysMsgNode node(int channel, const GetSystemMessage::SysMsg& msg)
{
    GetSystemMessage::SysMsgNode n;
    n.channelType = quint16(channel);
    n.msg = msg;
    return n;
}

// The index counts from 0, so the last of three fragments is index 2, count 3. A non-zero code
// makes a failed reply that still carries its nodes. Call settle() before checking what the
// manager made of it.
inline bool deliverFragment(quint16 index, quint16 count, const std::vector<GetSystemMessage::SysMsgNode>& nodes,
                            unsigned int code = 0)
{
    GetLatestSystemMessage::Response reply;
    reply.SetResponseCode(code);
    reply.fragmentIndex = index;
    reply.fragmentCount = count;
    reply.msgList = nodes;
    return ServerProxy::instance().deliver(reply);
}

// One fetch reply in one fragment.
inline bool deliverFetch(const std::vector<GetSystemMessage::SysMsgNode>& nodes)
{
    return deliverFragment(0, 1, nodes);
}

inline bool deliverPush(int channel, const GetSystemMessage::SysMsg& msg, bool notice = false)
{
    if (notice) {
        SystemNoticeInform inform;
        inform.channelType = quint16(channel);
        inform.msg = msg;
        return ServerProxy::instance().deliver(inform);
    }
    SystemMsgInform inform;
    inform.channelType = quint16(channel);
    inform.msg = msg;
    return ServerProxy::instance().deliver(inform);
}

inline QList<SentRequest> sent(const char* name)
{
    return ServerProxy::instance().journal().requests(QString::fromLatin1(name));
}

// A missing field arrives as an invalid variant, whose toList() is empty, so it reads as no ids.
inline QList<quint64> ids(const QVariant& list)
{
    QList<quint64> result;
    for (const QVariant& id : list.toList())
        result << id.toULongLong();
    return result;
}

// The (channel, msgId) entries of one DeleteSystemMessage.
inline QList<QPair<int, quint64>> deleteEntries(const SentRequest& request)
{
    QList<QPair<int, quint64>> entries;
    for (const QVariant& entry : request.fields.value(QStringLiteral("channels")).toList()) {
        const QVariantMap fields = entry.toMap();
        entries << qMakePair(fields.value(QStringLiteral("channelType")).toInt(),
                             fields.value(QStringLiteral("msgId")).toULongLong());
    }
    return entries;
}

// What the manager handed on, recorded on its own thread.
class InformRecorder
{
public:
    struct Batch
    {
        int channel = 0;
        std::vector<SysMsgInfoPtr> msgs;
        bool isInform = false;
        // The thread that emitted the signal, because the recording lambda runs there.
        QThread* thread = nullptr;

        QList<quint64> ids() const
        {
            QList<quint64> result;
            for (const SysMsgInfoPtr& msg : msgs)
                result << msg->msgId;
            return result;
        }
    };

    InformRecorder()
    {
        SysMsgManager* const manager = SysMsgManager::instance();
        // Connected without a receiver object, the lambda runs directly on the emitting thread.
        // That is why the lists need the mutex and why currentThread() identifies the emitter's
        // thread.
        m_connections << QObject::connect(
            manager, &SysMsgManager::signalsSysMsgInform,
            [this](int channel, std::vector<SysMsgInfoPtr> msgs, bool isInform) {
                QMutexLocker locker(&m_mutex);
                m_batches.append({channel, std::move(msgs), isInform, QThread::currentThread()});
                m_events << QStringLiteral("inform %1").arg(channel);
            });
        m_connections << QObject::connect(manager, &SysMsgManager::signalsSysMsgSyncFinised, [this]() {
            QMutexLocker locker(&m_mutex);
            m_events << QStringLiteral("sync");
        });
    }
    // Both lambdas capture this, so the connections must not outlive the recorder.
    ~InformRecorder()
    {
        for (const QMetaObject::Connection& c : qAsConst(m_connections))
            QObject::disconnect(c);
    }

    QList<Batch> batches() const
    {
        QMutexLocker locker(&m_mutex);
        return m_batches;
    }
    QList<Batch> batches(int channel) const
    {
        QList<Batch> found;
        // Works on the copy that batches() returns. That call takes the mutex itself, and the
        // mutex is not recursive, so holding it here would deadlock.
        for (const Batch& batch : batches()) {
            if (batch.channel == channel)
                found << batch;
        }
        return found;
    }
    QStringList events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_batches.clear();
        m_events.clear();
    }

private:
    mutable QMutex m_mutex; // guards the lists
    QList<Batch> m_batches;
    QStringList m_events;
    QList<QMetaObject::Connection> m_connections;
};

// Signs in through the login object with a telephone account; false when
// the sign-in does not take.
inline bool signIn(ZolEngine::CoreEngine* engine, quint64 uid, const QString& telephone)
{
    ZolEngine::LoginObject* const login = engine->loginObject();
    if (!login)
        return false;
    // The login request is settled before its reply is injected, so that the engine handles the
    // two in that order.
    login->onUserLogin(86, telephone, QStringLiteral("pass-word-1"), 1);
    if (!settle(engine))
        return false;
    UserLogin::Response reply;
    reply.uid = uid;
    reply.serverTime = quint32(QDateTime::currentSecsSinceEpoch());
    if (!ServerProxy::instance().deliver(reply) || !settle(engine))
        return false;
    return engine->uid() == uid;
}

// Judged by the uid, which must be 0 once everything is settled.
inline bool signOut(ZolEngine::CoreEngine* engine)
{
    ZolEngine::LoginObject* const login = engine->loginObject();
    if (!login)
        return false;
    login->requestLogout();
    return settle(engine) && engine->uid() == 0;
}

} // namespace sysmsgtest
