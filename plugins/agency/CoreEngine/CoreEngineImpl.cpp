#include "CoreEngineImpl.h"

#include <QThread>
#include "CoreEngineImplCommon.h"

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "AvatarManager.h"
#include "EngineGate.h"
#include "EngineLog.h"
#include "ListenSubscriptions.h"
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
// Used when the build defines no value of its own. It must be a string literal, because
// defaultAppSecret() places it inside QStringLiteral.
#define ZOL_DEFAULT_APP_SECRET ""
#endif

// Starts from the incoming record and puts back the fields a reply may not change. With current
// uid 7 and incoming uid 0 the result keeps 7, whatever `full` says. Fields named in neither
// block, such as avatarUrl or email, come from the incoming record.
UserInfo mergeUserInfo(const UserInfo& current, UserInfo incoming, bool full)
{
    incoming.uid = current.uid;
    incoming.userName = current.userName;
    incoming.telephone = current.telephone;
    incoming.privacyFlags = current.privacyFlags;
    incoming.appSecret = current.appSecret;
    incoming.region = current.region;
    incoming.accountProperty = current.accountProperty;
    // A partial record leaves these three as they were, so its blank webData can't wipe the stored
    // one.
    if (!full) {
        incoming.webData = current.webData;
        incoming.cloudDiskID = current.cloudDiskID;
        incoming.passwordLevel = current.passwordLevel;
    }
    return incoming;
}

namespace ZolEngine {

using detail::kLogFile;

namespace {

// The static registers the number once, on first use, so the posting side and event() compare the
// same type.
QEvent::Type tearDownEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

CoreEngineImpl::CoreEngineImpl(QObject* parent)
    : CoreEngine(parent)
{
    // Open before the proxy starts: its threads read the configuration at once.
    detail::openEngineGate(this);
    ZOL_ENGINE_INFO(kLogFile) << 0;
    loadHttpsErrorReasons();
    // Built first, because the login object takes it as a constructor argument.
    m_serverListControl = new ServerListControl(this);
    m_loginObject = new LoginObject(m_serverListControl, this);
    subscribeMessages();
    connectNeighbours();
    ZOL_ENGINE_INFO(kLogFile) << 1;

    QElapsedTimer elapsed;
    elapsed.start();
    initZOLServerProxy();
    ZOL_ENGINE_INFO(kLogFile) << "initZOLServerProxy elipsed:" << elapsed.elapsed();

    // Queued by name, so init must stay a slot. The pending call moves along when the engine is
    // moved to its own thread and runs there once that thread's event loop starts.
    QMetaObject::invokeMethod(this, "init", Qt::QueuedConnection);
    ZOL_ENGINE_INFO(kLogFile) << 2;
}

CoreEngineImpl::~CoreEngineImpl()
{
    ZOL_ENGINE_INFO(kLogFile) << static_cast<QObject*>(this);
    detail::closeEngineGate();
    // Gone already when release() had the engine thread take them apart.
    if (m_loginObject) {
        // The login object goes before the server list control it was given.
        delete m_loginObject;
        m_loginObject = nullptr;
    }
    if (m_serverListControl) {
        delete m_serverListControl;
        m_serverListControl = nullptr;
    }
    SysMsgManager::release();
}

void CoreEngineImpl::shutDownOwnThread()
{
    QThread* const own = thread();
    if (own == QThread::currentThread()) {
        tearDownOnOwnThread();
        own->quit();
        return;
    }
    // What is queued to the engine drains without running a handler.
    m_releasing.store(true, std::memory_order_release);
    // A rule pass may hold the engine thread for seconds: it is cut.
    if (m_loginObject)
        m_loginObject->stopRulePasses();
    QCoreApplication::postEvent(this, new QEvent(tearDownEventType()), Qt::HighEventPriority);
}

// Everything except the teardown event must go on to the base class, which also delivers the
// queued slot calls.
bool CoreEngineImpl::event(QEvent* event)
{
    if (event->type() != tearDownEventType())
        return CoreEngine::event(event);
    tearDownOnOwnThread();
    thread()->quit();
    return true;
}

void CoreEngineImpl::tearDownOnOwnThread()
{
    // No delivery starts after this; what is queued would find the children gone.
    endListenSubscriptions(this);
    // The children's timers and sockets belong to this thread: they go here,
    // the login object first.
    delete m_loginObject;
    // Cleared at once: the getters test this pointer, and the destructor skips what is already
    // gone.
    m_loginObject = nullptr;
    delete m_serverListControl;
    m_serverListControl = nullptr;
    // Each deleted child removes itself from children(), so the list is read afresh in every round
    // and shrinks from its newest entry until it is empty.
    while (!children().isEmpty())
        delete children().constLast();
    // Comes last so that calls posted to the engine while the children were being deleted are
    // dropped as well.
    QCoreApplication::removePostedEvents(this);
}

// T is deduced from the handler's parameter, so a call names just the handler. The flag is read at
// each delivery, not at subscription, which lets release() silence subscriptions that already
// exist.
template <class T>
void CoreEngineImpl::listenWhileRunning(void (CoreEngineImpl::*handler)(std::shared_ptr<T>))
{
    listen<T>(this, std::function<void(std::shared_ptr<T>)>([this, handler](std::shared_ptr<T> message) {
                  // The acquire load pairs with the release store in shutDownOwnThread().
                  if (!m_releasing.load(std::memory_order_acquire))
                      (this->*handler)(std::move(message));
              }));
}

// The counterpart for slots that don't need the message content. The message type can't be deduced
// from such a slot, so the caller spells it out.
template <class T>
std::function<void(std::shared_ptr<T>)> CoreEngineImpl::whileRunning(std::function<void()> slot)
{
    return [this, slot](std::shared_ptr<T>) {
        if (!m_releasing.load(std::memory_order_acquire))
            slot();
    };
}

void CoreEngineImpl::subscribeMessages()
{
    // The handles are dropped: each subscription lives as long as the engine.
    listenWhileRunning(&CoreEngineImpl::onUserInfoSet);
    listenWhileRunning(&CoreEngineImpl::onGetLoginInfo);
    listen<UserLoginInfoChangedInform>(this, whileRunning<UserLoginInfoChangedInform>([this] { requestGetLoginInfo(); }));
    listenWhileRunning(&CoreEngineImpl::onUserAvatarURLSyncInform);
    listenWhileRunning(&CoreEngineImpl::onUserGeneralInfoSyncInform);
    listenWhileRunning(&CoreEngineImpl::onSetUserPrivacyCfg);
    listenWhileRunning(&CoreEngineImpl::onUserInfoCfgSyncInform);
    listenWhileRunning(&CoreEngineImpl::onGetUserDataInfoNew);
    listenWhileRunning(&CoreEngineImpl::onGetUpgradeInfo);
    listenWhileRunning(&CoreEngineImpl::onUpgradeInfoUpdatedInform);
    listenWhileRunning(&CoreEngineImpl::onSchoolStatusChanged);
    listenWhileRunning(&CoreEngineImpl::onSchoolInfoChangedInform);
    listenWhileRunning(&CoreEngineImpl::onGetSchoolInfo);
    listenWhileRunning(&CoreEngineImpl::onGetClassTimeStatistics);
    listenWhileRunning(&CoreEngineImpl::onIpReady);
    listen<ZL::AccessDisconnected>(this, whileRunning<ZL::AccessDisconnected>([this] { onBasicBreakdown(); }));
    listen<KickUserDeviceInform>(this, whileRunning<KickUserDeviceInform>([this] { onKickout(); }));
}

void CoreEngineImpl::connectNeighbours()
{
    connect(m_loginObject, &LoginObject::signalServerInMaintenance, this, &CoreEngine::signalServerInMaintenance);
    connect(m_loginObject, &LoginObject::signalLoginErrorWhenReconnect, this,
            &CoreEngine::signalLoginErrorWhenReconnect);
    connect(m_loginObject, &LoginObject::signalLoginOK, this, &CoreEngineImpl::onFinishLogin);
    // Connected through the base class, but the slots are virtual: the overrides below run and
    // store the value under the lock.
    connect(m_loginObject, &LoginObject::signalUidChanged, this, &CoreEngine::setUid);
    connect(m_loginObject, &LoginObject::signalAppSecretChanged, this, &CoreEngine::setAppSecret);
    connect(m_loginObject, &LoginObject::signalTelephoneChanged, this, &CoreEngine::setTelephone);
    // Without a context object: always run in the emitting thread.
    connect(m_loginObject, &LoginObject::signalCheckInSilent,
            [this](uint, QString, QString, QString) { refreshNewVersionFlag(true); });
    connect(m_loginObject, &LoginObject::signalCheckInSuggest,
            [this](uint, QString, QString, QString) { refreshNewVersionFlag(); });
    connect(m_loginObject, &LoginObject::signalLivecastIpListChanged, this,
            &CoreEngineImpl::onLivecastServerIpListChanged);
    connect(&AvatarManager::instance(), &AvatarManager::userAvatarChanged, this, &CoreEngineImpl::onUserAvatarChanged);
    // The queued connection moves the work to the engine thread, and with `this` as context a
    // pending batch is dropped when the engine goes. Queued arguments are copied, so their types
    // must be known to Qt's meta-type system.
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
    if (!ZolEngine::detail::firstRunOnOwnThread(this, "init", m_initialised))
        return;
    // Only now, on the engine thread, may the servers' messages flow.
    startAccessClient();
    QMetaObject::invokeMethod(SysMsgManager::instance(), "init", Qt::QueuedConnection);
}

// --- user record and identity --------------------------------------------------

void CoreEngineImpl::setUserInfo(UserInfo record, bool full)
{
    // Filled under the lock but run after it. The lock is not recursive, so a directly connected
    // slot that called a getter while it was held would deadlock.
    DeferredSignals webDataSignals;
    {
        QWriteLocker locker(&m_dataLock);
        UserInfo merged = mergeUserInfo(m_userInfo, std::move(record), full);
        // A partial record keeps the old web data, so there is nothing new to derive from it.
        if (full)
            webDataSignals = parseWebData(merged.webData);
        m_userInfo = std::move(merged);
    }
    emitDeferred(webDataSignals);
    emit signalUserConfigDataChanged();
    // Set before signalUserInfoGet, so that a slot of that signal already finds isUserInfoReady()
    // true.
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
    // readLocked() takes the member by reference, so its content is first read once the lock is
    // held. The caller gets a copy that later writes don't touch.
    return readLocked(m_livecastServerIps);
}

QStringList CoreEngineImpl::clientStringList()
{
    return readLocked(m_clientStringList);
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
    // Atomic flags such as this one are read without m_dataLock.
    return m_basicBreakdown;
}

bool CoreEngineImpl::isUserInfoReady()
{
    return m_userInfoReady;
}

// Returns 0 unless the login object reports a login, even if the record still holds an id. Because
// it takes the read lock, it must not be called with m_dataLock held.
quint64 CoreEngineImpl::uid()
{
    LoginObject* const login = loginObject();
    if (!login || !login->isLogined())
        return 0;
    return readLocked(m_userInfo.uid);
}

quint64 CoreEngineImpl::cloudDiskID()
{
    return readLocked(m_userInfo.cloudDiskID);
}

QString CoreEngineImpl::userName()
{
    return readLocked(m_userInfo.userName);
}

QString CoreEngineImpl::userAccount()
{
    return readLocked(m_userInfo.userAccount);
}

// Prefers the account, then the telephone, then the email. The last two pass through the display
// helpers, while the account is returned as stored.
QString CoreEngineImpl::displayAccount()
{
    QString account;
    QString phone;
    QString mail;
    {
        // All three are copied under one lock, so they come from the same state of the record.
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
    return readLocked(m_userInfo.profileText1);
}

QString CoreEngineImpl::profileText2()
{
    return readLocked(m_userInfo.profileText2);
}

QString CoreEngineImpl::telephone()
{
    return readLocked(m_userInfo.telephone);
}

QString CoreEngineImpl::email()
{
    return readLocked(m_userInfo.email);
}

bool CoreEngineImpl::profileFlag1()
{
    return readLocked(m_userInfo.profileFlag1) != 0;
}

bool CoreEngineImpl::profileFlag2()
{
    return readLocked(m_userInfo.profileFlag2) != 0;
}

bool CoreEngineImpl::profileFlag3()
{
    return readLocked(m_userInfo.profileFlag3) != 0;
}

QString CoreEngineImpl::profileText3()
{
    return readLocked(m_userInfo.profileText3);
}

bool CoreEngineImpl::isKickedOut()
{
    return m_kickedOut;
}

// A value in the settings wins over the built-in one, which also serves when there is no settings
// object.
QString CoreEngineImpl::defaultAppSecret() const
{
    const QString builtIn = QStringLiteral(ZOL_DEFAULT_APP_SECRET);
    ZolSettings* const settings = ZolSettings::instance(QString());
    return settings ? settings->getSetting(QLatin1String(kDefaultAppSecretKey), builtIn).toString() : builtIn;
}

// The user's own secret is returned only when the user is logged in and the secret is not empty.
// The other cases fall back to the default; a login without a secret and a secret without a login
// are also logged.
QString CoreEngineImpl::getAppSecret()
{
    LoginObject* const login = loginObject();
    const bool logined = login && login->isLogined();
    const QString own = readLocked(m_userInfo.appSecret);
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
    return readLocked(m_userInfo.privacyFlags);
}

quint64 CoreEngineImpl::passwordLevel()
{
    return readLocked(m_userInfo.passwordLevel);
}

bool CoreEngineImpl::isGuestLogin()
{
    LoginObject* const login = loginObject();
    return login && login->isGuestLogin();
}

// Replaces the whole record in one step, including the id and secret that mergeUserInfo() would
// keep. No signal is emitted.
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
    return readLocked(m_userInfo.accountProperty) == 1;
}

QString CoreEngineImpl::clientIp()
{
    return readLocked(m_clientIp);
}

bool CoreEngineImpl::isDefaultRegion()
{
    return readLocked(m_userInfo.region) == 0;
}

// mergeUserInfo() keeps the region, so the value set here survives later user records.
void CoreEngineImpl::setRegion(quint32 region)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.region = region;
}

QString CoreEngineImpl::userAvatar()
{
    return readLocked(m_userInfo.avatarUrl);
}

bool CoreEngineImpl::isWeakPassword()
{
    // Only the exact level 255 counts as weak: 0 and 254 both give false.
    return readLocked(m_userInfo.passwordLevel) == 255;
}

void CoreEngineImpl::setUid(qulonglong uid)
{
    {
        QWriteLocker locker(&m_dataLock);
        m_userInfo.uid = uid;
    }
    // Emitted after the inner block has released the lock, so a slot may call uid(). The signal is
    // sent even when the id is unchanged.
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

// Unlike the name and telephone, the avatar is not kept by mergeUserInfo(): the next stored record
// replaces it.
void CoreEngineImpl::setUserAvatar(QString avatarUrl)
{
    QWriteLocker locker(&m_dataLock);
    m_userInfo.avatarUrl = std::move(avatarUrl);
}

// Survives a partial record, but a full one overwrites it.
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

} // namespace ZolEngine
