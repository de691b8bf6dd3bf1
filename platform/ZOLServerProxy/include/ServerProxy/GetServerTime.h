#pragma once

#include <QtGlobal>

#include "zolserverproxy_export.h"

// The servers' clock as the proxy knows it: the local clock plus an offset.
// Unit: milliseconds since 1970-01-01T00:00:00Z. Every operation is thread-safe.
class ZOLSERVERPROXY_EXPORT GetServerTime {
public:
    // Local clock + offset, never below 0.
    static quint64 getAccurateTime();

    static void setOffset(qint64 offsetMs);
    static qint64 offset();
    // Sets the offset so that getAccurateTime() reads serverTimeMs now.
    static void setServerTime(quint64 serverTimeMs);

private:
    GetServerTime() = delete;
};
