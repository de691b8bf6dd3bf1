#pragma once

#include <QDateTime>

#include <functional>

#include "zolbase_export.h"

// The program clock. By default the system clock; a time source installed
// with setTimeFunction (the server-corrected time, or a test's clock) replaces it.
// Every member may be called from any thread.
class ZOLBASE_EXPORT ZolTime
{
public:
    // Milliseconds since 1970-01-01 UTC.
    using TimeFunction = std::function<qint64()>;

    // An empty function restores the system clock.
    static void setTimeFunction(TimeFunction function);

    static qint64 getMSecsSinceEpoch();
    static qint64 getSecsSinceEpoch();
    // Local time.
    static QDateTime getDateTime();
};
