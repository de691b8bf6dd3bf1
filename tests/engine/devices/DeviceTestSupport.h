#pragma once

// The device manager of the real engine: a user signed in through an
// injected login reply, so that the manager is made on the engine thread;
// pushes and replies injected through the server proxy; the manager's
// signals relayed to the test thread.

#include <QCoreApplication>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

#include "LoginTestSupport.h"
#include "userdevicemanager.h"

namespace devicetest {

using logintest::SentRequest;
using logintest::ServerProxy;

inline constexpr char kManagerFile[] = "plugins/agency/CoreEngine/userdevicemanager";

// What the server proxy hands over: client types with their bytes reversed.
inline quint32 wireType(quint32 clientType)
{
    return ((clientType & 0xFFu) << 24) | ((clientType & 0xFF00u) << 8) | ((clientType >> 8) & 0xFF00u)
           | (clientType >> 24);
}

inline std::string hostDesc(const char* host)
{
    return std::string(R"({"localHostName":")") + host + "\"}";
}

// Everything injected so far has been handled on the engine thread, and what
// the manager emitted meanwhile has reached the test thread's receivers.
inline bool drain(QObject* engine)
{
    if (!logintest::syncEngine(engine))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

// Signs `uid` in through the account entry point and its login reply.
inline bool signIn(ZolEngine::CoreEngine* engine, quint64 uid)
{
    ZolEngine::LoginObject* const login = engine->loginObject();
    login->onUserLogin(86, QStringLiteral("13800138000"), QStringLiteral("pw-device-tests"), 1);
    if (!logintest::syncEngine(engine) || !logintest::deliverLoginReply(0, uid) || !logintest::syncEngine(engine))
        return false;
    logintest::stopLoginTimer(login);
    return login->isLogined() && engine->uid() == uid;
}

template <class Message>
bool deliver(const Message& message, unsigned int sequence = 0)
{
    return ServerProxy::instance().deliver(message, sequence);
}

// Delivers `message` while the engine thread is held, so that the queued call
// of every subscriber there is waiting, in subscription order, before any of
// them runs (and before anything they emit is queued behind them).
template <class Message>
bool deliverHeld(QObject* engine, const Message& message)
{
    // Shared: the engine thread may still be inside acquire() when this returns.
    const auto entered = std::make_shared<QSemaphore>();
    const auto released = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        engine,
        [entered, released] {
            entered->release();
            released->acquire();
        },
        Qt::QueuedConnection);
    entered->acquire();
    const bool ok = deliver(message) && ServerProxy::instance().flush();
    released->release();
    return ok;
}

inline UserLoginLogoutInform loginLogoutPush(quint32 status, const std::string& flag, quint32 clientType = 1,
                                             quint32 serverTime = 1000)
{
    UserLoginLogoutInform push;
    push.clientStatus = status;
    push.reason = 1;
    push.clientType = wireType(clientType);
    push.cVer = "2.0";
    push.cFlag = flag;
    push.osFlag = 4;
    push.cIP = 0xC0A80001u;
    push.serverTime = serverTime;
    return push;
}

inline LoginDeviceList::DeviceInfo listEntry(const std::string& flag, quint32 clientType, quint32 serverTime,
                                             const std::string& desc = std::string(), quint8 os = 3)
{
    LoginDeviceList::DeviceInfo entry;
    entry.clientType = wireType(clientType);
    entry.cVer = "1.0";
    entry.cFlag = flag;
    entry.clientDesc = desc;
    entry.osFlag = os;
    entry.cIP = 0x0A000001u;
    entry.serverTime = serverTime;
    return entry;
}

inline bool deliverList(const std::vector<LoginDeviceList::DeviceInfo>& entries, unsigned int code = 0)
{
    LoginDeviceList::Response reply;
    reply.SetResponseCode(code);
    reply.devices = entries;
    return deliver(reply);
}

inline QStringList flagsOf(const std::vector<UserDeviceInfoPtr>& devices)
{
    QStringList flags;
    for (const UserDeviceInfoPtr& device : devices)
        flags << (device ? device->cFlag : QStringLiteral("<null>"));
    return flags;
}

// The manager's signals as received on the thread this object lives on (the
// test thread), each as one line, with the arguments kept apart.
class SignalRelay : public QObject
{
    Q_OBJECT

public:
    explicit SignalRelay(UserDeviceManager* manager)
    {
        using M = UserDeviceManager;
        auto line = [this](const char* name) { return [this, name]() { m_lines << QLatin1String(name); }; };
        connect(manager, &M::signalPasswordChanged, this, line("signalPasswordChanged"));
        connect(manager, &M::signalKickUserDevice, this, line("signalKickUserDevice"));
        connect(manager, &M::signalGetDeviceList, this, line("signalGetDeviceList"));
        connect(manager, &M::accountCancellation, this, line("accountCancellation"));
        connect(manager, &M::signalTelephoneChanged, this, line("signalTelephoneChanged"));
        connect(manager, &M::signalEmailChanged, this, line("signalEmailChanged"));
        connect(manager, &M::signalKickout, this, line("signalKickout"));
        connect(manager, &M::signalAccountLocked, this, line("signalAccountLocked"));
        connect(manager, &M::signalDeviceUpdate, this, [this](int pos, UserDeviceInfoPtr device) {
            m_lines << QStringLiteral("signalDeviceUpdate %1").arg(pos);
            updates.push_back(device);
        });
        connect(manager, &M::signalClassroomStatusChanged, this, [this](UserDeviceClassroomIds ids) {
            m_lines << QStringLiteral("signalClassroomStatusChanged");
            classroomIds.push_back(ids);
        });
    }

    QStringList lines() const { return m_lines; }
    void clear()
    {
        m_lines.clear();
        updates.clear();
        classroomIds.clear();
    }

    std::vector<UserDeviceInfoPtr> updates;
    std::vector<UserDeviceClassroomIds> classroomIds;

private:
    QStringList m_lines;
};

} // namespace devicetest
