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

// --- profile exchanges ----------------------------------------------------------------

int CoreEngineImpl::setUserGeneralInfo(QString text1, QString text2, uchar flag, QString text4, int unused,
                                       QString text6)
{
    Q_UNUSED(unused)
    quint64 userId = 0;
    {
        QReadLocker locker(&m_dataLock);
        userId = m_userInfo.uid;
    }
    SetUserGeneralInfo request(userId, text1.toStdString(), flag, text4.toStdString(), text6.toStdString(),
                               text2.toStdString());
    request.send();
    return 0;
}

int CoreEngineImpl::requestUserAvatarGet()
{
    quint64 userId = 0;
    QString avatarUrl;
    {
        QReadLocker locker(&m_dataLock);
        userId = m_userInfo.uid;
        avatarUrl = m_userInfo.avatarUrl;
    }
    AvatarManager::instance().downloadUserAvatar(userId, avatarUrl, {}, ZolBaseUtils::AvatarSmall, false);
    return 0;
}

int CoreEngineImpl::requestUserIntegratedInfo()
{
    GetUserDataInfoNew request;
    request.send();
    return 0;
}

int CoreEngineImpl::setUserPrivacyCfg(quint64 flag, uchar value)
{
    SetUserPrivacyCfg request(flag, value);
    request.send();
    return 0;
}

void CoreEngineImpl::changedWeakPasswd()
{
    requestUserIntegratedInfo();
    requestGetLoginInfo();
    ZOL_ENGINE_INFO(kLogFile) << "AQAQAQ===send user info requst";
}

int CoreEngineImpl::requestGetLoginInfo()
{
    GetUserLogonInfo request;
    request.send();
    return 0;
}

void CoreEngineImpl::requestUserIdentity()
{
    // The identity request comes with the profile work.
}

void CoreEngineImpl::onLivecastServerIpListChanged(QStringList list)
{
    QWriteLocker locker(&m_dataLock);
    m_livecastServerIps = std::move(list);
}

void CoreEngineImpl::onUserInfoSet(std::shared_ptr<SetUserGeneralInfo::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onGetLoginInfo(std::shared_ptr<GetUserLogonInfo::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onUserAvatarChanged(std::vector<quint64> users)
{
    quint64 userId = 0;
    {
        QReadLocker locker(&m_dataLock);
        userId = m_userInfo.uid;
    }
    if (std::find(users.begin(), users.end(), userId) != users.end())
        emit signalUserAvatarGet();
}

void CoreEngineImpl::onUserAvatarURLSyncInform(std::shared_ptr<UserAvatarURLSyncInform> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onUserGeneralInfoSyncInform(std::shared_ptr<UserGeneralInfoSyncInform> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onSetUserPrivacyCfg(std::shared_ptr<SetUserPrivacyCfg::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onUserInfoCfgSyncInform(std::shared_ptr<UserInfoCfgSyncInform> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onGetUserDataInfoNew(std::shared_ptr<GetUserDataInfoNew::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

void CoreEngineImpl::onFinishLogin()
{
    m_kickedOut = false;
    sendHttpsErrorReason();
    sendOsInfo();
    quint64 userId = 0;
    {
        QReadLocker locker(&m_dataLock);
        userId = m_userInfo.uid;
    }
    requestSchoolInfo(userId);
    requestGetLoginInfo();
    const LoginReason reason = m_loginObject ? m_loginObject->loginReason() : LoginReasonUser;
    ZOL_ENGINE_INFO(kLogFile) << QStringLiteral("reason: %1").arg(int(reason));
    if (reason == LoginReasonReconnect) {
        m_basicBreakdown = false;
        ZOL_ENGINE_INFO(kLogFile) << "signalBasicReconnected";
        emit signalBasicReconnected();
    }
}

void CoreEngineImpl::onKickout()
{
    ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::CoreEngineImpl::onKickout";
    m_kickedOut = true;
    emit signalKickout();
}

void CoreEngineImpl::onBasicBreakdown()
{
    m_basicBreakdown = true;
}

void CoreEngineImpl::onIpReady(std::shared_ptr<LBGateway::Response> lbGateway)
{
    const QString address =
        lbGateway ? QString::fromStdString(lbGateway->GetGatewayAddress().toString()) : QString();
    {
        QWriteLocker locker(&m_dataLock);
        m_clientIp = address;
    }
    if (ZolTrack* const track = ZolTrack::instance())
        track->updateIp(address, appStartTrackInfo());
}

} // namespace ZolEngine
