#pragma once

#include <functional>
#include <memory>

#include <QMutex>
#include <QObject>
#include <QVector>

#include "CoreEngineRecords.h"
#include "ServerProxy/messages/Access.h"
#include "zolcoreengine_export.h"

class QReadWriteLock;
class QTimerEvent;

namespace ZolEngine {

// Access servers compare by id only.
ZOLCOREENGINE_EXPORT bool operator<(const ServiceGroupInfo& left, const ServiceGroupInfo& right);
ZOLCOREENGINE_EXPORT bool operator==(const ServiceGroupInfo& left, const ServiceGroupInfo& right);

// The access servers the connection may use. A child of the engine, living
// on the engine thread; its reply handlers and its poll run there. The
// operations may be called from any thread: those that change the state run
// on the object's thread.
class ZOLCOREENGINE_EXPORT ServerListControl : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSpeedPollMs = 500;

    explicit ServerListControl(QObject* parent = nullptr);
    ~ServerListControl() override;

    QVector<ServiceGroupInfo> serverList() const;
    ServiceGroupInfo getCurrentServer() const;
    // Makes another server the one to use; the next server-name reply
    // announces it.
    void setCurrentServer(const ServiceGroupInfo& server);

    // The access client's speed tests, polled every kSpeedPollMs.
    void startSpeedTest();
    void stopSpeedTest();

signals:
    void signalServerListChanged(QVector<ZolEngine::ServiceGroupInfo> serverlist, bool supportAuto);
    void signalCurrentServerChanged(ZolEngine::ServiceGroupInfo accessServer);
    void signalServerSpeedChanged(ZolEngine::ServerSpeedInfo speedInfo);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void setAccessList(std::shared_ptr<AccessAdressList::Response> response);
    void onGetAccessServerName(std::shared_ptr<AccessServerName::Response> response);
    void setServerList(const QVector<ServiceGroupInfo>& list);
    void takeCurrentServerFromClient();
    void runOnOwnThread(std::function<void()> work);

    QVector<ServiceGroupInfo> m_serverList;
    QReadWriteLock* m_serverListLock = nullptr; // guards m_serverList
    ServiceGroupInfo m_currentServer;
    mutable QMutex m_currentServerLock; // guards m_currentServer
    int m_timerId = 0;
};

} // namespace ZolEngine
