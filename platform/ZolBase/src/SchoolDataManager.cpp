/*
 * Holds one JSON object behind a mutex. parseUserIdentityDetail swaps in a whole new object,
 * readers get a copy that later updates do not touch, and clear goes back to the empty object that
 * hasUserIdentity takes as absent.
 */
#include "SchoolDataManager.h"

#include <QMutexLocker>

SchoolDataManager* SchoolDataManager::instance()
{
    static SchoolDataManager* manager = new SchoolDataManager();
    return manager;
}

bool SchoolDataManager::parseUserIdentityDetail(const QJsonObject& identity)
{
    if (identity.isEmpty())
        return false;
    QMutexLocker locker(&m_lock);
    m_identity = identity;
    return true;
}

QJsonObject SchoolDataManager::userIdentityDetail() const
{
    QMutexLocker locker(&m_lock);
    return m_identity;
}

bool SchoolDataManager::hasUserIdentity() const
{
    QMutexLocker locker(&m_lock);
    return !m_identity.isEmpty();
}

void SchoolDataManager::clear()
{
    QMutexLocker locker(&m_lock);
    m_identity = QJsonObject();
}
