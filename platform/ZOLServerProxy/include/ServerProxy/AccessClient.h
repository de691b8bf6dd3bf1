#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServerProxy/IPAddress.h"
#include "ServerProxy/messages/Access.h"
#include "ServerProxy/messages/Upgrade.h"
#include "zolserverproxy_export.h"

namespace ZL {

// One access server: its address and its name.
struct ServerInfo {
    IPAddress address;
    std::string name;
};

class ZOLSERVERPROXY_EXPORT TcpClientBase {
public:
    virtual ~TcpClientBase();
    ServerInfo getServerAddress() const;

protected:
    void setCurrentServer(const ServerInfo& server);

private:
    mutable std::mutex m_serverMutex;
    ServerInfo m_server;
};

// The connection to the access servers. The peer is in-process: replies and
// pushes arrive through ServerProxy::deliver(); the client keeps the last
// check-in, access-list and server-name replies it has seen.
class ZOLSERVERPROXY_EXPORT AccessClient : public TcpClientBase, public std::enable_shared_from_this<AccessClient> {
public:
    AccessClient();
    ~AccessClient() override;
    AccessClient(const AccessClient&) = delete;
    AccessClient& operator=(const AccessClient&) = delete;

    // The started client of the process, empty before start() or once it is gone.
    static std::shared_ptr<AccessClient> getInstance();

    // Starts the session with the client's version, machine id and extra
    // information (JSON text). A second call changes nothing.
    void start(const std::string& version, const std::string& machineId, const std::string& extra);
    bool isStarted() const;
    std::string startVersion() const;
    std::string startMachineId() const;
    std::string startExtra() const;

    // The name of the access server in use: the last server-name reply, else
    // the name of the server set with setServerAddress().
    std::string getServerName() const;
    void setServerAddress(const ServerInfo& server);

    std::shared_ptr<CheckIn::Response> getCheckinResponse() const;
    std::shared_ptr<AccessAdressList::Response> getAccessListResponse() const;
    std::shared_ptr<AccessServerName::Response> getServerNameResponse() const;

    // Moves the session to another access server; the reasons are kept in order.
    void switchServer(const std::string& reason);
    std::vector<std::string> switchReasons() const;

private:
    struct Replies;
    struct Observers;

    mutable std::mutex m_mutex;
    bool m_started = false;
    std::string m_version;
    std::string m_machineId;
    std::string m_extra;
    std::vector<std::string> m_switchReasons;
    // Shared with the subscriptions, so that a delivery still running on the
    // proxy thread never touches a destroyed client.
    std::shared_ptr<Replies> m_replies;
    std::unique_ptr<Observers> m_observers;
};

} // namespace ZL
