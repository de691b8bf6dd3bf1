#pragma once

// The real engine, driven as the service drives it: entry points called from
// the test thread, replies injected through the server proxy.

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "loginobject.h"

namespace logintest {

using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

// Everything handed to the proxy has been dispatched, and every call queued
// to the engine's thread so far has run. Twice: work queued by the first
// round (a queued pass after a reply) runs too.
inline bool syncEngine(QObject* engine)
{
    return enginetest::syncEngine(engine, 2);
}

// The engine exists and its init has started the access client.
inline ZolEngine::CoreEngine* startedEngine()
{
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    return engine && enginetest::waitForInit() ? engine : nullptr;
}

inline QTimer* loginTimer(ZolEngine::LoginObject* login)
{
    return login->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}

// Asked on the timer's own thread.
inline bool loginTimerActive(ZolEngine::LoginObject* login)
{
    bool active = false;
    QTimer* const timer = loginTimer(login);
    QMetaObject::invokeMethod(
        timer, [&active, timer] { active = timer->isActive(); }, Qt::BlockingQueuedConnection);
    return active;
}

inline void stopLoginTimer(ZolEngine::LoginObject* login)
{
    QTimer* const timer = loginTimer(login);
    QMetaObject::invokeMethod(timer, [timer] { timer->stop(); }, Qt::BlockingQueuedConnection);
}

// Runs a private slot of the login object on its thread, as its timer would.
inline bool invokeOnLogin(ZolEngine::LoginObject* login, const char* slot)
{
    return QMetaObject::invokeMethod(login, slot, Qt::BlockingQueuedConnection);
}

inline bool deliverLoginReply(unsigned int code, quint64 uid = 0, const QString& appSecret = QString(),
                              quint32 region = 0)
{
    UserLogin::Response reply;
    reply.SetResponseCode(code);
    reply.uid = uid;
    reply.appSecret = appSecret.toStdString();
    reply.serverTime = 1700000000u;
    reply.region = region;
    return ServerProxy::instance().deliver(reply);
}

inline QList<SentRequest> sentLogins()
{
    return ServerProxy::instance().journal().requests(QStringLiteral("UserLogin"));
}

// Lines recorded from signal handlers on any thread, in the order added; the
// connections end with the recorder.
class SignalLines
{
public:
    SignalLines() = default;
    SignalLines(const SignalLines&) = delete;
    SignalLines& operator=(const SignalLines&) = delete;
    virtual ~SignalLines()
    {
        for (const QMetaObject::Connection& c : qAsConst(m_connections))
            QObject::disconnect(c);
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

protected:
    void add(const QString& line)
    {
        QMutexLocker locker(&m_mutex);
        m_lines << line;
    }
    QList<QMetaObject::Connection> m_connections;

private:
    mutable QMutex m_mutex; // guards m_lines
    QStringList m_lines;
};

// The login object's signals (and the facade's reconnected signal) in the
// order emitted, each as one line; recorded on the emitting thread. The
// application secret is recorded apart so that it never reaches test output.
class SignalLog
{
public:
    SignalLog(ZolEngine::LoginObject* login, ZolEngine::CoreEngine* engine)
    {
        using ZolEngine::LoginObject;
        // Without a context object: each runs on the emitting thread.
        auto hex = [](uint code) { return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')); };
        m_connections << QObject::connect(login, &LoginObject::signalLoginOK, [this, login] {
            add(QStringLiteral("loginOK reason=%1").arg(int(login->loginReason())));
        });
        m_connections << QObject::connect(
            login, &LoginObject::signalLoginError,
            [this, hex](uint code, const QString& text) {
                add(QStringLiteral("loginError %1 '%2'").arg(hex(code), text));
            });
        m_connections << QObject::connect(login, &LoginObject::signalLoginAccidentError,
                                          [this] { add(QStringLiteral("loginAccidentError")); });
        m_connections << QObject::connect(login, &LoginObject::signalLoginErrorWhenReconnect,
                                          [this] { add(QStringLiteral("loginErrorWhenReconnect")); });
        m_connections << QObject::connect(login, &LoginObject::singalLogoutOK,
                                          [this] { add(QStringLiteral("logoutOK")); });
        m_connections << QObject::connect(login, &LoginObject::signalUidChanged,
                                          [this](qulonglong uid) { add(QStringLiteral("uid %1").arg(uid)); });
        m_connections << QObject::connect(login, &LoginObject::signalTelephoneChanged, [this](const QString& phone) {
            add(QStringLiteral("telephone %1").arg(phone));
        });
        m_connections << QObject::connect(login, &LoginObject::singalNeedCheckEmail, [this](qulonglong uid) {
            add(QStringLiteral("needCheckEmail %1").arg(uid));
        });
        m_connections << QObject::connect(login, &LoginObject::signalNeedBreakDown,
                                          [this] { add(QStringLiteral("needBreakDown")); });
        m_connections << QObject::connect(login, &LoginObject::signalAppSecretChanged, [this](const QString& secret) {
            {
                QMutexLocker locker(&m_mutex);
                m_secrets << secret;
            }
            add(QStringLiteral("appSecret"));
        });
        m_connections << QObject::connect(
            login, &LoginObject::signalCheckInError, [this, hex](uint code, const QString& text, const QString& link) {
                add(QStringLiteral("checkInError %1 '%2' '%3'").arg(hex(code), text, link));
            });
        m_connections << QObject::connect(login, &LoginObject::signalServerInMaintenance,
                                          [this](const QString& hint, bool first) {
                                              add(QStringLiteral("maintenance '%1' %2").arg(hint).arg(first));
                                          });
        m_connections << QObject::connect(login, &LoginObject::signalGetLBGatewaySuccessed,
                                          [this] { add(QStringLiteral("gatewayOK")); });
        if (engine) {
            m_connections << QObject::connect(engine, &ZolEngine::CoreEngine::signalBasicReconnected,
                                              [this] { add(QStringLiteral("engine reconnected")); });
        }
    }

    ~SignalLog()
    {
        for (const QMetaObject::Connection& c : qAsConst(m_connections))
            QObject::disconnect(c);
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    QStringList secrets() const
    {
        QMutexLocker locker(&m_mutex);
        return m_secrets;
    }
    QList<QThread*> threads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
        m_secrets.clear();
        m_threads.clear();
    }

private:
    void add(const QString& line)
    {
        QMutexLocker locker(&m_mutex);
        m_lines << line;
        m_threads << QThread::currentThread();
    }

    mutable QMutex m_mutex; // guards the lists
    QStringList m_lines;
    QStringList m_secrets;
    QList<QThread*> m_threads;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace logintest
