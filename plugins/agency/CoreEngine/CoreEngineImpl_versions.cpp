#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "AvatarManager.h"
#include "EngineLog.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxyQt/ListenerSupport.h"
#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"
#include "ZolTrack.h"
#include "loginobject.h"
#include "serverlistcontrol.h"
#include "sysmsgmanager.h"


namespace ZolEngine {

using detail::kLogFile;

// --- versions and upgrades ---------------------------------------------------------------------

int CoreEngineImpl::requestUpgradeInfo()
{
    GetUpgradeInfo request;
    request.send();
    return 0;
}

bool CoreEngineImpl::haveNewVersionFlag()
{
    return m_haveNewVersionFlag;
}

void CoreEngineImpl::setHaveNewVersionFlag(bool flag)
{
    // Its change signal comes with the version work.
    m_haveNewVersionFlag = flag;
}

bool CoreEngineImpl::hasNewVersion()
{
    QReadLocker locker(&m_dataLock);
    return m_newVersion != QCoreApplication::applicationVersion();
}

bool CoreEngineImpl::needUpgrade()
{
    if (hasGrayUpgrade())
        return !isOnGrayVersion();
    return hasNewVersion();
}

void CoreEngineImpl::setNewVersionInfo(const QString& version, const QString& link)
{
    // Its change signal comes with the version work.
    QWriteLocker locker(&m_dataLock);
    m_newVersion = version;
    m_newVersionLink = link;
}

void CoreEngineImpl::newVersionInfo(QString& version, QString& link)
{
    QReadLocker locker(&m_dataLock);
    version = m_newVersion;
    link = m_newVersionLink;
}

void CoreEngineImpl::setServerVersionInfo(const QString& version, const QString& link)
{
    QWriteLocker locker(&m_dataLock);
    m_serverVersion = version;
    m_serverVersionLink = link;
}

void CoreEngineImpl::serverVersionInfo(QString& version, QString& link)
{
    QReadLocker locker(&m_dataLock);
    version = m_serverVersion;
    link = m_serverVersionLink;
}

void CoreEngineImpl::onGetUpgradeInfo(std::shared_ptr<GetUpgradeInfo::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onUpgradeInfoUpdatedInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform)
{
    ZOL_LOG_RESPONSE_FAULT(inform);
}

void CoreEngineImpl::refreshNewVersionFlag()
{
}

// --- grey upgrade ----------------------------------------------------------------------------------

bool CoreEngineImpl::hasGrayUpgrade()
{
    QReadLocker locker(&m_dataLock);
    return m_hasGrayUpgrade;
}

bool CoreEngineImpl::isGrayUpgradeForced()
{
    QReadLocker locker(&m_dataLock);
    return m_grayUpgradeForced;
}

bool CoreEngineImpl::isOnGrayVersion()
{
    return false;
}

void CoreEngineImpl::grayUpgradeInfo(QString& version, QString& url, quint8& reminderType)
{
    QReadLocker locker(&m_dataLock);
    version = m_grayVersion;
    url = m_grayUrl;
    reminderType = m_grayReminderType;
}

// --- client reminders ------------------------------------------------------------------------------

std::vector<ZolEngine::ReminderMsgInfo> CoreEngineImpl::remindMsgs()
{
    QReadLocker locker(&m_dataLock);
    return m_remindMsgs;
}

void CoreEngineImpl::handleReminderMsg()
{
}

void CoreEngineImpl::writeNoReminderInfo(ZolEngine::ReminderMsgInfo info, QDateTime popTime, bool noRemind)
{
    Q_UNUSED(info)
    Q_UNUSED(popTime)
    Q_UNUSED(noRemind)
}

std::vector<quint64> CoreEngineImpl::handleGrayUpgradeMessages(const std::vector<SysMsgInfoPtr>& msgs)
{
    Q_UNUSED(msgs)
    return {};
}

} // namespace ZolEngine
