#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <algorithm>
#include <functional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QReadLocker>
#include <QWriteLocker>

#include "AvatarManager.h"
#include "DynamicConfigKeys.h"
#include "EngineLog.h"
#include "SchoolDataManager.h"
#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolNetworkConfig.h"
#include "ZolNetworkRequestUtil.h"
#include "ZolSettings.h"
#include "ZolTrack.h"
#include "loginobject.h"

namespace ZolEngine {

using detail::kLogFile;

namespace {

// The complete user data and the general-information inform also take this
// code as success.
constexpr unsigned int kProfileAcceptedCode = 0x3010001;

// Used for the general-information inform and the complete user data; the other handlers here take
// only 0 as success.
bool isAcceptedProfileCode(unsigned int code)
{
    return code == 0 || code == kProfileAcceptedCode;
}

// A new record from the server's general information; setUserInfo keeps the
// fields it does not carry.
UserInfo recordFromGeneralInfo(const GetUserDataInfoNew::GeneralInfo& general)
{
    UserInfo record;
    record.email = QString::fromStdString(general.GetEmail());
    record.telephone = QString::fromStdString(general.GetMobile());
    record.userAccount = QString::fromStdString(general.GetAccount());
    record.profileText1 = QString::fromStdString(general.GetProfileText1());
    record.profileText2 = QString::fromStdString(general.GetProfileText2());
    record.profileText3 = QString::fromStdString(general.GetProfileText3());
    record.profileFlag1 = general.GetProfileFlag1();
    // This is the generated URL of the small picture, not the server's raw text.
    // onGetUserDataInfoNew keeps the raw text separately in avatarUrlJson.
    record.avatarUrl = ZolBaseUtils::generateAvatarUrl(QString::fromStdString(general.GetAvatarURL()), QString(),
                                                       ZolBaseUtils::AvatarSmall);
    return record;
}

// "features"."ClientLaneName" of the web data; empty when absent or when the
// text is no JSON object.
QString clientLaneNameOf(const QString& webData)
{
    // Text that cannot be parsed gives a null document, which is no object either. Further down no
    // checks are needed, since a missing or wrongly typed value turns into an empty object or
    // string. {"features":{"ClientLaneName":"a"}} gives "a", and {"features":1} gives an empty
    // string.
    const QJsonDocument document = QJsonDocument::fromJson(webData.toUtf8());
    if (!document.isObject())
        return QString();
    return document.object()
        .value(QStringLiteral("features"))
        .toObject()
        .value(QStringLiteral("ClientLaneName"))
        .toString();
}

} // namespace

// --- profile exchanges ----------------------------------------------------------------

int CoreEngineImpl::setUserGeneralInfo(QString text1, QString text2, uchar flag, QString text4, int unused,
                                       QString text6)
{
    Q_UNUSED(unused)
    const quint64 userId = readLocked(m_userInfo.uid);
    // The request takes its texts in another order than this method: text2 goes last, after text6.
    // The returned 0 only says that the request was handed over; the outcome arrives in
    // onUserInfoSet.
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
        // Id and URL are copied under one lock so that they belong to the same record. The lock is
        // free again before the avatar manager is called.
        QReadLocker locker(&m_dataLock);
        userId = m_userInfo.uid;
        avatarUrl = m_userInfo.avatarUrl;
    }
    AvatarManager::instance().downloadUserAvatar(userId, avatarUrl, {}, ZolBaseUtils::AvatarSmall, false);
    return 0;
}

int CoreEngineImpl::requestUserIntegratedInfo()
{
    // The reply is handled in onGetUserDataInfoNew, which replaces most of the record and checks
    // the password level.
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
    // Both replies are fetched anew, as the password level comes with the first and the contact
    // data with the second.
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
    // The reply may come after the engine is gone; the guarded pointer then reads as null instead
    // of dangling.
    QPointer<CoreEngineImpl> engine(this);
    ZolNetworkRequestUtil::requestUserIdentity(
        QPointer<QObject>(this), [engine](std::shared_ptr<ZolNetworkResult> result) {
            ZolNetworkRequestUtil::parseRequstUserIdentity(
                result, [engine, result](const QJsonObject& identity, int errorNo, int networkError,
                                         const QString& errorText) {
                    ZOL_ENGINE_INFO(kLogFile) << "requestUserIdentity" << errorNo << networkError << errorText;
                    // The details go to the school manager even if the engine no longer exists,
                    // but only for a successful result.
                    if (result && result->isSuccess()) {
                        if (SchoolDataManager* const schools = SchoolDataManager::instance())
                            schools->parseUserIdentityDetail(identity);
                    }
                    // Emitted after a failed request too, so the signal means that the exchange
                    // has ended, not that new data is there.
                    if (engine)
                        emit engine->signalUserIdentityGet();
                });
        });
}

void CoreEngineImpl::onLivecastServerIpListChanged(QStringList list)
{
    QWriteLocker locker(&m_dataLock);
    m_livecastServerIps = std::move(list);
}

// Callers must read avatarBefore before they store the new record, otherwise old and new URL are
// equal. An unchanged URL with a stored picture needs nothing; an unchanged URL without a picture,
// or a changed one, starts a download. An empty URL never does.
void CoreEngineImpl::refreshOwnAvatar(const QString& avatarBefore)
{
    QString avatarUrl;
    quint64 userId = 0;
    {
        QReadLocker locker(&m_dataLock);
        avatarUrl = m_userInfo.avatarUrl;
        userId = m_userInfo.uid;
    }
    if (avatarUrl == avatarBefore && AvatarManager::instance().hasAavatar(userId))
        return;
    if (!avatarUrl.isEmpty())
        requestUserAvatarGet();
}

void CoreEngineImpl::updatePrivacyFlags(quint64 flags)
{
    {
        // The inner scope frees the lock before the signal. A directly connected slot that reads
        // the engine's data would otherwise wait for a lock its own thread holds. Equal flags end
        // here without a signal.
        QWriteLocker locker(&m_dataLock);
        if (m_userInfo.privacyFlags == flags)
            return;
        m_userInfo.privacyFlags = flags;
    }
    emit signalPrivacyFlagsChange();
}

void CoreEngineImpl::onUserInfoSet(std::shared_ptr<SetUserGeneralInfo::Response> response)
{
    if (!response || response->GetResponseCode() != 0)
        return;
    // This goes out before the new record is stored, so a directly connected slot still reads the
    // old values.
    emit signalUserInfoSet(0);
    const QString avatarBefore = userAvatar();
    setUserInfo(recordFromGeneralInfo(response->GetGeneralInfo()), false);
    refreshOwnAvatar(avatarBefore);
}

void CoreEngineImpl::onGetLoginInfo(std::shared_ptr<GetUserLogonInfo::Response> response)
{
    if (!response)
        return;
    // A failed reply carries empty fields: it must not blank the stored ones.
    if (response->GetResponseCode() != 0) {
        ZOL_ENGINE_WARNING(kLogFile) << QStringLiteral("response error: %1").arg(response->GetResponseCode());
        return;
    }
    const QString mobile = QString::fromStdString(response->GetMobile());
    const QString email = QString::fromStdString(response->GetEmail());
    const QString appSecret = QString::fromStdString(response->GetAppSecret());
    {
        // The five fields change under one lock, so no reader sees the new telephone with the old
        // email. The signals below use the local copies and need no lock.
        QWriteLocker locker(&m_dataLock);
        m_userInfo.telephone = mobile;
        m_userInfo.email = email;
        m_userInfo.accountProperty = response->GetAccountProperty();
        m_userInfo.appSecret = appSecret;
        m_userInfo.region = response->GetRegion();
    }
    // The log shows that a secret came, not its text.
    if (!appSecret.isEmpty())
        ZOL_ENGINE_INFO(kLogFile) << "UserMobileInfoResponse:" << "***";
    emit signalTelephoneChanged(mobile);
    emit signalEmailChanged(email);
    // Only the start of the request matters here.
    ZolNetworkConfig::requestToken(cdnDynamicUrl(), true);
}

void CoreEngineImpl::onUserAvatarChanged(std::vector<quint64> users)
{
    // The list can name other users as well; the signal concerns the signed-in user's picture
    // alone.
    const quint64 userId = readLocked(m_userInfo.uid);
    if (std::find(users.begin(), users.end(), userId) != users.end())
        emit signalUserAvatarGet();
}

void CoreEngineImpl::onUserAvatarURLSyncInform(std::shared_ptr<UserAvatarURLSyncInform> response)
{
    if (!response)
        return;
    if (response->GetResponseCode() != 0) {
        ZOL_LOG_RESPONSE_FAULT(response);
        return;
    }
    const QString received = QString::fromStdString(response->GetAvatarURL());
    const QString avatarBefore = userAvatar();
    {
        QWriteLocker locker(&m_dataLock);
        m_userInfo.avatarUrl = ZolBaseUtils::generateAvatarUrl(received, QString(), ZolBaseUtils::AvatarSmall);
    }
    if (!received.startsWith(QLatin1Char('{')))
        ZOL_ENGINE_INFO(kLogFile) << ZolEngine::log::loggableUrl(received);
    refreshOwnAvatar(avatarBefore);
}

void CoreEngineImpl::onUserGeneralInfoSyncInform(std::shared_ptr<UserGeneralInfoSyncInform> response)
{
    if (!response || !isAcceptedProfileCode(response->GetResponseCode()))
        return;
    // The record is built from general information alone, so privacy flags and web data are not
    // touched by this inform.
    UserInfo record = recordFromGeneralInfo(response->GetGeneralInfo());
    const QString avatarBefore = userAvatar();
    setUserInfo(std::move(record), false);
    refreshOwnAvatar(avatarBefore);
    emit signalUserInfoUpdate();
}

void CoreEngineImpl::onSetUserPrivacyCfg(std::shared_ptr<SetUserPrivacyCfg::Response> response)
{
    if (!response || response->GetResponseCode() != 0)
        return;
    updatePrivacyFlags(response->GetCfgInfo().GetPrivacyFlags());
}

void CoreEngineImpl::onUserInfoCfgSyncInform(std::shared_ptr<UserInfoCfgSyncInform> response)
{
    if (!response || response->GetResponseCode() != 0)
        return;
    const GetUserConfigInfo::CfgInfo& config = response->GetCfgInfo();
    // parseWebData runs while the write lock is held and returns the signals it wants sent. They
    // are emitted after the scope ends, before the general change signal, so listeners can read
    // the new web data without blocking.
    DeferredSignals webDataSignals;
    {
        QWriteLocker locker(&m_dataLock);
        m_userInfo.webData = QString::fromStdString(config.GetConfigText());
        webDataSignals = parseWebData(m_userInfo.webData);
    }
    emitDeferred(webDataSignals);
    emit signalUserConfigDataChanged();
    updatePrivacyFlags(config.GetPrivacyFlags());
}

void CoreEngineImpl::onGetUserDataInfoNew(std::shared_ptr<GetUserDataInfoNew::Response> response)
{
    if (!response || !isAcceptedProfileCode(response->GetResponseCode()))
        return;
    const QString avatarBefore = userAvatar();

    const GetUserDataInfoNew::GeneralInfo& general = response->GetGeneralInfo();
    const GetUserConfigInfo::CfgInfo& config = response->GetCfgInfo();
    UserInfo record = recordFromGeneralInfo(general);
    record.cloudDiskID = config.GetCloudDiskId();
    record.passwordLevel = config.GetPasswordLevel();
    record.avatarUrlJson = QString::fromStdString(general.GetAvatarURL());
    record.webData = QString::fromStdString(config.GetConfigText());
    const QString newWebData = record.webData;
    ZOL_ENGINE_INFO(kLogFile) << "AQAQAQ===update web data is :" << "***" << newWebData.size();

    setUserInfo(std::move(record), true);

    // The record built above carries no user id: the lane name belongs to the
    // signed-in user, whose id setUserInfo kept.
    quint64 userId = readLocked(m_userInfo.uid);
    ZolSettings* const settings = ZolSettings::instance(QString());
    const QString previousLane = settings->getClientLaneName(userId);
    if (!previousLane.isEmpty())
        ZolLbServerInfo::setBaggageHuidu(previousLane);
    const QString lane = clientLaneNameOf(newWebData);
    ZOL_ENGINE_INFO(kLogFile) << "AQAQAQ===s:" << (lane.isEmpty() ? "" : "***");
    settings->setClientLaneName(userId, lane);

    ZolTrack* const track = ZolTrack::instance();
    if (track && track->isLaterTrackLogin())
        track->track(QStringLiteral("Login"), {{QStringLiteral("phone_number"), QString::fromStdString(general.GetMobile())},
                                               {QStringLiteral("is_success"), true}});

    emit signalRequstDepts(getWebData(DynamicConfigKeys::isPullDept, 0).toInt() > 0);

    updatePrivacyFlags(config.GetPrivacyFlags());

    QString avatarUrl;
    QString avatarUrlJson;
    {
        QReadLocker locker(&m_dataLock);
        avatarUrl = m_userInfo.avatarUrl;
        avatarUrlJson = m_userInfo.avatarUrlJson;
        userId = m_userInfo.uid;
    }
    // The store may hold this very picture from an earlier run: its download
    // would then end at once without a signal.
    AvatarManager& avatars = AvatarManager::instance();
    const bool keptAlready = !avatarUrlJson.isEmpty()
                             && avatars.getUserAvatarUrl(userId, ZolBaseUtils::AvatarSmall)
                                    == QUrl(ZolBaseUtils::generateAvatarUrl(avatarUrlJson, QString(),
                                                                            ZolBaseUtils::AvatarSmall));
    if ((avatarUrl == avatarBefore || keptAlready) && avatars.hasAavatar(userId)) {
        ZOL_ENGINE_INFO(kLogFile) << "head image exist";
        emit signalUserAvatarGet();
    } else if (!avatarUrl.isEmpty()) {
        // signalUserAvatarGet follows when the avatar is stored (onUserAvatarChanged).
        avatars.downloadUserAvatar(userId, avatarUrlJson, {}, ZolBaseUtils::AvatarSmall, false);
    } else {
        ZOL_ENGINE_INFO(kLogFile) << "head image unset";
        emit signalUserAvatarGet();
    }

    if (config.GetPasswordLevel() == 255)
        emit signalNeedChangedPasswd();
}

void CoreEngineImpl::onFinishLogin()
{
    m_kickedOut = false;
    // Both reports run after the login, since sendOsInfo cannot send anything while the user id is
    // 0.
    sendHttpsErrorReason();
    sendOsInfo();
    const quint64 userId = readLocked(m_userInfo.uid);
    // The user's own id serves as the school id, which is why onGetSchoolInfo compares the two
    // before it stores anything.
    requestSchoolInfo(userId);
    requestGetLoginInfo();
    // Without a login object the login counts as started by the user, so no reconnect is
    // announced.
    const LoginReason reason = m_loginObject ? m_loginObject->loginReason() : LoginReasonUser;
    ZOL_ENGINE_INFO(kLogFile) << QStringLiteral("reason: %1").arg(int(reason));
    if (reason == LoginReasonReconnect) {
        // The breakdown flag set by onBasicBreakdown is cleared on a reconnect, before the signal,
        // so that slots find the new state.
        m_basicBreakdown = false;
        ZOL_ENGINE_INFO(kLogFile) << "signalBasicReconnected";
        emit signalBasicReconnected();
    }
}

void CoreEngineImpl::onKickout()
{
    ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::CoreEngineImpl::onKickout";
    // Set before the signal so that slots already see the state; the next finished login clears
    // it.
    m_kickedOut = true;
    emit signalKickout();
}

void CoreEngineImpl::onBasicBreakdown()
{
    m_basicBreakdown = true;
}

void CoreEngineImpl::onIpReady(std::shared_ptr<LBGateway::Response> lbGateway)
{
    // A missing gateway reply gives an empty address, which replaces the stored one and is passed
    // to tracking as well.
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
