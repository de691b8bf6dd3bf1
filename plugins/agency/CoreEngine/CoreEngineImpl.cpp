#include "CoreEngineImpl.h"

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

#ifndef ZOL_DEFAULT_APP_SECRET
#define ZOL_DEFAULT_APP_SECRET ""
#endif

UserInfo mergeUserInfo(const UserInfo& current, UserInfo incoming, bool full)
{
    incoming.uid = current.uid;
    incoming.userName = current.userName;
    incoming.telephone = current.telephone;
    incoming.privacyFlags = current.privacyFlags;
    incoming.appSecret = current.appSecret;
    incoming.region = current.region;
    incoming.accountProperty = current.accountProperty;
    if (!full) {
        incoming.webData = current.webData;
        incoming.cloudDiskID = current.cloudDiskID;
        incoming.passwordLevel = current.passwordLevel;
    }
    return incoming;
}

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/CoreEngineImpl";

// The handlers of the later Parts only report a failed reply for now.
template <class Message>
void logResponseFault(const std::shared_ptr<Message>& message, const char* function, int line)
{
    if (message && message->GetResponseCode() != 0)
        QMessageLogger(kLogFile, line, function).warning().noquote()
            << QStringLiteral("response fault: %1").arg(message->GetResponseCode());
}

#define ZOL_LOG_RESPONSE_FAULT(message) logResponseFault(message, Q_FUNC_INFO, __LINE__)

} // namespace

CoreEngineImpl::CoreEngineImpl(QObject* parent)
    : CoreEngine(parent), m_proxyReadGate(std::make_shared<ProxyReadGate>(this))
{
    ZOL_ENGINE_INFO(kLogFile) << 0;
    loadHttpsErrorReasons();
    m_serverListControl = new ServerListControl(this);
    m_loginObject = new LoginObject(m_serverListControl, this);
    subscribeMessages();
    connectNeighbours();
    ZOL_ENGINE_INFO(kLogFile) << 1;

    QElapsedTimer elapsed;
    elapsed.start();
    initZOLServerProxy();
    ZOL_ENGINE_INFO(kLogFile) << "initZOLServerProxy elipsed:" << elapsed.elapsed();

    QMetaObject::invokeMethod(this, "init", Qt::QueuedConnection);
    ZOL_ENGINE_INFO(kLogFile) << 2;
}

CoreEngineImpl::~CoreEngineImpl()
{
    ZOL_ENGINE_INFO(kLogFile) << static_cast<QObject*>(this);
    {
        QWriteLocker locker(&m_proxyReadGate->lock);
        m_proxyReadGate->engine = nullptr;
    }
    if (m_loginObject) {
        delete m_loginObject;
        m_loginObject = nullptr;
    }
    if (m_serverListControl) {
        delete m_serverListControl;
        m_serverListControl = nullptr;
    }
    SysMsgManager::release();
}

void CoreEngineImpl::subscribeMessages()
{
    // The handles are dropped: each subscription lives as long as the engine.
    listen(this, &CoreEngineImpl::onUserInfoSet);
    listen(this, &CoreEngineImpl::onGetLoginInfo);
    listen<UserLoginInfoChangedInform>(this, std::function<void(std::shared_ptr<UserLoginInfoChangedInform>)>(
                                                 std::bind(&CoreEngineImpl::requestGetLoginInfo, this)));
    listen(this, &CoreEngineImpl::onUserAvatarURLSyncInform);
    listen(this, &CoreEngineImpl::onUserGeneralInfoSyncInform);
    listen(this, &CoreEngineImpl::onSetUserPrivacyCfg);
    listen(this, &CoreEngineImpl::onUserInfoCfgSyncInform);
    listen(this, &CoreEngineImpl::onGetUserDataInfoNew);
    listen(this, &CoreEngineImpl::onGetUpgradeInfo);
    listen(this, &CoreEngineImpl::onUpgradeInfoUpdatedInform);
    listen(this, &CoreEngineImpl::onSchoolStatusChanged);
    listen(this, &CoreEngineImpl::onSchoolInfoChangedInform);
    listen(this, &CoreEngineImpl::onGetSchoolInfo);
    listen(this, &CoreEngineImpl::onGetClassTimeStatistics);
    listen(this, &CoreEngineImpl::onIpReady);
    listen<ZL::AccessDisconnected>(this, std::function<void(std::shared_ptr<ZL::AccessDisconnected>)>(
                                             std::bind(&CoreEngineImpl::onBasicBreakdown, this)));
    listen<KickUserDeviceInform>(this, std::function<void(std::shared_ptr<KickUserDeviceInform>)>(
                                           std::bind(&CoreEngineImpl::onKickout, this)));
}

void CoreEngineImpl::connectNeighbours()
{
    connect(m_loginObject, &LoginObject::signalServerInMaintenance, this, &CoreEngine::signalServerInMaintenance);
    connect(m_loginObject, &LoginObject::signalLoginErrorWhenReconnect, this,
            &CoreEngine::signalLoginErrorWhenReconnect);
    connect(m_loginObject, &LoginObject::signalLoginOK, this, &CoreEngineImpl::onFinishLogin);
    connect(m_loginObject, &LoginObject::signalUidChanged, this, &CoreEngine::setUid);
    connect(m_loginObject, &LoginObject::signalAppSecretChanged, this, &CoreEngine::setAppSecret);
    connect(m_loginObject, &LoginObject::signalTelephoneChanged, this, &CoreEngine::setTelephone);
    // Without a context object: always run in the emitting thread.
    connect(m_loginObject, &LoginObject::signalCheckInSilent,
            [this](uint, QString, QString, QString) { refreshNewVersionFlag(); });
    connect(m_loginObject, &LoginObject::signalCheckInSuggest,
            [this](uint, QString, QString, QString) { refreshNewVersionFlag(); });
    connect(m_loginObject, &LoginObject::signalLivecastIpListChanged, this,
            &CoreEngineImpl::onLivecastServerIpListChanged);
    connect(&AvatarManager::instance(), &AvatarManager::userAvatarChanged, this, &CoreEngineImpl::onUserAvatarChanged);
    connect(
        SysMsgManager::instance(), &SysMsgManager::signalsSysMsgInform, this,
        [this](int channelType, std::vector<SysMsgInfoPtr> msgs, bool isInform) {
            onSysMsgInform(channelType, std::move(msgs), isInform);
        },
        Qt::QueuedConnection);
    connect(SysMsgManager::instance(), &SysMsgManager::signalsSysMsgSyncFinised, this,
            &CoreEngine::signalsSysMsgSyncFinised, Qt::QueuedConnection);
}

void CoreEngineImpl::init()
{
    // Only now, on the engine thread, may the servers' messages flow.
    startAccessClient();
    QMetaObject::invokeMethod(SysMsgManager::instance(), "init", Qt::QueuedConnection);
}

// --- user record and identity --------------------------------------------------

void CoreEngineImpl::setUserInfo(UserInfo record, bool full)
{
    {
        QWriteLocker locker(&m_dataLock);
        UserInfo merged = mergeUserInfo(m_userInfo, std::move(record), full);
        if (full)
            parseWebData(merged.webData);
        m_userInfo = std::move(merged);
    }
    emit signalUserConfigDataChanged();
    m_userInfoReady = true;
    emit signalUserInfoGet();
}

LoginObject* CoreEngineImpl::loginObject()
{
    return m_loginObject;
}

QString CoreEngineImpl::macAddress()
{
    return ZolBaseUtils::getMacAddress();
}

QString CoreEngineImpl::machineUniqueFlag()
{
    return ZolBaseUtils::getMachineUniqueFlag();
}

QStringList CoreEngineImpl::livecastServerIps()
{
    QReadLocker locker(&m_dataLock);
    return m_livecastServerIps;
}

QStringList CoreEngineImpl::clientStringList()
{
    QReadLocker locker(&m_dataLock);
    return m_clientStringList;
}

void CoreEngineImpl::setClientStringList(QStringList list)
{
    QWriteLocker locker(&m_dataLock);
    m_clientStringList = std::move(list);
}

QString CoreEngineImpl::serverName()
{
    return m_accessClient ? QString::fromStdString(m_accessClient->getServerName()) : QString();
}

bool CoreEngineImpl::isBasicBreakdown()
{
    return m_basicBreakdown;
}

bool CoreEngineImpl::isUserInfoReady()
{
    return m_userInfoReady;
}

quint64 CoreEngineImpl::uid()
{
    LoginObject* const login = loginObject();
    if (!login || !login->isLogined())
        return 0;
    QReadLocker locker(&m_dataLock);
    return m_userInfo.uid;
}

quint64 CoreEngineImpl::cloudDiskID()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.cloudDiskID;
}

QString CoreEngineImpl::userName()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.userName;
}

QString CoreEngineImpl::userAccount()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.userAccount;
}

QString CoreEngineImpl::displayAccount()
{
    QString account;
    QString phone;
    QString mail;
    {
        QReadLocker locker(&m_dataLock);
        account = m_userInfo.userAccount;
        phone = m_userInfo.telephone;
        mail = m_userInfo.email;
    }
    if (!account.isEmpty())
        return account;
    if (!phone.isEmpty())
        return ZolBaseUtils::displayTelephone(phone, true, true);
    return ZolBaseUtils::displayEmail(mail, true);
}

QString CoreEngineImpl::profileText1()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.profileText1;
}

QString CoreEngineImpl::profileText2()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.profileText2;
}

QString CoreEngineImpl::telephone()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.telephone;
}

QString CoreEngineImpl::email()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.email;
}

bool CoreEngineImpl::profileFlag1()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.profileFlag1 != 0;
}

bool CoreEngineImpl::profileFlag2()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.profileFlag2 != 0;
}

bool CoreEngineImpl::profileFlag3()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.profileFlag3 != 0;
}

QString CoreEngineImpl::profileText3()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.profileText3;
}

bool CoreEngineImpl::isKickedOut()
{
    return m_kickedOut;
}

QString CoreEngineImpl::defaultAppSecret() const
{
    const QString builtIn = QStringLiteral(ZOL_DEFAULT_APP_SECRET);
    ZolSettings* const settings = ZolSettings::instance(QString());
    return settings ? settings->getSetting(QLatin1String(kDefaultAppSecretKey), builtIn).toString() : builtIn;
}

QString CoreEngineImpl::getAppSecret()
{
    LoginObject* const login = loginObject();
    const bool logined = login && login->isLogined();
    QString own;
    {
        QReadLocker locker(&m_dataLock);
        own = m_userInfo.appSecret;
    }
    if (logined && !own.isEmpty())
        return own;
    if (logined)
        ZOL_ENGINE_WARNING(kLogFile) << "getAppSecret: User is logged in but appSecret is empty, using default key.";
    else if (!own.isEmpty())
        ZOL_ENGINE_WARNING(kLogFile)
            << "getAppSecret: User is not logged in but appSecret is not empty, this is unexpected. Using default key.";
    return defaultAppSecret();
}

QString CoreEngineImpl::password()
{
    LoginObject* const login = loginObject();
    return login ? login->getPassword().text : QString();
}

quint64 CoreEngineImpl::privacyFlags()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.privacyFlags;
}

quint64 CoreEngineImpl::passwordLevel()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.passwordLevel;
}

bool CoreEngineImpl::isGuestLogin()
{
    LoginObject* const login = loginObject();
    return login && login->isGuestLogin();
}

void CoreEngineImpl::resetUserInfo()
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo = UserInfo();
}

void CoreEngineImpl::clearBasicBreakdown()
{
    m_basicBreakdown = false;
}

bool CoreEngineImpl::isAccountPropertyOne()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.accountProperty == 1;
}

QString CoreEngineImpl::clientIp()
{
    QReadLocker locker(&m_dataLock);
    return m_clientIp;
}

bool CoreEngineImpl::isDefaultRegion()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.region == 0;
}

void CoreEngineImpl::setRegion(quint32 region)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.region = region;
}

QString CoreEngineImpl::userAvatar()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.avatarUrl;
}

bool CoreEngineImpl::isWeakPassword()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.passwordLevel == 255;
}

void CoreEngineImpl::setUid(qulonglong uid)
{
    {
        QWriteLocker locker(&m_dataLock);
        m_userInfo.uid = uid;
    }
    emit signalUidChanged(uid);
}

void CoreEngineImpl::setUserName(QString userName)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.userName = std::move(userName);
}

void CoreEngineImpl::setTelephone(QString telephone)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.telephone = std::move(telephone);
}

void CoreEngineImpl::setUserAvatar(QString avatarUrl)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.avatarUrl = std::move(avatarUrl);
}

void CoreEngineImpl::setCloudDiskID(qulonglong cloudDiskID)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.cloudDiskID = cloudDiskID;
}

void CoreEngineImpl::setAppSecret(QString appSecret)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.appSecret = std::move(appSecret);
}

// --- web data ---------------------------------------------------------------------

QString CoreEngineImpl::webData()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.webData;
}

QString CoreEngineImpl::userConfigData()
{
    return webData();
}

QVariant CoreEngineImpl::getWebData(const QString& key, const QVariant& defaultValue)
{
    return ZolNetworkConfig::decodeWebData(webData(), key, defaultValue);
}

QVariant CoreEngineImpl::getWebDataFeatures(const QString& key, const QVariant& defaultValue)
{
    return ZolNetworkConfig::decodeWebDataFeatures(webData(), key, defaultValue);
}

void CoreEngineImpl::parseWebData(const QString& webData)
{
    // The derived settings and signals come with the web-data work.
    Q_UNUSED(webData)
}

bool CoreEngineImpl::isEduManager()
{
    QReadLocker locker(&m_dataLock);
    return m_isEduManager;
}

quint64 CoreEngineImpl::subjectId()
{
    QReadLocker locker(&m_dataLock);
    return m_subjectId;
}

quint64 CoreEngineImpl::sectionId()
{
    QReadLocker locker(&m_dataLock);
    return m_sectionId;
}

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

// --- school information ------------------------------------------------------------------

bool CoreEngineImpl::hasSchool()
{
    return false;
}

bool CoreEngineImpl::isSchoolStatusMax()
{
    return false;
}

bool CoreEngineImpl::isSchoolAuthPassed()
{
    return false;
}

bool CoreEngineImpl::isInSchool()
{
    QReadLocker locker(&m_dataLock);
    return m_inSchool;
}

bool CoreEngineImpl::isSchoolAuthActive()
{
    return false;
}

bool CoreEngineImpl::isSchoolType2()
{
    return false;
}

bool CoreEngineImpl::isSchoolType3Flagged()
{
    return false;
}

bool CoreEngineImpl::isSchoolType28()
{
    return false;
}

int CoreEngineImpl::schoolType()
{
    QReadLocker locker(&m_dataLock);
    return int(m_schoolAttribute & 0xFF);
}

bool CoreEngineImpl::hasSchoolAttributeFlag()
{
    return false;
}

QMap<quint64, QString> CoreEngineImpl::schoolValueMap()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolValueMap;
}

QMap<quint64, QPair<QString, quint32>> CoreEngineImpl::schoolPairMap()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolPairMap;
}

std::vector<SchoolListEntry> CoreEngineImpl::schoolList()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolList;
}

void CoreEngineImpl::setSchoolList(std::vector<SchoolListEntry> list)
{
    // The derived maps and the school requests come with the school work.
    QWriteLocker locker(&m_dataLock);
    m_schoolList = std::move(list);
}

QMap<quint64, quint64> CoreEngineImpl::schoolMap()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolMap;
}

void CoreEngineImpl::setSchoolMapValue(quint64 key, quint64 value)
{
    QWriteLocker locker(&m_dataLock);
    m_schoolMap.insert(key, value);
}

quint8 CoreEngineImpl::schoolStatus()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolStatus;
}

quint8 CoreEngineImpl::schoolAuthStatus()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolAuthStatus;
}

QString CoreEngineImpl::schoolInfoData()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolInfoData;
}

void CoreEngineImpl::requestSchoolInfo(quint64 schoolId)
{
    Q_UNUSED(schoolId)
}

void CoreEngineImpl::onSchoolStatusChanged(std::shared_ptr<SchoolStatusChanged> inform)
{
    ZOL_LOG_RESPONSE_FAULT(inform);
}

void CoreEngineImpl::onSchoolInfoChangedInform(std::shared_ptr<SchoolInfoChangedInform> inform)
{
    ZOL_LOG_RESPONSE_FAULT(inform);
}

void CoreEngineImpl::onGetSchoolInfo(std::shared_ptr<GetSchoolInfo::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

// --- content addresses and client services ------------------------------------------------

QString CoreEngineImpl::cdnStaticName()
{
    return m_loginObject ? m_loginObject->cdnStaticName() : QString();
}

QString CoreEngineImpl::cdnStaticUrl()
{
    return m_loginObject ? m_loginObject->cdnStaticUrl() : QString();
}

QString CoreEngineImpl::cdnDynamicName()
{
    return m_loginObject ? m_loginObject->cdnDynamicName() : QString();
}

QString CoreEngineImpl::cdnDynamicUrl()
{
    return m_loginObject ? m_loginObject->cdnDynamicUrl() : QString();
}

QString CoreEngineImpl::reserveCdnStaticName()
{
    return m_loginObject ? m_loginObject->reserveCdnStaticName() : QString();
}

QString CoreEngineImpl::reserveCdnStaticUrl()
{
    return m_loginObject ? m_loginObject->reserveCdnStaticUrl() : QString();
}

QString CoreEngineImpl::reserveCdnDynamicName()
{
    return m_loginObject ? m_loginObject->reserveCdnDynamicName() : QString();
}

QString CoreEngineImpl::reserveCdnDynamicUrl()
{
    return m_loginObject ? m_loginObject->reserveCdnDynamicUrl() : QString();
}

QString CoreEngineImpl::cdnIndependentUrl()
{
    return ZolLbServerInfo::getCdnIndependentUrl();
}

QString CoreEngineImpl::genCloudDiskUrl(CLOUD_DISK_TYPE type, quint64 ignored, quint64 lessonId)
{
    // The page addresses come with the content-address work.
    Q_UNUSED(type)
    Q_UNUSED(ignored)
    Q_UNUSED(lessonId)
    return QString();
}

void CoreEngineImpl::setStoredId(quint64 id)
{
    m_storedId = id;
}

quint64 CoreEngineImpl::storedId()
{
    return m_storedId;
}

bool CoreEngineImpl::isCooldownOver()
{
    return m_cooldownOver;
}

void CoreEngineImpl::setCooldownOver(bool over)
{
    m_cooldownOver = over;
}

void CoreEngineImpl::finishCooldownLater()
{
    // The timer runs on the engine thread, whoever asks.
    QMetaObject::invokeMethod(this, [this]() { QTimer::singleShot(10000, this, [this]() { m_cooldownOver = true; }); });
}

bool CoreEngineImpl::shouldShowWechatService()
{
    return false;
}

void CoreEngineImpl::markWechatServiceShown()
{
}

// --- diagnostics and statistics -----------------------------------------------------------------

bool CoreEngineImpl::sendStatisticLog(const QString& module, const QString& action, const QString& data)
{
    Q_UNUSED(module)
    Q_UNUSED(action)
    Q_UNUSED(data)
    return false;
}

void CoreEngineImpl::addHttpsErrorReason(QString host, int errorCode)
{
    Q_UNUSED(host)
    Q_UNUSED(errorCode)
}

void CoreEngineImpl::loadHttpsErrorReasons()
{
}

void CoreEngineImpl::sendHttpsErrorReason()
{
}

void CoreEngineImpl::sendOsInfo()
{
}

void CoreEngineImpl::onGetClassTimeStatistics(std::shared_ptr<GetClassTimeStatistics::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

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

// --- system messages -------------------------------------------------------------------------------

int CoreEngineImpl::getTodoRedDotCount()
{
    QReadLocker locker(&m_dataLock);
    return m_todoRedDotCount;
}

void CoreEngineImpl::onSysMsgInform(int channelType, std::vector<SysMsgInfoPtr> msgs, bool isInform)
{
    Q_UNUSED(channelType)
    Q_UNUSED(msgs)
    Q_UNUSED(isInform)
}

} // namespace ZolEngine
