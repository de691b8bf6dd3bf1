#include "ZolTime.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <memory>

namespace {

using SharedFunction = std::shared_ptr<const ZolTime::TimeFunction>;

struct TimeState
{
    // lock guards function.
    QReadWriteLock lock;
    SharedFunction function;
};

TimeState& state()
{
    static TimeState s;
    return s;
}

} // namespace

void ZolTime::setTimeFunction(TimeFunction function)
{
    SharedFunction next = function ? std::make_shared<const TimeFunction>(std::move(function)) : SharedFunction();
    QWriteLocker locker(&state().lock);
    state().function.swap(next);
}

qint64 ZolTime::getMSecsSinceEpoch()
{
    SharedFunction function;
    {
        QReadLocker locker(&state().lock);
        function = state().function;
    }
    // Called outside the lock: the source may be slow or read the clock itself.
    if (function)
        return (*function)();
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 ZolTime::getSecsSinceEpoch()
{
    const qint64 msecs = getMSecsSinceEpoch();
    // Rounds down, also before 1970.
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

QDateTime ZolTime::getDateTime()
{
    return QDateTime::fromMSecsSinceEpoch(getMSecsSinceEpoch());
}
