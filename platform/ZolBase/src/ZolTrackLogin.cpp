/*
 * Holds the login side of the tracker: start time, user id and the automatic login flag. Each
 * value is stored and read on its own under m_lock, so two getters called in a row may straddle a
 * change.
 */
#include "ZolTrack.h"

#include <QDebug>
#include <QMutexLocker>

#include "ZolTime.h"
#include "ZolBaseLog.h"

void ZolTrack::setBeginLoginTime()
{
    QMutexLocker locker(&m_lock);
    m_beginLoginTime = ZolTime::getMSecsSinceEpoch();
}

qint64 ZolTrack::beginLoginTime() const
{
    QMutexLocker locker(&m_lock);
    return m_beginLoginTime;
}

void ZolTrack::login(const QString& uid)
{
    {
        // The lock ends with this block, so logging does not hold up other threads.
        QMutexLocker locker(&m_lock);
        m_loginUid = uid;
    }
    qCInfo(lcZolBase).noquote() << "track login" << uid;
}

QString ZolTrack::loginUid() const
{
    QMutexLocker locker(&m_lock);
    return m_loginUid;
}

void ZolTrack::setAutoLogin(bool autoLogin)
{
    QMutexLocker locker(&m_lock);
    m_autoLogin = autoLogin;
}

bool ZolTrack::isAutoLogin() const
{
    QMutexLocker locker(&m_lock);
    return m_autoLogin;
}
