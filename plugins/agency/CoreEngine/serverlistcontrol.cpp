/*
 * Keeps the list of access servers and the server in use, and passes speed test results on as
 * signals. Replies of the access client arrive through listeners, are copied into Qt types under a
 * lock and are then announced. Changing the server and starting or stopping the tests are moved to
 * the object's own thread, while the two getters return copies and can be called from other
 * threads. During a speed test a timer polls the client for its results.
 */
#include "serverlistcontrol.h"

#include <functional>

#include <QMetaObject>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QThread>
#include <QTimerEvent>
#include <QWriteLocker>

#include "EngineLog.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/serverlistcontrol";

} // namespace

// Order and equality both go by id alone, so two entries with one id are equal even if their names
// differ.
bool operator<(const ServiceGroupInfo& left, const ServiceGroupInfo& right)
{
    return left.id < right.id;
}

bool operator==(const ServiceGroupInfo& left, const ServiceGroupInfo& right)
{
    return left.id == right.id;
}

ServerListControl::ServerListControl(QObject* parent)
    : QObject(parent), m_serverListLock(new QReadWriteLock(QReadWriteLock::NonRecursive))
{
    // Signals with these argument types can be delivered across threads only if the types are
    // registered, under the names used in the signal signatures.
    qRegisterMetaType<MediaServerInfo>("ZolEngine::MediaServerInfo");
    qRegisterMetaType<QVector<ServiceGroupInfo>>("QVector<ZolEngine::ServiceGroupInfo>");
    qRegisterMetaType<ServerSpeedInfo>("ZolEngine::ServerSpeedInfo");

    listen(this, &ServerListControl::setAccessList);
    listen(this, &ServerListControl::onGetAccessServerName);

    // The replies that the client already holds are fetched after the listeners are set up, so
    // that a reply arriving in between is not missed.
    if (const auto client = ZL::AccessClient::getInstance()) {
        if (const auto list = client->getAccessListResponse())
            setAccessList(list);
        if (client->getServerNameResponse())
            takeCurrentServerFromClient();
    }
}

ServerListControl::~ServerListControl()
{
    delete m_serverListLock;
}

QVector<ServiceGroupInfo> ServerListControl::serverList() const
{
    QReadLocker locker(m_serverListLock);
    return m_serverList;
}

ServiceGroupInfo ServerListControl::getCurrentServer() const
{
    QMutexLocker locker(&m_currentServerLock);
    return m_currentServer;
}

void ServerListControl::setCurrentServer(const ServiceGroupInfo& server)
{
    runOnOwnThread([this, server]() {
        ZOL_ENGINE_INFO(kLogFile) << server.name;
        {
            QMutexLocker locker(&m_currentServerLock);
            // The same id means no change, even under another name, and the client is not told
            // again.
            if (server.id == m_currentServer.id)
                return;
            m_currentServer = server;
        }
        // The lock is already released when the client is called. The id doubles as the server's
        // address, and takeCurrentServerFromClient converts it back the same way.
        if (const auto client = ZL::AccessClient::getInstance())
            client->setServerAddress(ZL::ServerInfo{IPAddress(server.id), server.name.toStdString()});
    });
}

void ServerListControl::startSpeedTest()
{
    runOnOwnThread([this]() {
        ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::ServerListControl::startSpeedTest";
        if (const auto client = ZL::AccessClient::getInstance())
            client->startTestServers();
        // A second start replaces the running timer, so there is never more than one; an id of 0
        // means that none runs.
        if (m_timerId != 0)
            killTimer(m_timerId);
        m_timerId = startTimer(kSpeedPollMs, Qt::CoarseTimer);
    });
}

void ServerListControl::stopSpeedTest()
{
    runOnOwnThread([this]() {
        if (const auto client = ZL::AccessClient::getInstance())
            client->stopTestServers();
        if (m_timerId != 0)
            killTimer(m_timerId);
        m_timerId = 0;
    });
}

void ServerListControl::timerEvent(QTimerEvent* event)
{
    if (m_timerId == 0 || event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    const auto client = ZL::AccessClient::getInstance();
    if (!client)
        return;
    // Each tick emits one signal for every server in the result, whether or not its values changed
    // since the last one.
    for (const auto& entry : client->getServerTestResult()) {
        ServerSpeedInfo info;
        info.id = entry.first;
        info.name = QString::fromStdString(entry.second.name);
        info.rate = entry.second.rate;
        info.delay = entry.second.delay;
        emit signalServerSpeedChanged(info);
    }
}

void ServerListControl::setAccessList(std::shared_ptr<AccessAdressList::Response> response)
{
    const unsigned int code = response->GetResponseCode();
    ZOL_ENGINE_INFO(kLogFile) << "response code:" << code;
    // A failed reply keeps the old list. A successful one replaces it entirely, even with an empty
    // list.
    if (code != 0) {
        ZOL_ENGINE_WARNING(kLogFile) << "response fault: " << code;
        return;
    }
    QVector<ServiceGroupInfo> list;
    for (const AccessAdressList::ServiceGroup& group : response->GetServiceGroupList()) {
        ServiceGroupInfo info;
        info.id = group.GetId();
        info.name = QString::fromStdString(group.GetName());
        list.append(info);
    }
    setServerList(list);
}

void ServerListControl::onGetAccessServerName(std::shared_ptr<AccessServerName::Response> response)
{
    ZOL_ENGINE_INFO(kLogFile) << "GetAccessServerNameResponse received:"
                              << QString::fromStdString(response->GetServerName());
    takeCurrentServerFromClient();
}

void ServerListControl::setServerList(const QVector<ServiceGroupInfo>& list)
{
    {
        // The write lock ends before the signal, because a directly connected slot that calls
        // serverList() would otherwise block on it.
        QWriteLocker locker(m_serverListLock);
        m_serverList = list;
    }
    emit signalServerListChanged(list, true);
    ZOL_ENGINE_INFO(kLogFile) << "Emited ServerList";
}

// The server in use is the one the access client is connected to; the name in
// a server-name reply is only logged.
void ServerListControl::takeCurrentServerFromClient()
{
    const auto client = ZL::AccessClient::getInstance();
    if (!client)
        return;
    const ZL::ServerInfo address = client->getServerAddress();
    ServiceGroupInfo current;
    {
        QMutexLocker locker(&m_currentServerLock);
        m_currentServer.id = address.address.toUInt();
        m_currentServer.name = QString::fromStdString(address.name);
        // The copy is taken under the lock and emitted after it, so that slots can call
        // getCurrentServer().
        current = m_currentServer;
    }
    emit signalCurrentServerChanged(current);
}

// Timers and the access client's tests belong to the object's thread; a call
// from another thread is queued there, in call order.
void ServerListControl::runOnOwnThread(std::function<void()> work)
{
    // On the object's own thread the work is done when the call returns; from another thread the
    // call returns before the work has run.
    if (thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

} // namespace ZolEngine
