#include "userdevicemanager.h"

#include <algorithm>
#include <iterator>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>
#include <QVector>

#include "CoreEngine.h"
#include "EngineGate.h"
#include "EngineLog.h"
#include "ServerProxyQt/detail/ListenerSupport.h"
#include "SettingLocalAccount.h"
#include "ZolSettings.h"
#include "loginobject.h"

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/userdevicemanager";

void warnFault(const MessageProcessor& message)
{
    if (message.GetResponseCode() != 0)
        ZOL_ENGINE_WARNING(kLogFile) << "response fault: " << message.GetResponseCode();
}

enum class IconClass { None, PC, Phone, Pad };

// This grouping serves the icons and differs from isPC() and isTV(): types 7 and 10 count as PCs
// here, types 6 and 8 as pads. Unlisted types give None, which sets no flag in
// getDeviceIconPathString().
IconClass iconClassOf(quint32 clientType)
{
    switch (clientType) {
    case 0:
    case 7:
    case 9:
    case 10:
    case 11:
        return IconClass::PC;
    case 1:
    case 4:
        return IconClass::Phone;
    case 2:
    case 5:
    case 6:
    case 8:
        return IconClass::Pad;
    default:
        return IconClass::None;
    }
}

// Phones and pads hold push tokens.
bool holdsPushToken(quint32 clientType)
{
    // Type 6 belongs here too. For a type left out, onForceDeviceLogoutResponse() stops after the
    // logout even when revocation was asked for.
    return clientType == 1 || clientType == 2 || clientType == 4 || clientType == 5 || clientType == 6;
}

// Text that is not JSON gives an empty document and so an empty name, which displayName() replaces
// with the device description. The detour over toVariant() turns a host name sent as a number into
// text as well.
QString hostNameOf(const std::string& desc)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(desc));
    const QJsonObject object = document.object();
    const auto found = object.constFind(QStringLiteral("localHostName"));
    return found == object.constEnd() ? QString() : found->toVariant().toString();
}

QString displayName(const UserDeviceInfo& device, const UserDeviceInfoPtr& pointer)
{
    return device.cLocalHostName.isEmpty() ? UserDeviceManager::toDevieceDesc(pointer, false)
                                           : device.cLocalHostName;
}

// The list's records are the same objects the getters hand out, so a field is assigned only when
// its value really changes.
void setIfDifferent(QString& field, const QString& value)
{
    if (field != value)
        field = value;
}

template <class T>
void setIfDifferent(T& field, T value)
{
    if (field != value)
        field = value;
}

// Moves the entry of a reply's request out of its map; false when there is none.
template <class Value>
bool takePending(QMutex& mutex, std::map<quint32, Value>& requests, quint32 sequence, Value& value)
{
    // The lock ends with this function, so the caller can go on to send a request that locks the
    // same mutex. A second reply with the same sequence number finds no entry and is ignored.
    QMutexLocker locker(&mutex);
    const auto pending = requests.find(sequence);
    if (pending == requests.end())
        return false;
    value = std::move(pending->second);
    requests.erase(pending);
    return true;
}

} // namespace

// Built on first use, on the thread that first calls this; runOnOwnThread() then brings later work
// to that thread.
UserDeviceManager& UserDeviceManager::instance()
{
    static UserDeviceManager manager;
    return manager;
}

UserDeviceManager::UserDeviceManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<UserDeviceClassroomIds>("std::vector<std::tuple<quint64, quint64, quint64>>");
    qRegisterMetaType<UserDeviceInfoPtr>("UserDeviceInfoPtr");

    // Subscribed before the first requestDevices() below, so its reply finds a handler.
    listen(this, &UserDeviceManager::onUserLoginInfoChangedInform);
    listen(this, &UserDeviceManager::onKickUserDeviceInform);
    listen(this, &UserDeviceManager::onSystemKickUserDeviceInform);
    listen(this, &UserDeviceManager::onUserLoginLogoutInform);
    listen(this, &UserDeviceManager::onLoginDeviceListResponse);
    listen(this, &UserDeviceManager::onClientClassroomStatusChangedInform);
    listen<ForceDeviceLogout::Response>(
        this, [this](std::shared_ptr<ForceDeviceLogout::Response> response) { onForceDeviceLogoutResponse(response); });
    listen<GetDeviceTokenInfo::Response>(this, [this](std::shared_ptr<GetDeviceTokenInfo::Response> response) {
        onGetDeviceTokenInfoResponse(response);
    });

    // First made by the login reply on the engine thread, after the engine's
    // construction, so the facade is reachable here.
    if (ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance()) {
        // Sign-ins and sign-outs may have been missed while the connection was down, so a
        // reconnect fetches the whole list again. Queued, so the work runs on this object's thread
        // and not inside the engine's emission.
        connect(engine, &ZolEngine::CoreEngine::signalBasicReconnected, this, [this]() { requestDevices(); },
                Qt::QueuedConnection);
        connect(engine, &ZolEngine::CoreEngine::signalKickout, this, [this]() { onKickout(); }, Qt::QueuedConnection);
    }

    requestDevices();
}

UserDeviceManager::~UserDeviceManager() = default;

// Runs the work at once when already on the object's thread, otherwise later through its event
// loop. Work must therefore own what it uses: callers capture shared pointers and values, not
// references to their locals.
void UserDeviceManager::runOnOwnThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

quint64 UserDeviceManager::signedInUid()
{
    // The facade keeps the last user's id after a sign-out; the login object
    // knows whether that user is still signed in.
    return ZolEngine::detail::callLiveEngine<quint64>(
        [](ZolEngine::CoreEngine* engine) -> quint64 {
            ZolEngine::LoginObject* const login = engine->loginObject();
            return login && login->isLogined() ? engine->uid() : 0;
        },
        0);
}

// --- the device list ---------------------------------------------------------------

void UserDeviceManager::requestDevices()
{
    runOnOwnThread([]() {
        LoginDeviceList request;
        request.send();
    });
}

std::vector<UserDeviceInfoPtr> UserDeviceManager::deviceList() const
{
    // Copies the pointers under the lock: the caller's list no longer changes, but its records are
    // still the shared ones.
    QMutexLocker locker(&m_mutex);
    return m_deviceList;
}

std::vector<UserDeviceInfoPtr>
UserDeviceManager::findDeviceInfoByClassroomStatus(UserDeviceInfo::ClassroomStatus status) const
{
    std::vector<UserDeviceInfoPtr> found;
    QMutexLocker locker(&m_mutex);
    std::copy_if(m_deviceList.begin(), m_deviceList.end(), std::back_inserter(found),
                 [status](const UserDeviceInfoPtr& device) { return device->classroomStatus == status; });
    return found;
}

UserDeviceInfoPtr UserDeviceManager::findDeviceInfoInMasterClassroom() const
{
    QMutexLocker locker(&m_mutex);
    const auto found = std::find_if(m_deviceList.begin(), m_deviceList.end(), [](const UserDeviceInfoPtr& device) {
        return device->classroomStatus == UserDeviceInfo::MasterInClassroom;
    });
    return found == m_deviceList.end() ? UserDeviceInfoPtr() : *found;
}

std::vector<UserDeviceInfoPtr> UserDeviceManager::findInClassRoomDeviceInfoByClassroomID(quint64 classroomId) const
{
    std::vector<UserDeviceInfoPtr> found;
    QMutexLocker locker(&m_mutex);
    std::copy_if(m_deviceList.begin(), m_deviceList.end(), std::back_inserter(found),
                 [classroomId](const UserDeviceInfoPtr& device) {
                     // The id alone is not enough: a record marked OutClassroom may still hold the
                     // id it was delivered with.
                     return device && device->classroomStatus != UserDeviceInfo::OutClassroom
                            && device->classID == classroomId;
                 });
    return found;
}

QString UserDeviceManager::getDeviceIconPathString(const std::vector<UserDeviceInfoPtr>& devices, bool) const
{
    if (devices.empty())
        return QString();
    bool pc = false;
    bool phone = false;
    bool pad = false;
    for (const UserDeviceInfoPtr& device : devices) {
        if (!device)
            continue;
        switch (iconClassOf(device->clientType)) {
        case IconClass::PC:
            pc = true;
            break;
        case IconClass::Phone:
            phone = true;
            break;
        case IconClass::Pad:
            pad = true;
            break;
        case IconClass::None:
            break;
        }
    }
    // Counts all entries, also null ones and those without an icon class. So types {0} give PC,
    // {0, 9} PC_PC, {1, 2} Phone_Phone and {0, 1} PC_Phone; a single type 31 sets no flag and
    // keeps the starting PC.
    const std::size_t n = devices.size();
    QString word = QStringLiteral("PC");
    if (pc && !phone && !pad)
        word = n > 1 ? QStringLiteral("PC_PC") : QStringLiteral("PC");
    else if (phone && !pc && !pad && n == 1)
        word = QStringLiteral("Phone");
    else if (pad && !pc && !phone && n == 1)
        word = QStringLiteral("Pad");
    else if (pc && (phone || pad))
        word = QStringLiteral("PC_Phone");
    else if (!pc && n > 1)
        word = QStringLiteral("Phone_Phone");
    return QStringLiteral(":/im/images/chat/lessonIcon_%1.svg").arg(word);
}

QString UserDeviceManager::toDevieceDesc(UserDeviceInfoPtr device, bool withSuffix)
{
    if (!device)
        return QStringLiteral("PC");
    QString desc;
    switch (device->clientType) {
    case 0:
    case 7:
    case 9:
    case 10:
    case 11:
        // For the PC types the system decides, not the type: osFlag 6 gives Mac, and a value
        // without a case, such as 3, gives Windows. The other types ignore osFlag.
        switch (device->osFlag) {
        case 6:
            desc = QStringLiteral("Mac");
            break;
        case 5:
            desc = QStringLiteral("Linux");
            break;
        case 8:
            desc = QStringLiteral("Harmony");
            break;
        default:
            desc = QStringLiteral("Windows");
            break;
        }
        break;
    case 1:
        desc = QStringLiteral("iPhone");
        break;
    case 2:
        desc = QStringLiteral("iPad");
        break;
    case 4:
    case 5:
    case 6:
        desc = QStringLiteral("Android");
        break;
    case 8:
        desc = QStringLiteral("Chromebook");
        break;
    case 12:
        desc = QStringLiteral("Harmony-Pad");
        break;
    case 13:
        desc = QStringLiteral("Harmony-Phone");
        break;
    default:
        desc = QStringLiteral("PC");
        break;
    }
    if (withSuffix) {
        const QString lang = ZolSettings::instance(QString())->getUiLang();
        if (lang == QLatin1String("zh") || lang == QLatin1String("zh-tw"))
            desc += QChar(0x7AEF);
    }
    return desc;
}

// Reverses the four bytes, so 0x01000000 from the server becomes type 1. It is its own inverse,
// which is why sendForceLogout() uses it for the way back.
quint32 UserDeviceManager::BLEndianUint32(quint32 value)
{
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) | ((value & 0x00FF0000u) >> 8)
           | ((value & 0xFF000000u) >> 24);
}

QString UserDeviceManager::decodeClientDesc(const std::string& desc) const
{
    return hostNameOf(desc);
}

void UserDeviceManager::generatesFakeNames()
{
    assignFakeNames(m_deviceList);
}

void UserDeviceManager::assignFakeNames(const std::vector<UserDeviceInfoPtr>& devices)
{
    // One pass: the n-th repeat of a name, in list order, gets "(n)".
    QHash<QString, int> repeats;
    repeats.reserve(int(devices.size()));
    for (const UserDeviceInfoPtr& device : devices) {
        if (!device)
            continue;
        const QString name = displayName(*device, device);
        int& counter = repeats[name];
        // Appended, not substituted: a host name may hold "%1".
        setIfDifferent(device->fakeName,
                       counter == 0 ? name : name + QStringLiteral("(%1)").arg(counter, 2, 10, QLatin1Char('0')));
        ++counter;
    }
}

void UserDeviceManager::onLoginDeviceListResponse(std::shared_ptr<LoginDeviceList::Response> response)
{
    warnFault(*response);
    std::vector<UserDeviceInfoPtr> list;
    list.reserve(response->GetDeviceList().size());
    for (const LoginDeviceList::DeviceInfo& entry : response->GetDeviceList()) {
        auto device = std::make_shared<UserDeviceInfo>();
        device->clientType = BLEndianUint32(entry.GetClientType());
        device->cVer = QString::fromStdString(entry.GetClientVersion());
        device->cFlag = QString::fromStdString(entry.GetClientFlag());
        device->cLocalHostName = decodeClientDesc(entry.GetClientDesc());
        device->osFlag = entry.GetOsFlag();
        device->cIP = entry.GetClientIP();
        device->serverTime = entry.GetServerTime();
        device->classroomStatus = static_cast<UserDeviceInfo::ClassroomStatus>(entry.GetClassroomStatus());
        device->classID = entry.GetClassID();
        device->courseID = entry.GetCourseID();
        device->schoolID = entry.GetSchoolID();
        device->clientID = entry.GetClientID();
        device->equipments = entry.GetEquipments();
        list.push_back(std::move(device));
    }
    std::sort(list.begin(), list.end(),
              [](const UserDeviceInfoPtr& a, const UserDeviceInfoPtr& b) { return a->serverTime > b->serverTime; });
    if (list.size() > kMaxDeviceCount) {
        ZOL_ENGINE_WARNING(kLogFile) << "device list of" << list.size() << "clients, keeping the newest"
                                     << kMaxDeviceCount;
        list.resize(kMaxDeviceCount);
    }
    // Nobody else holds the new records yet: named before they are published.
    assignFakeNames(list);
    {
        QMutexLocker locker(&m_mutex);
        m_deviceList = std::move(list);
    }
    emit signalGetDeviceList();
}

namespace {

// The fields that the sign-in and sign-out push and the kick push share.
template <class Push>
UserDeviceInfoPtr recordOf(const Push& push, quint32 clientType)
{
    // clientType must already have its bytes turned round. clientStatus and the classroom fields
    // keep their defaults, so the caller sets the status itself where the push has one.
    auto device = std::make_shared<UserDeviceInfo>();
    device->reason = push.GetReason();
    device->clientType = clientType;
    device->cVer = QString::fromStdString(push.GetClientVersion());
    device->cFlag = QString::fromStdString(push.GetClientFlag());
    device->osFlag = push.GetOsFlag();
    device->cIP = push.GetClientIP();
    device->serverTime = push.GetServerTime();
    device->cLocalHostName = hostNameOf(push.GetClientDesc());
    return device;
}

} // namespace

void UserDeviceManager::onUserLoginLogoutInform(std::shared_ptr<UserLoginLogoutInform> inform)
{
    warnFault(*inform);
    const UserDeviceInfoPtr device = recordOf(*inform, BLEndianUint32(inform->GetClientType()));
    device->clientStatus = inform->GetClientStatus();

    int pos = -1;
    bool kicked = false;
    bool full = false;
    {
        QMutexLocker locker(&m_mutex);
        const auto listed = std::find_if(m_deviceList.begin(), m_deviceList.end(),
                                         [&device](const UserDeviceInfoPtr& d) { return d->cFlag == device->cFlag; });
        if (device->clientStatus == 0) {
            if (listed == m_deviceList.end()) {
                if (m_deviceList.size() >= kMaxDeviceCount) {
                    full = true;
                } else {
                    m_deviceList.insert(m_deviceList.begin(), device);
                    pos = 0;
                }
            }
        } else if (listed != m_deviceList.end()) {
            pos = int(listed - m_deviceList.begin());
            m_deviceList.erase(listed);
        }
        generatesFakeNames();
        kicked = m_hasKickUserDevice;
    }
    if (full)
        ZOL_ENGINE_WARNING(kLogFile) << "device list full at" << kMaxDeviceCount << "clients, sign-in not listed";
    if (!kicked && pos != -1)
        emit signalDeviceUpdate(pos, device);
}

void UserDeviceManager::onClientClassroomStatusChangedInform(std::shared_ptr<ClassroomStatus::Inform> inform)
{
    warnFault(*inform);
    UserDeviceClassroomIds ids;
    {
        QMutexLocker locker(&m_mutex);
        for (const ClassroomStatus::ClientStatus& entry : inform->GetClientStatusList()) {
            const QString flag = QString::fromStdString(entry.GetClientFlag());
            const auto listed = std::find_if(m_deviceList.begin(), m_deviceList.end(),
                                             [&flag](const UserDeviceInfoPtr& d) { return d->cFlag == flag; });
            if (listed == m_deviceList.end())
                continue;
            UserDeviceInfo& device = **listed;
            const auto status = static_cast<UserDeviceInfo::ClassroomStatus>(entry.GetClassroomStatus());
            setIfDifferent(device.classroomStatus, status);
            // Leaving reports the classroom left.
            if (status == UserDeviceInfo::OutClassroom)
                ids.emplace_back(device.schoolID, device.courseID, device.classID);
            else
                ids.emplace_back(entry.GetSchoolID(), entry.GetCourseID(), entry.GetClassID());
            // Overwritten only now, because the ids of a classroom just left are read from the
            // record above. A device leaving class 7 with a new classID of 0 reports 7 and then
            // holds 0.
            setIfDifferent(device.classID, entry.GetClassID());
            setIfDifferent(device.courseID, entry.GetCourseID());
            setIfDifferent(device.schoolID, entry.GetSchoolID());
            setIfDifferent(device.clientID, entry.GetClientID());
        }
    }
    emit signalClassroomStatusChanged(ids);
}

// --- forced logout and token revocation ------------------------------------------------

void UserDeviceManager::forceLogout(UserDeviceInfoPtr device, bool revoke)
{
    if (!device) {
        ZOL_ENGINE_WARNING(kLogFile) << "forceLogout without a device, ignored";
        return;
    }
    // The lambda holds the shared pointer by value, so the record outlives a removal from the list
    // before the work runs.
    runOnOwnThread([this, device, revoke]() { sendForceLogout(device, revoke); });
}

void UserDeviceManager::forceQuitClassroom()
{
    // The search is part of the work, so it sees the list as it is at sending time. Only the first
    // master client found is logged out, and revocation of its push token is not asked for.
    runOnOwnThread([this]() {
        if (const UserDeviceInfoPtr device = findDeviceInfoInMasterClassroom())
            sendForceLogout(device, false);
    });
}

void UserDeviceManager::sendForceLogout(const UserDeviceInfoPtr& device, bool revoke)
{
    // The type goes back to the byte order of the messages, type 1 as 0x01000000, and osFlag is
    // cut to its low 8 bits.
    ForceDeviceLogout request(BLEndianUint32(device->clientType), device->cVer.toStdString(),
                              device->cFlag.toStdString(), quint8(device->osFlag & 0xFFu), device->cIP);
    {
        QMutexLocker locker(&m_mutex);
        // False is stored too: the entry itself tells the reply handler that the logout was asked
        // for here, and its value whether to go on to the token.
        m_forceLogoutRequests[request.getRequest()->GetSequence()] = revoke;
    }
    request.send();
}

void UserDeviceManager::onForceDeviceLogoutResponse(std::shared_ptr<ForceDeviceLogout::Response> response)
{
    warnFault(*response);
    bool revoke = false;
    if (!takePending(m_mutex, m_forceLogoutRequests, response->GetSequence(), revoke))
        return;
    if (revoke && holdsPushToken(BLEndianUint32(response->GetClientType())))
        requestGetDeviceTokenInfo(QString::fromStdString(response->GetClientFlag()));
}

void UserDeviceManager::requestGetDeviceTokenInfo(const QString& clientFlag)
{
    const quint64 uid = ZolEngine::detail::callLiveEngine<quint64>(
        [](ZolEngine::CoreEngine* engine) { return engine->uid(); }, 0);
    if (uid == 0) {
        ZOL_ENGINE_WARNING(kLogFile) << "no signed-in user: push token not revoked";
        return;
    }
    GetDeviceTokenInfo request(uid, 0, 0);
    {
        // Before sending, so that no reply can miss its entry.
        QMutexLocker locker(&m_mutex);
        m_tokenInfoRequests[request.getRequest()->GetSequence()] = clientFlag;
    }
    request.send();
}

void UserDeviceManager::onGetDeviceTokenInfoResponse(std::shared_ptr<GetDeviceTokenInfo::Response> response)
{
    warnFault(*response);
    QString clientFlag;
    if (!takePending(m_mutex, m_tokenInfoRequests, response->GetSequence(), clientFlag))
        return;
    for (const GetDeviceTokenInfo::TokenInfo& entry : response->GetTokenList()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(entry.GetInfo()), &error);
        // An entry whose info is not a JSON object is passed over, like one without a uuid below,
        // so it does not end the search among the rest.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject info = document.object();
        const auto uuid = info.constFind(QStringLiteral("uuid"));
        if (uuid == info.constEnd())
            continue;
        // The token's uuid is compared with the flag of the client logged out. The first match is
        // logged off and ends the search; with no match nothing is sent.
        if (uuid->toVariant().toString() == clientFlag) {
            requestLogoffDeviceToken(entry.GetTokenType(), QString::fromStdString(entry.GetToken()));
            return;
        }
    }
}

void UserDeviceManager::requestLogoffDeviceToken(quint16 tokenType, const QString& token)
{
    LogoffDeviceToken::Token entry;
    entry.tokenType = tokenType;
    entry.token = token.toStdString();
    LogoffDeviceToken request({entry});
    request.send();
}

// --- kicks -----------------------------------------------------------------------------

bool UserDeviceManager::setKickType(KickType type, bool force)
{
    KickType stored = KickNone;
    {
        QMutexLocker locker(&m_mutex);
        stored = m_kickType;
        // The first reason stays: after KickOut, an unforced KickPasswordChanged returns false and
        // KickOut remains. A forced call replaces whatever is stored.
        if (force || stored == KickNone) {
            m_kickType = type;
            // The sign-out: the next session starts without a kicking client.
            if (force && type == KickNone) {
                // With the record gone, onKickUserDeviceInform() accepts a kick again, and with
                // the flag cleared device updates are signalled again.
                m_kickUserDeviceInfo.reset();
                m_hasKickUserDevice = false;
            }
            return true;
        }
    }
    ZOL_ENGINE_INFO(kLogFile) << "already kick: " << int(stored) << int(type);
    return false;
}

UserDeviceManager::KickType UserDeviceManager::getKickType() const
{
    QMutexLocker locker(&m_mutex);
    return m_kickType;
}

UserDeviceInfoPtr UserDeviceManager::getKickUserDeviceInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_kickUserDeviceInfo;
}

void UserDeviceManager::kick(KickType type, void (UserDeviceManager::*emission)())
{
    // The type is stored and the lock released before the signal goes out, so a receiver can read
    // getKickType(). A kick that comes second emits nothing.
    if (setKickType(type, false))
        (this->*emission)();
}

void UserDeviceManager::onKickout()
{
    if (signedInUid() == 0) {
        ZOL_ENGINE_INFO(kLogFile) << "kick notice while signed out, ignored";
        return;
    }
    kick(KickOut, &UserDeviceManager::signalKickout);
}

void UserDeviceManager::onUserLoginInfoChangedInform(std::shared_ptr<UserLoginInfoChangedInform> inform)
{
    warnFault(*inform);
    if (signedInUid() == 0) {
        ZOL_ENGINE_INFO(kLogFile) << "account change while signed out, ignored";
        return;
    }
    switch (inform->GetInfoType()) {
    case 0:
        kick(KickPasswordChanged, &UserDeviceManager::signalPasswordChanged);
        break;
    case 2:
        kick(KickTelephoneChanged, &UserDeviceManager::signalTelephoneChanged);
        break;
    case 1:
        kick(KickEmailChanged, &UserDeviceManager::signalEmailChanged);
        break;
    default:
        break;
    }
}

void UserDeviceManager::onKickUserDeviceInform(std::shared_ptr<KickUserDeviceInform> inform)
{
    warnFault(*inform);
    if (signedInUid() == 0) {
        ZOL_ENGINE_INFO(kLogFile) << "kick while signed out, ignored";
        return;
    }
    const UserDeviceInfoPtr device = recordOf(*inform, BLEndianUint32(inform->GetClientType()));
    bool repeated = false;
    {
        QMutexLocker locker(&m_mutex);
        repeated = bool(m_kickUserDeviceInfo);
        if (!repeated) {
            // Stored before the signal, so a receiver finds the device in getKickUserDeviceInfo().
            m_kickUserDeviceInfo = device;
            m_hasKickUserDevice = true;
        }
    }
    if (repeated) {
        ZOL_ENGINE_WARNING(kLogFile) << "repeat kick out";
        return;
    }
    ZOL_ENGINE_INFO(kLogFile) << "kick reason: " << int(device->reason);
    // Reason 9 also removes the account from the remembered ones. It comes before the signal,
    // because updateLocalAccount() needs the user still signed in and a receiver may sign out.
    if (device->reason == 9)
        updateLocalAccount();
    // When another kind of kick came first, the record is kept but no signal follows.
    if (setKickType(KickUserDevice, false)) {
        ZOL_ENGINE_INFO(kLogFile) << "emit signalKickUserDevice";
        emit signalKickUserDevice();
    }
}

void UserDeviceManager::onSystemKickUserDeviceInform(std::shared_ptr<SystemKickUserDeviceInform> inform)
{
    warnFault(*inform);
    const quint64 uid = signedInUid();
    if (uid == 0) {
        ZOL_ENGINE_INFO(kLogFile) << "system kick while signed out, ignored";
        return;
    }
    if (inform->GetUID() != uid)
        return;
    const quint8 reason = inform->GetReason();
    // A locked account, reason 8, stays among the remembered ones; every other reason removes it,
    // and before the kick is signalled.
    if (reason != 8)
        updateLocalAccount();
    // Reason 8 and the reasons without a branch of their own emit the same signal; getKickType()
    // tells KickAccountLocked from KickSystem.
    if (reason == 8)
        kick(KickAccountLocked, &UserDeviceManager::signalAccountLocked);
    else if (reason == 11)
        kick(KickAccountCancelled, &UserDeviceManager::accountCancellation);
    else
        kick(KickSystem, &UserDeviceManager::signalAccountLocked);
}

void UserDeviceManager::updateLocalAccount()
{
    const quint64 uid = signedInUid();
    if (uid == 0)
        return;
    QVector<UserAccountInfo> accounts;
    // Saving what a failed read returned would wipe every remembered account.
    if (!SettingLocalAccount::readLocalAccount(accounts)) {
        ZOL_ENGINE_WARNING(kLogFile) << "remembered accounts not readable, left as they are";
        return;
    }
    accounts.erase(std::remove_if(accounts.begin(), accounts.end(),
                                  [uid](const UserAccountInfo& account) { return account.uid == uid; }),
                   accounts.end());
    SettingLocalAccount::saveLocalAccount(accounts);
}

QString UserDeviceManager::toKickoutString(UserDeviceInfoPtr device)
{
    if (!device)
        return QString();
    if (device->reason == 9)
        return qtTrId("ID_userdevicemanager_YouHaveLoggedOut");
    if (device->reason == 10)
        return qtTrId("ID_userdevicemanager_MaximumLimitYouHaveLoggedOut");
    const QString time = QDateTime::fromSecsSinceEpoch(device->serverTime).toLocalTime().toString(QStringLiteral("hh:mm"));
    // Each arg() fills the lowest-numbered placeholder left, so the four calls must stay in this
    // order. QHostAddress takes the number with the first octet in the top byte, as cIP holds it.
    return qtTrId("ID_userdevicemanager_YourAccountLoggedInOhter")
        .arg(time)
        .arg(QCoreApplication::applicationName())
        .arg(toDevieceDesc(device, false))
        .arg(QHostAddress(device->cIP).toString());
}
