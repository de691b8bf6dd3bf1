#pragma once

#include <QDate>
#include <QDateTime>
#include <QStringView>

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

    // A "yyyy-MM-dd" text read as QDate::fromString(text, "yyyy-MM-dd") reads
    // it (each field exactly its width, a '+' allowed before a field's digits,
    // nothing before or after), without that parser's set-up on every call.
    // Digits are ASCII whatever the locale. Anything else gives a null date.
    static QDate parseDate(QStringView text);
};
