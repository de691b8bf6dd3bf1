/*
 * Keeps a process-wide key/value table and a separate initialised flag behind one mutex. Each call
 * is atomic by itself, a sequence of calls is not, and inserting a value leaves the flag alone.
 */
#include "ZolSimpleGreyConfigs.h"

#include <QMutexLocker>

ZolSimpleGreyConfigs* ZolSimpleGreyConfigs::instance()
{
    // Built on the first call, which C++ makes thread-safe, and never deleted, so it outlives
    // static destruction.
    static ZolSimpleGreyConfigs* const configs = new ZolSimpleGreyConfigs();
    return configs;
}

void ZolSimpleGreyConfigs::insertConfig(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_lock);
    m_configs.insert(key, value);
}

QVariant ZolSimpleGreyConfigs::getConfig(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_lock);
    return m_configs.value(key, defaultValue);
}

bool ZolSimpleGreyConfigs::containsConfig(const QString& key) const
{
    QMutexLocker locker(&m_lock);
    return m_configs.contains(key);
}

void ZolSimpleGreyConfigs::clear()
{
    QMutexLocker locker(&m_lock);
    m_configs.clear();
    m_initied = false;
}

void ZolSimpleGreyConfigs::setInitied(bool initied)
{
    QMutexLocker locker(&m_lock);
    m_initied = initied;
}

bool ZolSimpleGreyConfigs::isInitied() const
{
    QMutexLocker locker(&m_lock);
    return m_initied;
}
