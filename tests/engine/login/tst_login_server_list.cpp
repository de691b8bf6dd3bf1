// The access-server list, the server in use and the speed tests, through the
// engine's login object; the tests measure loopback servers for real.

#include <QtTest>

#include <QAbstractEventDispatcher>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <random>

#include "EngineTestMain.h"
#include "LoginTestSupport.h"
#include "ZolSettings.h"
#include "serverlistcontrol.h"

using namespace logintest;
using ZolEngine::ServerListControl;
using ZolEngine::ServerSpeedInfo;
using ZolEngine::ServiceGroupInfo;

namespace {

// A server's id is its IPv4 address as a number. kUp is the smaller of the two, which the order
// check in speedTestFromAnotherThread() relies on.
constexpr quint32 kUp = 0x7F000001;   // 127.0.0.1, listening
constexpr quint32 kDown = 0x7F000003; // 127.0.0.3, nothing listens there

// Builds a result from the three values that levels and ranking depend on. The name keeps its
// default.
ServerSpeedInfo speed(uint id, int rate, int delay)
{
    ServerSpeedInfo info;
    info.id = id;
    info.rate = rate;
    info.delay = delay;
    return info;
}

AccessAdressList::ServiceGroup group(quint32 id, const char* name)
{
    AccessAdressList::ServiceGroup g;
    g.id = id;
    g.name = name;
    return g;
}

} // namespace

// The signals are recorded by lambdas that run on the emitting thread, while the test functions
// read the records from the test thread, so both sides go through m_mutex. The engine and its
// server list are shared by all functions, and init() empties only the records, not the engine's
// state.
class TestLoginServerList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void levels_data();
    void levels();
    void ranking();
    void accessListReplies();
    void selectingAServer();
    void speedTestFromAnotherThread();

private:
    // The poll timers of the server list, asked on its own thread.
    int pollTimers();
    QStringList lines();

    ZolEngine::CoreEngine* m_engine = nullptr;
    ZolEngine::LoginObject* m_login = nullptr;
    ServerListControl* m_servers = nullptr;
    QMutex m_mutex; // guards m_lines and m_speeds
    QStringList m_lines;
    QList<ServerSpeedInfo> m_speeds;
    // Filled together with m_speeds, one entry for each, and likewise touched only with m_mutex
    // held.
    QList<QThread*> m_speedThreads;
};

void TestLoginServerList::initTestCase()
{
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    m_servers = m_engine->findChild<ServerListControl*>();
    QVERIFY(m_servers);
    // Qt can queue a signal to another thread only if its argument types are registered with the
    // meta-type system, so an unregistered type would lose the signal at run time.
    QVERIFY(QMetaType::type("ZolEngine::ServerSpeedInfo") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QVector<ZolEngine::ServiceGroupInfo>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("ZolEngine::MediaServerInfo") != QMetaType::UnknownType);

    // Without a context object: recorded on the emitting thread.
    connect(m_login, &ZolEngine::LoginObject::signalServerListOK,
            [this](const QVector<ServiceGroupInfo>& list, bool supportAuto) {
                // The text is put together before the lock is taken. Ids are printed in
                // hexadecimal without padding, so 0x0A000002 reads "a000002", and a true
                // supportAuto reads 1.
                QStringList ids;
                for (const ServiceGroupInfo& s : list)
                    ids << QStringLiteral("%1=%2").arg(s.id, 0, 16).arg(s.name);
                QMutexLocker locker(&m_mutex);
                m_lines << QStringLiteral("list [%1] %2").arg(ids.join(',')).arg(supportAuto);
            });
    connect(m_login, &ZolEngine::LoginObject::signalServerSelected, [this](const ServiceGroupInfo& s) {
        QMutexLocker locker(&m_mutex);
        m_lines << QStringLiteral("selected %1=%2").arg(s.id, 0, 16).arg(s.name);
    });
    connect(m_login, &ZolEngine::LoginObject::signalServerSpeedChanged, [this](const ServerSpeedInfo& info) {
        QMutexLocker locker(&m_mutex);
        m_speeds << info;
        m_speedThreads << QThread::currentThread();
    });
}

void TestLoginServerList::init()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
    m_speeds.clear();
    m_speedThreads.clear();
}

QStringList TestLoginServerList::lines()
{
    // Returns a copy made under the lock, so callers can compare it while the engine thread goes
    // on recording.
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

// A thread's event dispatcher knows only the timers of its own thread, so the count is taken in a
// call on the server list's thread. The blocking connection keeps the reference to count valid,
// but would deadlock if this were called from that same thread. A result of -1 means that the call
// never ran.
int TestLoginServerList::pollTimers()
{
    int count = -1;
    QMetaObject::invokeMethod(
        m_servers,
        [this, &count] {
            count = 0;
            for (const QAbstractEventDispatcher::TimerInfo& timer :
                 QAbstractEventDispatcher::instance()->registeredTimers(m_servers)) {
                // Interval and timer type both have to match, so another timer of the same object
                // is not taken for the poll timer.
                if (timer.interval == ServerListControl::kSpeedPollMs && timer.timerType == Qt::CoarseTimer)
                    ++count;
            }
        },
        Qt::BlockingQueuedConnection);
    return count;
}

// The rows sit on both sides of each limit. With a usable delay, 98 to 100% gives level 0, 96 and
// 97% level 1, 94 and 95% level 2, and less gives 3. A delay of 500 ms or a rate above 100% also
// gives 3.
void TestLoginServerList::levels_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("level");

    QTest::newRow("100%, 499 ms") << 100 << 499 << 0;
    QTest::newRow("98%, 0 ms") << 98 << 0 << 0;
    QTest::newRow("100%, 500 ms") << 100 << 500 << 3;
    QTest::newRow("101%, 10 ms") << 101 << 10 << 3;
    QTest::newRow("97%") << 97 << 10 << 1;
    QTest::newRow("96%") << 96 << 10 << 1;
    QTest::newRow("95%") << 95 << 10 << 2;
    QTest::newRow("94%") << 94 << 10 << 2;
    QTest::newRow("93%") << 93 << 10 << 3;
    QTest::newRow("0%, measured") << 0 << 10 << 3;
    // A negative delay outweighs the rate: 95% would be level 2 with a delay of 10 ms, but is
    // level 4 without one.
    QTest::newRow("95%, no delay") << 95 << -1 << 4;
    QTest::newRow("0%, no delay") << 0 << -1 << 4;
    // A rate of -1 outweighs the delay in turn, and gives level 5 even though a delay is set.
    QTest::newRow("not tested, any delay") << -1 << 10 << 5;
    QTest::newRow("defaults") << ServerSpeedInfo().rate << ServerSpeedInfo().delay << 5;
}

void TestLoginServerList::levels()
{
    QFETCH(int, rate);
    QFETCH(int, delay);
    QFETCH(int, level);
    QCOMPARE(int(speed(1, rate, delay).getLevel()), level);
}

void TestLoginServerList::ranking()
{
    // In display order: level first, then the lower delay, then the higher rate.
    const QVector<ServerSpeedInfo> ordered{
        speed(1, 100, 20), speed(2, 98, 20), speed(3, 99, 30), speed(4, 97, 60), speed(5, 96, 80),
        speed(6, 95, 5),   speed(7, 50, 10), speed(8, 100, 700), speed(9, 100, -1), speed(10, -1, 1),
    };
    // The ids are numbered in the expected order. Server 6 has the lowest delay of the first
    // eight, 5 ms, but its 95% puts it a level behind server 5 with 96% and 80 ms. Servers 1 and 2
    // tie on level and delay, so 100% goes before 98%.
    QVector<ServerSpeedInfo> shuffled = ordered;
    // The fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end());
        QStringList got;
        QStringList expected;
        for (int i = 0; i < ordered.size(); ++i) {
            got << QString::number(shuffled.at(i).id);
            expected << QString::number(ordered.at(i).id);
        }
        // Comparing ids works because no two of the ten entries rank equal. std::sort may leave
        // equal entries in either order.
        QCOMPARE(got, expected);
    }
    // Entries that differ only in id are equivalent, neither less than the other. std::sort needs
    // such a consistent ordering, and an operator that returned true both ways would break it.
    QVERIFY(!(speed(1, 97, 60) < speed(2, 97, 60)));
    QVERIFY(!(speed(2, 97, 60) < speed(1, 97, 60)));

    ServiceGroupInfo a;
    a.id = 5;
    a.name = QStringLiteral("a");
    ServiceGroupInfo b;
    b.id = 5;
    b.name = QStringLiteral("b");
    // Service groups are equal when their ids are, whatever their names. selectingAServer() meets
    // the same rule in the login object.
    QVERIFY(a == b);
    b.id = 6;
    QVERIFY(a < b);
    QVERIFY(!(b < a));
}

void TestLoginServerList::accessListReplies()
{
    AccessAdressList::Response reply;
    // The larger id comes first on purpose: the signal and serverList() have to keep the order of
    // the reply, not sort it.
    reply.serviceGroups = {group(0x0A000002, "second"), group(0x0A000001, "first")};
    QVERIFY(ServerProxy::instance().deliver(reply));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(lines(), QStringList{"list [a000002=second,a000001=first] 1"});
    const QVector<ServiceGroupInfo> list = m_login->serverList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).id, 0x0A000002u);
    QCOMPARE(list.at(1).name, QStringLiteral("first"));

    AccessAdressList::Response failed;
    // A failed reply changes nothing: its group is dropped, the two earlier servers stay and no
    // second signal comes.
    failed.SetResponseCode(3);
    failed.serviceGroups = {group(0x0A000009, "ignored")};
    QVERIFY(ServerProxy::instance().deliver(failed));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(lines().size(), 1);
    QCOMPARE(m_login->serverList().size(), 2);

    // A default reply counts as a success with no groups, so it does replace the list and signals
    // the empty one.
    QVERIFY(ServerProxy::instance().deliver(AccessAdressList::Response()));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(lines().last(), QStringLiteral("list [] 1"));
    QVERIFY(m_login->serverList().isEmpty());
}

void TestLoginServerList::selectingAServer()
{
    const auto client = ZL::AccessClient::getInstance();
    QVERIFY(client);
    // The selected server is taken from the access client's address. The reply carries a different
    // name, and that name must not show up in the signal.
    client->setServerAddress(ZL::ServerInfo{IPAddress(0x0A000001), "first"});
    AccessServerName::Response named;
    named.serverName = "name in the reply";
    QVERIFY(ServerProxy::instance().deliver(named));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(lines(), QStringList{"selected a000001=first"});
    QCOMPARE(m_login->getCurrentServer().id, 0x0A000001u);

    // The same id with another name changes nothing.
    ServiceGroupInfo same;
    same.id = 0x0A000001;
    same.name = QStringLiteral("renamed");
    m_login->onUserSelectServer(same);
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(QString::fromStdString(client->getServerAddress().name), QStringLiteral("first"));
    QCOMPARE(m_login->getCurrentServer().name, QStringLiteral("first"));

    // Another server: handed to the access client, announced by its next name reply.
    ServiceGroupInfo other;
    other.id = 0x0A000002;
    other.name = QStringLiteral("second");
    m_login->onUserSelectServer(other);
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(client->getServerAddress().address.toUInt(), 0x0A000002u);
    QCOMPARE(client->getServerAddress().name, std::string("second"));
    QCOMPARE(m_login->getCurrentServer().id, 0x0A000002u);
    // Choosing a server changes the current server at once but signals nothing yet. The
    // announcement waits for the name reply delivered next.
    QCOMPARE(lines().size(), 1);
    QVERIFY(ServerProxy::instance().deliver(named));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(lines().last(), QStringLiteral("selected a000002=second"));
}

void TestLoginServerList::speedTestFromAnotherThread()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            socket->deleteLater();
    });
    ZolSettings::instance()->setSetting(QStringLiteral("ZOLServerProxy/ServerTestPort"), int(server.serverPort()),
                                        true);
    const auto client = ZL::AccessClient::getInstance();
    QVERIFY(client);
    // The server in use is tested too: keep it on loopback.
    client->setServerAddress(ZL::ServerInfo{IPAddress(kUp), "up"});
    AccessAdressList::Response reply;
    // Listed with the larger id first, so that the ascending order checked below cannot simply
    // come from the reply.
    reply.serviceGroups = {group(kDown, "down"), group(kUp, "up")};
    QVERIFY(ServerProxy::instance().deliver(reply));
    QVERIFY(syncEngine(m_engine));

    // Called on the test thread: the work runs on the engine thread.
    m_login->onStartSpeedTest();
    // The second start comes while the first is in force and must not add another poll timer,
    // hence the count of 1 below.
    m_login->onStartSpeedTest();
    QVERIFY(syncEngine(m_engine));
    QVERIFY(client->isTestingServers());
    QCOMPARE(pollTimers(), 1);

    // Searches backwards for the newest result of a server. Before there is one it returns rate
    // -1, which matches neither the 100 nor the 0 being waited for.
    auto latest = [this](quint32 id) {
        QMutexLocker locker(&m_mutex);
        for (int i = m_speeds.size() - 1; i >= 0; --i) {
            if (m_speeds.at(i).id == id)
                return m_speeds.at(i);
        }
        return speed(0, -1, -2);
    };
    // The measurements are real and take an unknown time, so the condition is retried for up to 20
    // seconds. Waiting also runs the test thread's event loop, which the local server needs to
    // take its connections.
    QTRY_VERIFY_WITH_TIMEOUT(latest(kUp).rate == 100 && latest(kDown).rate == 0, 20000);
    const ServerSpeedInfo up = latest(kUp);
    const ServerSpeedInfo down = latest(kDown);
    QCOMPARE(up.name, QStringLiteral("up"));
    QVERIFY(up.delay >= 0);
    QCOMPARE(up.getLevel(), ServerSpeedInfo::LevelExcellent);
    QCOMPARE(down.name, QStringLiteral("down"));
    QCOMPARE(down.delay, -1);
    QCOMPARE(down.getLevel(), ServerSpeedInfo::LevelUnreachable);
    {
        // Each poll hands on every server, in ascending id order, on the engine thread.
        QMutexLocker locker(&m_mutex);
        QVERIFY(m_speeds.size() >= 2);
        // Steps through the records in pairs, one pair a poll. The bound i + 1 leaves out a last
        // single entry, in case the lock was taken between the two signals of a poll.
        for (int i = 0; i + 1 < m_speeds.size(); i += 2) {
            QCOMPARE(m_speeds.at(i).id, kUp);
            QCOMPARE(m_speeds.at(i + 1).id, kDown);
        }
        for (QThread* thread : qAsConst(m_speedThreads))
            QCOMPARE(thread, m_servers->thread());
    }

    m_login->stopSpeedTest();
    QVERIFY(syncEngine(m_engine));
    QVERIFY(!client->isTestingServers());
    QCOMPARE(pollTimers(), 0);
    // Results stay readable after a stop.
    QCOMPARE(client->getServerTestResult().at(kUp).rate, 100);
    // The port belongs to a server that closes when this function returns, so the setting must not
    // outlast it.
    ZolSettings::instance()->removeSettingKey(QStringLiteral("ZOLServerProxy/ServerTestPort"));
}

ZOL_ENGINE_TEST_MAIN(TestLoginServerList)
#include "tst_login_server_list.moc"
