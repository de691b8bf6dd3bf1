#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTest>
#include <QThread>

#include <functional>

#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "loginobject.h"

namespace servicestest {

// Runs `job` on the engine thread and waits for it.
inline bool onEngineThread(QObject* engine, std::function<void()> job)
{
    return QMetaObject::invokeMethod(engine, std::move(job), Qt::BlockingQueuedConnection);
}

// The engine has handled everything delivered so far, and whatever it
// emitted towards the test thread (queued) has arrived there.
inline bool drain(QObject* engine)
{
    if (!enginetest::syncEngine(engine))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

// Signs `uid` in through a successful login reply, unless signed in as
// `uid` already. False when the login object does not sign in from it.
inline bool signIn(ZolEngine::CoreEngine* engine, quint64 uid)
{
    if (engine->loginObject()->isLogined() && engine->uid() == uid)
        return true;
    UserLogin::Response reply;
    reply.uid = uid;
    reply.SetResponseCode(0);
    if (!zol::serverproxy::ServerProxy::instance().deliver(reply) || !drain(engine))
        return false;
    return engine->loginObject()->isLogined() && engine->uid() == uid;
}

} // namespace servicestest

// Fails the test when a successful login reply does not sign `uid` in.
#define SERVICES_SIGN_IN(engine, uid)                                                                  \
    do {                                                                                               \
        if (!servicestest::signIn(engine, uid))                                                        \
            QFAIL(qPrintable(QStringLiteral("a login reply did not sign user %1 in").arg(uid)));       \
    } while (false)
