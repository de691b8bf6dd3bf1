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

// A field of `width` characters: ASCII digits, the first of them may be a
// '+' (the locale's number reading takes it). -1 when not a number or above
// `limit`.
int dateField(QStringView text, int width, int limit)
{
    int i = text.front() == QLatin1Char('+') ? 1 : 0;
    if (i == width)
        return -1;
    int value = 0;
    for (; i < width; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value <= limit ? value : -1;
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

QDate ZolTime::parseDate(QStringView text)
{
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return QDate();
    const int year = dateField(text.mid(0, 4), 4, 9999);
    const int month = dateField(text.mid(5, 2), 2, 12);
    const int day = dateField(text.mid(8, 2), 2, 31);
    if (year < 1 || month < 1 || day < 1)
        return QDate();
    // Not a day of that month (30 April, 29 February of a common year): null.
    return QDate::isValid(year, month, day) ? QDate(year, month, day) : QDate();
}
