#pragma once

#include <QMetaObject>
#include <QTest>
#include <QThread>

#include "CoreEngine.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxy/ServerProxy.h"

namespace enginetest {

inline constexpr char kImplFile[] = "plugins/agency/CoreEngine/CoreEngineImpl";
inline constexpr char kFacadeFile[] = "plugins/agency/CoreEngine/CoreEngine";

// Everything handed to the proxy so far has been dispatched, and every call
// that reached the engine's thread has run; each further round also runs what
// the round before it queued there.
inline bool syncEngine(QObject* engine, int rounds = 1)
{
    if (!zol::serverproxy::ServerProxy::instance().flush())
        return false;
    if (engine->thread() == QThread::currentThread())
        return true;
    for (int i = 0; i < rounds; ++i) {
        if (!QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection))
            return false;
    }
    return true;
}

// init has run on the engine thread: the access client is started.
inline bool waitForInit()
{
    return QTest::qWaitFor(
        [] {
            const auto client = ZL::AccessClient::getInstance();
            return client && client->isStarted();
        },
        30000);
}

template <class Message>
bool deliverWithCode(unsigned int code)
{
    Message message;
    message.SetResponseCode(code);
    return zol::serverproxy::ServerProxy::instance().deliver(message);
}

} // namespace enginetest
