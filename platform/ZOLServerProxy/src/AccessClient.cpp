#include "ServerProxy/AccessClient.h"

#include "ServerProxyQt/detail/ListenerSupport.h"

namespace ZL {

TcpClientBase::~TcpClientBase() = default;

ServerInfo TcpClientBase::getServerAddress() const
{
    std::lock_guard<std::mutex> lock(m_serverMutex);
    return m_server;
}

void TcpClientBase::setCurrentServer(const ServerInfo& server)
{
    std::lock_guard<std::mutex> lock(m_serverMutex);
    m_server = server;
}

namespace {
std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::weak_ptr<AccessClient>& instanceRef()
{
    static std::weak_ptr<AccessClient> instance;
    return instance;
}
} // namespace

struct AccessClient::Replies {
    mutable std::mutex mutex;
    std::shared_ptr<CheckIn::Response> checkIn;
    std::shared_ptr<AccessAdressList::Response> accessList;
    std::shared_ptr<AccessServerName::Response> serverName;

    template <class T>
    static void keep(const std::weak_ptr<Replies>& weak, std::shared_ptr<T> Replies::*slot, std::shared_ptr<T> reply)
    {
        if (const auto replies = weak.lock()) {
            std::lock_guard<std::mutex> lock(replies->mutex);
            (*replies).*slot = std::move(reply);
        }
    }
    template <class T>
    std::shared_ptr<T> get(std::shared_ptr<T> Replies::*slot) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*slot;
    }
};

// The client's own subscriptions to the replies it keeps; they deliver on
// the proxy thread while the replies' store is alive.
struct AccessClient::Observers {
    Listener<CheckIn::Response, void> checkIn;
    Listener<AccessAdressList::Response, void> accessList;
    Listener<AccessServerName::Response, void> serverName;

    explicit Observers(const std::shared_ptr<Replies>& replies)
        : checkIn([w = std::weak_ptr<Replies>(replies)](std::shared_ptr<CheckIn::Response> r) {
            Replies::keep(w, &Replies::checkIn, std::move(r));
        }, replies)
        , accessList([w = std::weak_ptr<Replies>(replies)](std::shared_ptr<AccessAdressList::Response> r) {
            Replies::keep(w, &Replies::accessList, std::move(r));
        }, replies)
        , serverName([w = std::weak_ptr<Replies>(replies)](std::shared_ptr<AccessServerName::Response> r) {
            Replies::keep(w, &Replies::serverName, std::move(r));
        }, replies)
    {
    }
};

AccessClient::AccessClient()
    : m_replies(std::make_shared<Replies>()), m_observers(std::make_unique<Observers>(m_replies))
{
}

AccessClient::~AccessClient()
{
    m_observers.reset();
    m_replies.reset();
}

std::shared_ptr<AccessClient> AccessClient::getInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    return instanceRef().lock();
}

void AccessClient::start(const std::string& version, const std::string& machineId, const std::string& extra)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
        m_version = version;
        m_machineId = machineId;
        m_extra = extra;
    }
    std::lock_guard<std::mutex> lock(instanceMutex());
    instanceRef() = weak_from_this();
}

bool AccessClient::isStarted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

std::string AccessClient::startVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

std::string AccessClient::startMachineId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_machineId;
}

std::string AccessClient::startExtra() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extra;
}

std::string AccessClient::getServerName() const
{
    const auto reply = m_replies->get(&Replies::serverName);
    if (reply && !reply->GetServerName().empty())
        return reply->GetServerName();
    return getServerAddress().name;
}

void AccessClient::setServerAddress(const ServerInfo& server)
{
    setCurrentServer(server);
}

std::shared_ptr<CheckIn::Response> AccessClient::getCheckinResponse() const
{
    return m_replies->get(&Replies::checkIn);
}

std::shared_ptr<AccessAdressList::Response> AccessClient::getAccessListResponse() const
{
    return m_replies->get(&Replies::accessList);
}

std::shared_ptr<AccessServerName::Response> AccessClient::getServerNameResponse() const
{
    return m_replies->get(&Replies::serverName);
}

void AccessClient::switchServer(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switchReasons.push_back(reason);
}

std::vector<std::string> AccessClient::switchReasons() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_switchReasons;
}

} // namespace ZL
