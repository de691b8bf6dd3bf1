/*
 * Keeps three session values in one mutex-guarded record. setUidTelCdn replaces them together
 * under a single lock, while each getter locks on its own and copies out one value. Two getter
 * calls in a row can therefore fall on either side of an update.
 */
#include "SentryUtils.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct Context
{
    QMutex mutex; // guards the fields below
    quint64 uid = 0;
    QString telephone;
    QString cdn;
};

Context& context()
{
    static Context* const c = new Context; // read by late crash hooks
    return *c;
}

} // namespace

void SentryUtils::setUidTelCdn(quint64 uid, const QString& telephone, const QString& cdn)
{
    Context& c = context();
    QMutexLocker locker(&c.mutex);
    c.uid = uid;
    c.telephone = telephone;
    c.cdn = cdn;
}

quint64 SentryUtils::uid()
{
    Context& c = context();
    QMutexLocker locker(&c.mutex);
    return c.uid;
}

QString SentryUtils::telephone()
{
    Context& c = context();
    QMutexLocker locker(&c.mutex);
    return c.telephone;
}

QString SentryUtils::cdn()
{
    Context& c = context();
    QMutexLocker locker(&c.mutex);
    return c.cdn;
}
