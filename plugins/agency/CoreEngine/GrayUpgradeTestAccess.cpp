/*
 * Passes a batch to the engine object on its own thread and waits for the ids; any other engine
 * type gives an empty list.
 */
#include "GrayUpgradeTestAccess.h"

#include <QMetaObject>

#include "CoreEngineImpl.h"

namespace ZolEngine {

std::vector<quint64> GrayUpgradeTestAccess::run(CoreEngine* engine, const std::vector<SysMsgInfoPtr>& msgs)
{
    auto* impl = qobject_cast<CoreEngineImpl*>(engine);
    std::vector<quint64> toRead;
    if (!impl)
        return toRead;
    // Blocking keeps the captured references valid; called on the engine thread itself, this would
    // deadlock.
    QMetaObject::invokeMethod(
        impl, [impl, &msgs, &toRead] { toRead = impl->handleGrayUpgradeMessages(msgs); },
        Qt::BlockingQueuedConnection);
    return toRead;
}

} // namespace ZolEngine
