/*
 * Keeps the state of the access connection: the current server, the start parameters, the latest
 * check-in, address-list and server-name replies, and the speed tests of the servers. Replies
 * arrive through Observers, are stored in Replies and are read back by the getters. A speed test
 * takes its targets from the stored address list, posts a ServerTestRunner to the proxy thread and
 * collects connect times in ServerTests, from which results are computed on request. Callers and
 * the proxy thread meet only in mutex-guarded stores, and a generation number separates one test
 * run from the next.
 */
#include "ServerProxy/AccessClient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <set>
#include <type_traits>

#include "ServerProxy/Configuration.h"
#include "ServerProxy/ServerProxy.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

namespace ZL {

TcpClientBase::~TcpClientBase() = default;

// Returns a copy made under the lock, so the caller's ServerInfo stays whole while another thread
// sets a new server.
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
// The mutex and the reference below are function-local statics, built on first use, so they work
// even when called during the start-up of other statics.
std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}
// A weak reference, so being the registered instance does not keep a client alive.
std::weak_ptr<AccessClient>& instanceRef()
{
    static std::weak_ptr<AccessClient> instance;
    return instance;
}
} // namespace

// The latest reply of each kind, null until one has arrived. A new reply replaces the pointer and
// leaves the old object alone, so a caller still holding the old one can go on reading it.
struct AccessClient::Replies {
    mutable std::mutex mutex;
    std::shared_ptr<CheckIn::Response> checkIn;
    std::shared_ptr<AccessAdressList::Response> accessList;
    std::shared_ptr<AccessServerName::Response> serverName;

    // A callback storing each reply in `slot` while the store is alive.
    template <class T>
    static std::function<void(std::shared_ptr<T>)> keeper(const std::shared_ptr<Replies>& store,
                                                          std::shared_ptr<T> Replies::*slot)
    {
        // The callback holds the store weakly: a strong pointer would let a subscription keep the
        // store alive, and a reply arriving after the store is gone is simply dropped.
        return [weak = std::weak_ptr<Replies>(store), slot](std::shared_ptr<T> reply) {
            if (const auto replies = weak.lock()) {
                std::lock_guard<std::mutex> lock(replies->mutex);
                (*replies).*slot = std::move(reply);
            }
        };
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
        : checkIn(Replies::keeper(replies, &Replies::checkIn), replies),
          accessList(Replies::keeper(replies, &Replies::accessList), replies),
          serverName(Replies::keeper(replies, &Replies::serverName), replies)
    {
    }
};

// The speed tests' state, shared by the client and the rounds running on the
// proxy thread.
struct AccessClient::ServerTests {
    // A server to probe; the id is its IPv4 address as a number, which probe() turns back into a
    // QHostAddress.
    struct Target {
        unsigned int id = 0;
        std::string name;
    };
    // Connect times in ms of the last attempts, -1 for a failed one.
    struct Samples {
        std::string name;
        std::deque<int> attempts;
    };

    mutable std::mutex mutex; // guards samples, running and generation
    std::map<unsigned int, Samples> samples;
    bool running = false;
    // Each start and stop begins a new generation; attempts of an older one
    // are not counted.
    quint64 generation = 0;
    // Becomes null by itself when the runner is destroyed, so the posted tasks can delete through
    // it whether or not a runner still exists.
    QPointer<QObject> runner; // proxy thread only

    // Adds one attempt to a server's window. Results of an earlier run, or for a server not in the
    // current run, are dropped, so a late socket cannot mix old times into new samples.
    void record(quint64 attemptGeneration, unsigned int id, int connectMs)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (attemptGeneration != generation)
            return;
        const auto it = samples.find(id);
        if (it == samples.end())
            return;
        it->second.attempts.push_back(connectMs);
        // Drops the oldest attempts, so the result follows the server's recent behaviour and the
        // queue stays bounded.
        while (it->second.attempts.size() > size_t(AccessClient::kServerTestWindow))
            it->second.attempts.pop_front();
    }

    // Turns the window into a success percentage and a mean delay over the successful attempts.
    // For 30, 41 and -1 the rate is 200 / 3 = 66 and the delay (71 + 1) / 2 = 36. With no attempts
    // yet, only the name is filled in.
    static ServerTester::Result resultOf(const Samples& samples)
    {
        ServerTester::Result result;
        result.name = samples.name;
        if (samples.attempts.empty())
            return result;
        qint64 total = 0;
        int succeeded = 0;
        for (int ms : samples.attempts) {
            if (ms >= 0) {
                total += ms;
                ++succeeded;
            }
        }
        result.rate = int(succeeded * 100 / int(samples.attempts.size()));
        // Adding half the divisor rounds the mean to the nearest millisecond; -1 marks a window
        // without a single success and avoids dividing by zero.
        result.delay = succeeded ? int((total + succeeded / 2) / succeeded) : -1;
        return result;
    }
};

// One start of the speed tests, on the proxy thread: a round of connects
// every kServerTestRoundMs, at most one attempt per server in flight.
class AccessClient::ServerTestRunner final : public QObject {
public:
    ServerTestRunner(std::weak_ptr<ServerTests> tests, quint64 generation,
                     std::vector<ServerTests::Target> targets, quint16 port)
        : m_tests(std::move(tests)), m_generation(generation), m_targets(std::move(targets)), m_port(port)
    {
        m_round.setInterval(AccessClient::kServerTestRoundMs);
        QObject::connect(&m_round, &QTimer::timeout, this, [this]() { runRound(); });
    }

    void start()
    {
        m_round.start();
        // The timer first fires after a full interval, so the first round is run by hand.
        runRound();
    }

private:
    void runRound()
    {
        for (const ServerTests::Target& target : m_targets) {
            if (m_inFlight.count(target.id) == 0)
                probe(target.id);
        }
    }

    // Starts one timed connect. It ends in whichever comes first of connection, socket error or
    // timeout, and all three go through finish.
    void probe(unsigned int id)
    {
        m_inFlight.insert(id);
        auto* socket = new QTcpSocket(this);
        // Bypasses any application proxy, so the time measured is that of a direct connection to
        // the server.
        socket->setProxy(QNetworkProxy::NoProxy);
        auto clock = std::make_shared<QElapsedTimer>();
        // Shared by the copies of finish held by the three handlers, so that just the first
        // outcome is recorded, even if closing the socket sets off another signal.
        auto done = std::make_shared<bool>(false);
        const auto finish = [this, socket, id, clock, done](bool connected) {
            if (*done)
                return;
            *done = true;
            const int ms = connected ? int(clock->elapsed()) : -1;
            m_inFlight.erase(id);
            socket->abort();
            // finish may be running inside one of the socket's own signals, where deleting it
            // directly would be unsafe.
            socket->deleteLater();
            if (const auto tests = m_tests.lock())
                tests->record(m_generation, id, ms);
        };
        QObject::connect(socket, &QTcpSocket::connected, socket, [finish]() { finish(true); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish]() { finish(false); });
        // The socket is the timer's context object, so the timeout is cancelled once the socket is
        // destroyed.
        QTimer::singleShot(AccessClient::kServerTestAttemptMs, socket, [finish]() { finish(false); });
        clock->start();
        socket->connectToHost(QHostAddress(quint32(id)), m_port);
    }

    std::weak_ptr<ServerTests> m_tests;
    const quint64 m_generation;
    const std::vector<ServerTests::Target> m_targets;
    const quint16 m_port;
    QTimer m_round; // made on the proxy thread, like the runner
    // Servers with an attempt still open; runRound() skips them until finish removes the id.
    std::set<unsigned int> m_inFlight;
};

namespace {

// Reads the port setting in whichever type it is stored. Values outside 1 to 65535, text that is
// not a number and other types all end in the default port: "70000" parses but fails the range
// check.
quint16 serverTestPort()
{
    const zol::serverproxy::ConfigValue value =
        Configuration::instance().read("ServerTestPort", qint64(AccessClient::kDefaultServerTestPort));
    qint64 port = 0;
    std::visit(
        [&port](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, qint64>)
                port = v;
            else if constexpr (std::is_same_v<V, quint64>)
                port = v > 65535 ? 0 : qint64(v);
            else if constexpr (std::is_same_v<V, std::string>)
                port = QString::fromStdString(v).toLongLong();
        },
        value);
    return port > 0 && port <= 65535 ? quint16(port) : quint16(AccessClient::kDefaultServerTestPort);
}

} // namespace

// The observers are built from m_replies, so the class must declare m_replies first: members are
// initialised in declaration order, whatever the order of this list.
AccessClient::AccessClient()
    : m_replies(std::make_shared<Replies>()), m_observers(std::make_unique<Observers>(m_replies)),
      m_serverTests(std::make_shared<ServerTests>())
{
}

AccessClient::~AccessClient()
{
    // The runner is deleted later on the proxy thread; the posted task owns a share of the test
    // state, so it does not need this client any more.
    stopTestServers();
    m_observers.reset();
    m_replies.reset();
}

// Begins a new run over the listed servers plus the current one, discarding earlier samples.
// Calling it during a run replaces that run.
void AccessClient::startTestServers()
{
    std::vector<ServerTests::Target> targets;
    if (const auto list = getAccessListResponse()) {
        for (const AccessAdressList::ServiceGroup& group : list->GetServiceGroupList())
            targets.push_back({group.GetId(), group.GetName()});
    }
    const ServerInfo current = getServerAddress();
    const unsigned int currentId = current.address.toUInt();
    const bool listed = std::any_of(targets.begin(), targets.end(),
                                    [currentId](const ServerTests::Target& t) { return t.id == currentId; });
    // The current server may be missing from the list, or no list may have arrived yet; address 0
    // means there is no current server to add.
    if (currentId != 0 && !listed)
        targets.push_back({currentId, current.name});
    const quint16 port = serverTestPort();

    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_serverTests->mutex);
        m_serverTests->samples.clear();
        // Creating the entries now lets record() accept these ids and lets results show every
        // target by name before its first attempt ends.
        for (const ServerTests::Target& target : targets)
            m_serverTests->samples[target.id].name = target.name;
        m_serverTests->running = true;
        generation = ++m_serverTests->generation;
    }
    zol::serverproxy::ServerProxy::instance().post([tests = m_serverTests, generation, targets, port]() {
        // The old runner goes first, here on the proxy thread where its timer and sockets live.
        delete tests->runner.data();
        {
            std::lock_guard<std::mutex> lock(tests->mutex);
            // A later start or stop may have overtaken this task. After two quick starts, the
            // first task finds generation 2 instead of its own 1 and leaves the runner to the
            // second.
            if (tests->generation != generation)
                return;
        }
        auto* runner = new ServerTestRunner(tests, generation, targets, port);
        // A runner still alive when the proxy thread ends goes with it.
        QObject::connect(QThread::currentThread(), &QThread::finished, runner, &QObject::deleteLater);
        tests->runner = runner;
        runner->start();
    });
}

// Ends the run but keeps the samples, so the last results remain readable. The new generation
// shuts out attempts that finish before the runner is deleted.
void AccessClient::stopTestServers()
{
    {
        std::lock_guard<std::mutex> lock(m_serverTests->mutex);
        if (!m_serverTests->running)
            return;
        m_serverTests->running = false;
        ++m_serverTests->generation;
    }
    zol::serverproxy::ServerProxy::instance().post([tests = m_serverTests]() { delete tests->runner.data(); });
}

bool AccessClient::isTestingServers() const
{
    std::lock_guard<std::mutex> lock(m_serverTests->mutex);
    return m_serverTests->running;
}

std::map<unsigned int, ServerTester::Result> AccessClient::getServerTestResult() const
{
    std::map<unsigned int, ServerTester::Result> results;
    std::lock_guard<std::mutex> lock(m_serverTests->mutex);
    for (const auto& entry : m_serverTests->samples)
        results.emplace(entry.first, ServerTests::resultOf(entry.second));
    return results;
}

ServerTester::Result AccessClient::getCurrentServerTestResult() const
{
    // Read before taking the tests' lock, so the server mutex and the tests' mutex are not held
    // together.
    const ServerInfo current = getServerAddress();
    {
        std::lock_guard<std::mutex> lock(m_serverTests->mutex);
        const auto it = m_serverTests->samples.find(current.address.toUInt());
        if (it != m_serverTests->samples.end())
            return ServerTests::resultOf(it->second);
    }
    ServerTester::Result result;
    result.name = current.name;
    return result;
}

// Gives null when no client has been started or the last one started is gone.
std::shared_ptr<AccessClient> AccessClient::getInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    return instanceRef().lock();
}

// Only the first call counts; later ones leave the stored parameters unchanged.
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
    // The client must be owned by a shared_ptr, or this stores an empty reference. A second client
    // that starts takes the first one's place.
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

// Prefers the name from the server's own reply and falls back to the one in the current address
// entry while that reply is absent or empty.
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
