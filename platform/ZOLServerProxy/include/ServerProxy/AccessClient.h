#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServerProxy/IPAddress.h"
#include "ServerProxy/messages/Access.h"
#include "ServerProxy/messages/Upgrade.h"
#include "zolserverproxy_export.h"

namespace ServerTester {

// One access server's speed-test result over its last attempts: the share of
// connects that succeeded, in per cent (-1 before the first attempt ended),
// and their mean connect time in ms (-1 while none succeeded).
struct Result {
    int rate = -1;
    int delay = -1;
    std::string name;
};

} // namespace ServerTester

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

    // Speed tests of the access servers: every server of the last access-list
    // reply, and the server in use, gets one TCP connect a round to its
    // address on the test port (setting "ServerTestPort"), on the proxy
    // thread. A start begins afresh; results stay readable after a stop.
    static constexpr int kDefaultServerTestPort = 443;
    static constexpr int kServerTestRoundMs = 1000;
    static constexpr int kServerTestAttemptMs = 3000;
    static constexpr int kServerTestWindow = 10; // attempts a result is made of
    void startTestServers();
    void stopTestServers();
    bool isTestingServers() const;
    // By server id (the IPv4 address as a number), in ascending order.
    std::map<unsigned int, ServerTester::Result> getServerTestResult() const;
    // The result of the server in use; a default result when it was not tested.
    ServerTester::Result getCurrentServerTestResult() const;

    // Moves the session to another access server; the reasons are kept in order.
    void switchServer(const std::string& reason);
    std::vector<std::string> switchReasons() const;

private:
    struct Replies;
    struct Observers;
    struct ServerTests;
    class ServerTestRunner;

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
    // Shared with the test rounds on the proxy thread.
    std::shared_ptr<ServerTests> m_serverTests;
};

} // namespace ZL
