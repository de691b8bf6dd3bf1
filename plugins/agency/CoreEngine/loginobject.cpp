#include "loginobject.h"
#include "loginobject_p.h"

#include <atomic>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <QWriteLocker>

#include "CoreEngine.h"
#include "EngineLog.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxyQt/detail/ListenerSupport.h"
#include "ZolSettings.h"
#include "ZolTrack.h"
#include "ZolUtilsHelper.h"
#include "serverlistcontrol.h"
#include "cdnlistcontrol.h"
#include "userdevicemanager.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/loginobject";
// Accounts of this zone are sent without a prefix, which is why the entries that sign in by uid or
// e-mail use it too.
constexpr int kHomeZone = 86;
// This reply code is reported through signalCheckInError with a download link, not through
// signalLoginError.
constexpr unsigned int kClientVersionNotSupported = 0x01040001;

const QString kLoginEvent = QStringLiteral("Login");
const QString kLastServerKey = QStringLiteral("LastSerAddr/SerAddr");

// Gives the label under which the tracker files a login; a reason without its own case, such as
// LoginReasonUser, gets the default one.
QString trackLabel(LoginReason reason)
{
    switch (reason) {
    case LoginReasonReconnect:
        return QString::fromUtf8("断线重连");
    case LoginReasonScanCode:
        return QString::fromUtf8("扫码登录");
    case LoginReasonNFC:
        return QString::fromUtf8("NFC登录");
    case LoginReasonWeChatScan:
        return QString::fromUtf8("微信登录");
    case LoginReasonGoogle:
        return QString::fromUtf8("Google登录");
    case LoginReasonAuthToken:
        return QString::fromUtf8("大屏账号确认登录");
    default:
        return QString::fromUtf8("主动登录");
    }
}

// The account as the server expects it: "00<zone>-<account>" outside the home zone.
QString wireAccount(const LoginObject::Account& account)
{
    if (account.zone == kHomeZone)
        return account.account;
    // Zone 1 with account 555 gives "001-555".
    return QStringLiteral("00%1-%2").arg(account.zone).arg(account.account);
}

// Tests a range, so the result depends on the order of the enum: a reason added between these two
// becomes a forced login as well.
bool isForcedLogin(LoginReason reason)
{
    return reason >= LoginReasonScanCode && reason <= LoginReasonAuthToken;
}

} // namespace

LoginObject::LoginObject(ServerListControl* serverListControl, QObject* parent)
    : QObject(parent), d(new Private(serverListControl))
{
    // Registered under these full names so that the types can be carried by queued signals.
    qRegisterMetaType<Account>("ZolEngine::LoginObject::Account");
    qRegisterMetaType<Password>("ZolEngine::LoginObject::Password");
    qRegisterMetaType<CdnNode>("ZolEngine::CdnNode");

    // The control may be null; the list getters then return empty values and the speed test calls
    // do nothing.
    if (serverListControl) {
        connect(serverListControl, &ServerListControl::signalServerListChanged, this,
                &LoginObject::signalServerListOK);
        connect(serverListControl, &ServerListControl::signalCurrentServerChanged, this,
                &LoginObject::signalServerSelected);
        // Direct: speed changes are passed on in the thread that emits them, without waiting for
        // this object's event loop.
        connect(serverListControl, &ServerListControl::signalServerSpeedChanged, this,
                &LoginObject::signalServerSpeedChanged, Qt::DirectConnection);
    }

    listen(this, &LoginObject::responseCdnAddress);
    listen(this, &LoginObject::responseCheckIn);
    listen(this, &LoginObject::responseUpgradeInfoInform);
    listen(this, &LoginObject::responseLogin);
    listen(this, &LoginObject::onResponseGetLBGateway);
    listen(this, &LoginObject::onLBMaintenanceResponse);

    connect(this, &LoginObject::signalClouddiskOK, this, &LoginObject::onSignalClouddiskOK);
    connect(this, &LoginObject::signalClouddiskError, this, &LoginObject::onSignalClouddiskError);

    // The engine is still being built: whatever this reaches of the facade
    // goes through engine(), never through CoreEngine::instance().
    if (const auto client = ZL::AccessClient::getInstance()) {
        // A check-in reply that the client already holds may have come before the subscriptions
        // above, so it is handled here by a plain call.
        if (const auto checkIn = client->getCheckinResponse())
            responseCheckIn(checkIn);
    }

    // A QTimer repeats unless told otherwise, so onTimeout() and responseLogin() both have to stop
    // it.
    m_loginTimer = new QTimer(this);
    m_loginTimer->setInterval(kLoginTimeoutMs);
    connect(m_loginTimer, &QTimer::timeout, this, &LoginObject::onTimeout);
}

LoginObject::~LoginObject()
{
    // Its node tests report to this object: gone before the private data is.
    QMutexLocker locker(&m_controlMutex);
    // Deleting null does nothing, so this also holds when no list control exists.
    delete d->cdnListCtrl.data();
}

// --- state ---------------------------------------------------------------------

QVector<ServiceGroupInfo> LoginObject::serverList() const
{
    return d->serverListControl ? d->serverListControl->serverList() : QVector<ServiceGroupInfo>();
}

ServiceGroupInfo LoginObject::getCurrentServer() const
{
    return d->serverListControl ? d->serverListControl->getCurrentServer() : ServiceGroupInfo();
}

bool LoginObject::isLogined() const
{
    // Pairs with the release store in handleLoginSuccess(): a thread that reads true here also
    // sees the uid, which is stored earlier.
    return d->logined.load(std::memory_order_acquire);
}

bool LoginObject::isGuestLogin() const
{
    return d->guest.load(std::memory_order_acquire);
}

// Returns a copy made under the lock, so text, zone and type belong to the same entry. Calls to
// getAccount() and getPassword() lock separately and may straddle a new entry; requestLogin()
// therefore reads both under one lock.
LoginObject::Account LoginObject::getAccount() const
{
    QMutexLocker locker(&d->credentialsMutex);
    return d->account;
}

LoginObject::Password LoginObject::getPassword() const
{
    QMutexLocker locker(&d->credentialsMutex);
    return d->password;
}

LoginReason LoginObject::loginReason() const
{
    return static_cast<LoginReason>(d->loginReason.load(std::memory_order_acquire));
}

// Keeps the reason set by the last entry, whereas loginReason() turns to LoginReasonReconnect
// after a successful login.
LoginReason LoginObject::loginReasonSrc() const
{
    return static_cast<LoginReason>(d->loginReasonSrc.load(std::memory_order_acquire));
}

LoginStatus LoginObject::loginStatus() const
{
    return static_cast<LoginStatus>(d->status.load(std::memory_order_acquire));
}

// The three setters below keep their place among the sign-in entries queued
// before them when called from another thread.
void LoginObject::setLoginStatus(LoginStatus status)
{
    runOnOwnThread([this, status]() { d->status.store(status, std::memory_order_release); });
}

void LoginObject::setLoginAfterCheckin(bool loginAfterCheckin)
{
    runOnOwnThread(
        [this, loginAfterCheckin]() { d->loginAfterCheckin.store(loginAfterCheckin, std::memory_order_release); });
}

void LoginObject::clearLoginPrepareStatus()
{
    // Only the two texts are emptied; zone and types stay. With both texts empty, requestLogin()
    // sends nothing and returns -2 until a new entry fills them.
    runOnOwnThread([this]() {
        d->prepare.store(true, std::memory_order_release);
        QMutexLocker locker(&d->credentialsMutex);
        d->account.account.clear();
        d->password.text.clear();
    });
}

bool LoginObject::checkinComplete() const
{
    return d->checkinComplete.load(std::memory_order_acquire);
}

QJsonObject LoginObject::getUpdateInfo() const
{
    QMutexLocker locker(&d->upgradeMutex);
    return d->updateInfo;
}

void LoginObject::setUpdateInfo(const QJsonObject& info)
{
    QMutexLocker locker(&d->upgradeMutex);
    d->updateInfo = info;
}

// --- server list pass-throughs ---------------------------------------------------

void LoginObject::onStartSpeedTest()
{
    if (d->serverListControl)
        d->serverListControl->startSpeedTest();
}

void LoginObject::stopSpeedTest()
{
    if (d->serverListControl)
        d->serverListControl->stopSpeedTest();
}

void LoginObject::onUserSelectServer(const ServiceGroupInfo& server)
{
    if (d->serverListControl)
        d->serverListControl->setCurrentServer(server);
}

// --- sign-in entry points ----------------------------------------------------------

int LoginObject::requestCheckIn()
{
    return 0;
}

void LoginObject::setLoginReason(LoginReason reason)
{
    runOnOwnThread([this, reason]() { setReasons(reason); });
}

void LoginObject::onUserLogin(int zone, const QString& account, const QString& password, int passwordType,
                              int reason)
{
    runOnOwnThread([=]() {
        ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::LoginObject::onUserLogin" << "***";
        const bool userName = zone == kHomeZone && !ZolUtilsHelper::isTelephone(account);
        const quint8 type = userName ? UserLogin::AccountUserIdOrName : UserLogin::AccountTelephone;
        startEntry(Account{zone, account, type}, Password{password, quint8(passwordType)}, LoginReason(reason));
    });
}

// Sends the stored credentials again with RepetitionForce and leaves the login reason as it is, so
// an earlier entry must have filled them.
void LoginObject::onUserForceLogin()
{
    runOnOwnThread([this]() { requestLogin(true); });
}

void LoginObject::onScanLogin(qulonglong uid, const QString& passwordValue, int passwordType, bool isWeChatLogin)
{
    runOnOwnThread([=]() {
        // The uid travels as decimal text, and the home zone keeps wireAccount() from putting a
        // prefix in front of it.
        startEntry(Account{kHomeZone, QString::number(uid), UserLogin::AccountUserIdOrName},
                   Password{passwordValue, quint8(passwordType)},
                   isWeChatLogin ? LoginReasonWeChatScan : LoginReasonScanCode);
    });
}

void LoginObject::onHuaweiLogin(qulonglong uid, const QString& passwordValue)
{
    runOnOwnThread([=]() {
        startEntry(Account{kHomeZone, QString::number(uid), UserLogin::AccountUserIdOrName},
                   Password{passwordValue, 0}, LoginReasonHuawei);
    });
}

void LoginObject::onNFCLogin(qulonglong uid, const QString& passwordValue, int passwordType)
{
    runOnOwnThread([=]() {
        startEntry(Account{kHomeZone, QString::number(uid), UserLogin::AccountUserIdOrName},
                   Password{passwordValue, quint8(passwordType)}, LoginReasonNFC);
    });
}

void LoginObject::onEmailLogin(const QString& account, const QString& password, int passwordType,
                               bool isGoogleLogin)
{
    runOnOwnThread([=]() {
        ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::LoginObject::onEmailLogin" << "***";
        startEntry(Account{kHomeZone, account, UserLogin::AccountEmail}, Password{password, quint8(passwordType)},
                   isGoogleLogin ? LoginReasonGoogle : LoginReasonUser);
    });
}

// Its reason is the upper end of the range in isForcedLogin(), so the request goes out with
// RepetitionForce.
void LoginObject::onAuthTokenLogin(qulonglong uid, const QString& passwordValue)
{
    runOnOwnThread([=]() {
        startEntry(Account{kHomeZone, QString::number(uid), UserLogin::AccountUserIdOrName},
                   Password{passwordValue, 0}, LoginReasonAuthToken);
    });
}

void LoginObject::onAnonymousLogin()
{
    runOnOwnThread([this]() {
        ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::LoginObject::onAnonymousLogin";
        // Set before tryLogin(), because requestLogin() returns early for a guest: no request is
        // sent, no timer starts and the stored credentials stay untouched.
        d->guest.store(true, std::memory_order_release);
        setReasons(LoginReasonUser);
        tryLogin();
    });
}

// Common path of the entries with credentials; must run on the object's thread. The guest flag of
// an earlier anonymous login has to be cleared before tryLogin(), or requestLogin() would stop
// without sending.
void LoginObject::startEntry(const Account& account, const Password& password, LoginReason reason)
{
    {
        QMutexLocker locker(&d->credentialsMutex);
        d->account = account;
        d->password = password;
    }
    d->guest.store(false, std::memory_order_release);
    setReasons(reason);
    tryLogin();
}

// Both start out equal; a successful login later changes only loginReason.
void LoginObject::setReasons(LoginReason reason)
{
    d->loginReason.store(reason, std::memory_order_release);
    d->loginReasonSrc.store(reason, std::memory_order_release);
}

void LoginObject::tryLogin()
{
    ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::LoginObject::tryLogin"
                              << "Called Try Login" << checkinComplete();
    const bool force = isForcedLogin(loginReason());
    // Here -2 means that there are no credentials to send; a guest login yields 0 and raises no
    // error.
    if (requestLogin(force) == -2)
        emit signalLoginAccidentError();
}

int LoginObject::requestLogin(bool force)
{
    ZolTrack::instance()->setBeginLoginTime();
    m_loginStartTime = QDateTime::currentSecsSinceEpoch();
    if (isGuestLogin())
        return 0;

    Account account;
    Password password;
    {
        QMutexLocker locker(&d->credentialsMutex);
        account = d->account;
        password = d->password;
    }
    ZOL_ENGINE_INFO(kLogFile) << "***" << "***" << int(password.type);
    if (account.account.isEmpty() && password.text.isEmpty())
        return -2;

    UserLogin request(UserLogin::AccountType(account.type), wireAccount(account).toUtf8().toStdString(),
                      UserLogin::PasswordType(password.type), password.text.toUtf8().toStdString(),
                      force ? UserLogin::RepetitionForce : UserLogin::RepetitionNone);

    QTimer* const timer = m_loginTimer;
    QMetaObject::invokeMethod(
        timer,
        [timer]() {
            if (timer->isActive())
                timer->stop();
            timer->start();
        },
        Qt::AutoConnection);

    ZOL_ENGINE_INFO(kLogFile) << "Timer Start";
    d->signedOutIdle.store(false, std::memory_order_release);
    request.send();
    return 0;
}

// Ends a login that got no reply in time. If the user was not signed in, the reason, status and
// credentials are reset, so the next attempt starts afresh. If the user was signed in, as when
// reconnecting, all of that is kept. signalNeedBreakDown is emitted in both cases.
void LoginObject::onTimeout()
{
    m_loginTimer->stop();
    if (!isLogined()) {
        setReasons(LoginReasonUser);
        d->logined.store(false, std::memory_order_release);
        setLoginStatus(LoginStatusNotLogined);
        clearLoginPrepareStatus();
    }
    ZOL_ENGINE_INFO(kLogFile) << "Sended signalNeedBreakDown";
    emit signalNeedBreakDown();
    if (CoreEngine* const facade = engine())
        facade->clearBasicBreakdown();
}

// --- login reply -------------------------------------------------------------------

void LoginObject::responseLogin(std::shared_ptr<UserLogin::Response> response)
{
    if (!response)
        return;
    // The flag is set by requestLogout() and cleared by the next requestLogin(), so a reply in
    // between belongs to a login that was given up.
    if (d->signedOutIdle.load(std::memory_order_acquire)) {
        ZOL_ENGINE_INFO(kLogFile) << "login response after logout ignored, code:" << response->GetResponseCode();
        return;
    }
    if (m_loginTimer->isActive())
        m_loginTimer->stop();

    const unsigned int code = response->GetResponseCode();
    // Passed on before the reply code is examined, so a refused login can deliver it too. An empty
    // value emits nothing, and the log gets only asterisks.
    const QString secret = QString::fromStdString(response->GetAppSecret());
    ZOL_ENGINE_INFO(kLogFile) << "Login AppSecret:" << "***";
    if (!secret.isEmpty())
        emit signalAppSecretChanged(secret);

    ZOL_ENGINE_INFO(kLogFile) << "serverTime:" << response->GetServerTime() << m_loginStartTime;
    // Read before the handlers run, because a successful login changes the reason and the label
    // must describe this one.
    const LoginReason reason = loginReason();
    const QString label = trackLabel(reason);
    if (reason == LoginReasonReconnect) {
        CoreEngine* const facade = engine();
        ZOL_ENGINE_INFO(kLogFile) << "Login break line reconnection IP: "
                                  << (facade ? facade->clientIpFromLB() : QString()) << " MAC:"
                                  << (facade ? facade->macAddress() : QString());
    }

    if (code != 0)
        handleLoginFailure(*response, label);
    else
        handleLoginSuccess(*response, label);
}

// Translates the reply code into a text, emits it and tracks the failure. During a reconnect,
// signalLoginErrorWhenReconnect comes first, in addition to the error signal that follows.
void LoginObject::handleLoginFailure(const UserLogin::Response& response, const QString& label)
{
    const unsigned int code = response.GetResponseCode();
    if (loginReason() == LoginReasonReconnect)
        emit signalLoginErrorWhenReconnect();

    QString text;
    switch (code) {
    // Leaves the method at once, so for this code neither signalLoginError nor the tracking below
    // takes place.
    case kClientVersionNotSupported:
        ZOL_ENGINE_INFO(kLogFile) << "ClientVersionNotSupported";
        emit signalCheckInError(kClientVersionNotSupported, qtTrId("ID_loginobject_ClientNoSupported"),
                                d->lastDownloadLink);
        return;
    case 0x00000009:
        text = qtTrId("ID_loginobject_AccessDatabaseFailed");
        break;
    case 0x0000000A:
        text = qtTrId("ID_loginobject_LoginLimitReached");
        break;
    case 0x02010001:
        text = qtTrId("ID_loginobject_UnknownAccount");
        break;
    case 0x02010002:
        text = qtTrId("ID_loginobject_IncorrectAccountFormat");
        break;
    case 0x02010003:
        text = qtTrId("ID_loginobject_AccountNotExist");
        break;
    case 0x02010004:
        text = qtTrId("ID_loginobject_IncorrectPassword");
        break;
    case 0x02010005:
        text = qtTrId("ID_AccountBanned");
        break;
    case 0x02010006:
        text = qtTrId("ID_loginobject_UnactivatedAccount");
        break;
    // The text stays empty in this case and the next, but signalLoginError still follows the
    // special signal; receivers must tell these cases apart by the code.
    case 0x0201000C:
        ZOL_ENGINE_INFO(kLogFile) << "local id " << response.getUID();
        emit signalUidChanged(response.getUID());
        break;
    case 0x0201000E:
        ZOL_ENGINE_INFO(kLogFile) << "local id " << response.getUID() << "Need Check Emial";
        emit singalNeedCheckEmail(response.getUID());
        break;
    // These codes are listed only to keep them from the default text; they are reported with an
    // empty one.
    case 0x01040002:
    case 0x01040003:
    case 0x01040004:
    case 0x01040005:
    case 0x01040006:
        break;
    default:
        text = qtTrId("ID_loginobject_LoginFailed");
        break;
    }
    emit signalLoginError(code, text);

    // The number is printed with at least two digits behind a fixed "0x0": 0x02010004 gives
    // "0x02010004", while 0x0A gives "0x00A". Only the digits are turned to upper case, not the
    // "x".
    const QString hex = QStringLiteral("0x0") + QString::asprintf("%02x", code).toUpper();
    // A code without a text leaves nothing after the colon, as in "0x0201000C:".
    const QString failReason = QStringLiteral("%1:%2").arg(hex, text);
    ZolTrack::instance()->track(kLoginEvent, QVariantMap{{QStringLiteral("login_type"), label},
                                                         {QStringLiteral("phone_number"), getAccount().account},
                                                         {QStringLiteral("is_success"), false},
                                                         {QStringLiteral("fail_reason"), failReason}});
    ZOL_ENGINE_INFO(kLogFile) << "ZolTrack Login fail reason:" << failReason << label;
}

void LoginObject::handleLoginSuccess(const UserLogin::Response& response, const QString& label)
{
    const quint64 uid = response.getUID();
    d->uid.store(uid, std::memory_order_release);
    ZOL_ENGINE_INFO(kLogFile) << "local id " << uid;
    emit signalUidChanged(uid);

    UserDeviceManager::instance();

    const Account account = getAccount();
    QString telephone;
    if (account.type == UserLogin::AccountTelephone) {
        telephone = wireAccount(account);
        emit signalTelephoneChanged(telephone);
    } else if (account.type == UserLogin::AccountEmail) {
        telephone = account.account;
    }

    saveLastUsedServer();
    ZolTrack* const track = ZolTrack::instance();
    track->login(QString::number(uid));
    if (telephone.isEmpty()) {
        track->setLaterTrackLoginType(label);
        ZOL_ENGINE_INFO(kLogFile) << "ZolTrack Login later:" << label;
    } else {
        if (loginReason() == LoginReasonReconnect)
            track->setAutoLogin(false);
        const QString accountType = account.type == UserLogin::AccountTelephone ? QString::fromUtf8("手机号")
                                                                                 : QString::fromUtf8("邮箱");
        track->track(kLoginEvent, QVariantMap{{QStringLiteral("login_type"), label},
                                              {QStringLiteral("phone_number"), telephone},
                                              {QStringLiteral("account_type"), accountType},
                                              {QStringLiteral("is_success"), true}});
        ZOL_ENGINE_INFO(kLogFile) << "ZolTrack Login ok:" << label;
    }

    if (!isLogined()) {
        // A later push, if any, brings the newer update info with it.
        queueConfigPass(getUpdateInfo(), QString::number(uid));
    }
    d->logined.store(true, std::memory_order_release);
    setLoginStatus(LoginStatusLogined);

    if (CoreEngine* const facade = engine())
        facade->setRegion(response.GetRegion());

    emit signalLoginOK();
    // Only now: the engine's handler of signalLoginOK still sees this login's reason.
    d->loginReason.store(LoginReasonReconnect, std::memory_order_release);
    postLoginInfo(uid);
}

// --- sign-out ----------------------------------------------------------------------

int LoginObject::requestLogout()
{
    // Signs out locally without waiting for the server. Called from another thread, the work is
    // only queued, so the returned 0 does not mean that the sign-out has happened.
    runOnOwnThread([this]() {
        // A reply to a login still in flight must not sign the user back in.
        m_loginTimer->stop();
        d->signedOutIdle.store(true, std::memory_order_release);
        // Otherwise the next login would be labelled and treated as a reconnect.
        setReasons(LoginReasonUser);
        d->logined.store(false, std::memory_order_release);
        resetKickType();
        clearLoginPrepareStatus();
        // Emitted before the request is sent and before the status changes: a handler called
        // directly sees isLogined() false, but still the old loginStatus().
        emit singalLogoutOK();
        Logout request;
        request.send();
        setLoginStatus(LoginStatusLogout);
    });
    return 0;
}

// Made here at the latest, on the object's thread, so that its subscriptions
// deliver there.
void LoginObject::resetKickType()
{
    UserDeviceManager::instance().setKickType(UserDeviceManager::KickNone, true);
}

// --- gateway and maintenance replies ---------------------------------------------------

void LoginObject::onResponseGetLBGateway(std::shared_ptr<LBGateway::Response> response)
{
    if (response)
        ZOL_ENGINE_INFO(kLogFile) << QString::fromStdString(response->GetGatewayAddress().toString());
    emit signalGetLBGatewaySuccessed();
}

void LoginObject::onLBMaintenanceResponse(std::shared_ptr<MaintenanceInfo::Response> response)
{
    if (!response)
        return;
    if (response->GetResponseCode() != 0) {
        ZOL_ENGINE_WARNING(kLogFile) << "request LB Maintenance failed:" << response->GetResponseCode();
        return;
    }
    const QString text = QString::fromStdString(response->GetMaintenanceInfo());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        ZOL_ENGINE_WARNING(kLogFile) << "Parse LB Maintenance failed:" << error.errorString() << "at" << error.offset
                                     << "of" << text.size();
        return;
    }

    const QString lang = ZolSettings::instance()->getWebUseLang();
    const QVariantMap langs = document.toVariant()
                                  .toMap()
                                  .value(QStringLiteral("maintenance"))
                                  .toMap()
                                  .value(QStringLiteral("langs"))
                                  .toMap();
    QString key = QStringLiteral("default");
    if (langs.contains(lang))
        key = lang;
    else if (lang == QLatin1String("zh-TW") && langs.contains(QStringLiteral("zh-CN")))
        key = QStringLiteral("zh-CN");
    const QString message = langs.value(key).toMap().value(QStringLiteral("message")).toString();
    emit signalServerInMaintenance(message, loginReason() == LoginReasonUser);
}

void LoginObject::saveLastUsedServer()
{
    ZolSettings::instance()->setSetting(kLastServerKey, QStringLiteral("Auto"), true);
}

// --- helpers ---------------------------------------------------------------------------

// Work that touches the timer, the device manager or the sign-in state runs
// on the object's thread; a call from another thread is queued there, in
// call order.
void LoginObject::runOnOwnThread(std::function<void()> work)
{
    // On the object's own thread the work is done before this returns, so callers such as
    // onTimeout() can rely on the new state in their next line. It also runs ahead of work still
    // waiting in the queue. Queued work is dropped if the object is destroyed first.
    if (thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Null when the parent is missing or is no CoreEngine, so callers must test the result.
CoreEngine* LoginObject::engine() const
{
    return qobject_cast<CoreEngine*>(parent());
}

} // namespace ZolEngine
