/*
 * Keeps one process-wide set of server values, a variant map and two strings, for use from several
 * threads. The functions share one state object behind one read-write lock: getters hold it for
 * reading and return copies, setters hold it for writing. An invalid variant counts as no value
 * and is kept out of the map. clear() empties the three members under a single write lock.
 */
#include "ZolLbServerInfo.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace {

struct LbState
{
    // lock guards the members below.
    QReadWriteLock lock;
    QVariantMap rawValues;
    QString cdnIndependentUrl;
    QString baggageHuidu;
};

LbState& state()
{
    // Built on first use, which C++ makes thread-safe, so even calls made during static
    // initialization find it ready.
    static LbState s;
    return s;
}

} // namespace

QVariant ZolLbServerInfo::getRawValue(const QString& key)
{
    QReadLocker locker(&state().lock);
    return state().rawValues.value(key);
}

void ZolLbServerInfo::setRawValue(const QString& key, const QVariant& value)
{
    QWriteLocker locker(&state().lock);
    if (value.isValid())
        state().rawValues.insert(key, value);
    else
        state().rawValues.remove(key);
}

void ZolLbServerInfo::setRawValues(const QVariantMap& values)
{
    QVariantMap valid;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value().isValid())
            valid.insert(it.key(), it.value());
    }
    // The filtering is done by now, so readers wait only for the swap. valid takes over the old
    // map and, declared before locker, is destroyed after the unlock.
    QWriteLocker locker(&state().lock);
    state().rawValues.swap(valid);
}

QVariantMap ZolLbServerInfo::rawValues()
{
    QReadLocker locker(&state().lock);
    return state().rawValues;
}

QString ZolLbServerInfo::getCdnIndependentUrl()
{
    QReadLocker locker(&state().lock);
    return state().cdnIndependentUrl;
}

void ZolLbServerInfo::setCdnIndependentUrl(const QString& url)
{
    QWriteLocker locker(&state().lock);
    state().cdnIndependentUrl = url;
}

QString ZolLbServerInfo::getBaggageHuidu()
{
    QReadLocker locker(&state().lock);
    return state().baggageHuidu;
}

void ZolLbServerInfo::setBaggageHuidu(const QString& laneName)
{
    QWriteLocker locker(&state().lock);
    state().baggageHuidu = laneName;
}

void ZolLbServerInfo::clear()
{
    QWriteLocker locker(&state().lock);
    state().rawValues.clear();
    state().cdnIndependentUrl.clear();
    state().baggageHuidu.clear();
}
