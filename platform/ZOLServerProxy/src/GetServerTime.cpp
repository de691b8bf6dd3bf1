/*
 * Estimates the server's clock as the local clock plus a stored offset in milliseconds, which
 * setServerTime() derives from a server timestamp; until then the offset is 0.
 */
#include "ServerProxy/GetServerTime.h"

#include <QDateTime>

#include <atomic>
#include <limits>

namespace {
std::atomic<qint64> g_offsetMs{0};
} // namespace

quint64 GetServerTime::getAccurateTime()
{
    const qint64 local = QDateTime::currentMSecsSinceEpoch();
    const qint64 offset = g_offsetMs.load(std::memory_order_relaxed);
    qint64 sum = 0;
    // Clamps instead of wrapping: too large a sum gives the maximum, one below zero gives 0.
    if (__builtin_add_overflow(local, offset, &sum))
        return offset > 0 ? quint64(std::numeric_limits<qint64>::max()) : 0;
    return sum < 0 ? 0 : quint64(sum);
}

void GetServerTime::setOffset(qint64 offsetMs)
{
    g_offsetMs.store(offsetMs, std::memory_order_relaxed);
}

qint64 GetServerTime::offset()
{
    return g_offsetMs.load(std::memory_order_relaxed);
}

void GetServerTime::setServerTime(quint64 serverTimeMs)
{
    const qint64 server = serverTimeMs > quint64(std::numeric_limits<qint64>::max())
                              ? std::numeric_limits<qint64>::max()
                              : qint64(serverTimeMs);
    qint64 offset = 0;
    // The server value is never negative, so overflow can only be upwards, with a local clock
    // before 1970.
    if (__builtin_sub_overflow(server, QDateTime::currentMSecsSinceEpoch(), &offset))
        offset = std::numeric_limits<qint64>::max();
    setOffset(offset);
}
