#pragma once

#include <utility>

#include <QReadLocker>
#include <QReadWriteLock>

#include "CoreEngine.h"

namespace ZolEngine::detail {

// How code on other threads (the proxy's configuration reads, the web proxy's
// providers, the system-message manager) reaches the engine: a call made
// through the gate runs while the engine cannot be taken apart, and finds no
// engine once release() has begun.
QReadWriteLock& engineGateLock();
CoreEngine* engineBehindGate(); // only under engineGateLock()
void openEngineGate(CoreEngine* engine);
// Returns once the calls inside the gate have finished; later calls find no engine.
void closeEngineGate();
// True from the start of release() on.
bool engineGateClosed();

template <class R, class Call>
R callThroughGate(Call&& call, R fallback)
{
    QReadLocker locker(&engineGateLock());
    CoreEngine* const engine = engineBehindGate();
    return engine ? R(call(engine)) : std::move(fallback);
}

// The same after CoreEngine::instance(), which waits for an engine being
// created. Once release() has begun it gives the fallback without a word:
// instance() would warn at every call of a thread still working.
template <class R, class Call>
R callLiveEngine(Call&& call, R fallback)
{
    if (engineGateClosed() || !CoreEngine::instance())
        return fallback;
    return callThroughGate<R>(std::forward<Call>(call), std::move(fallback));
}

} // namespace ZolEngine::detail
