// Gateway delay statistics: pings raised through the server proxy on its own
// thread, to an object living on a worker thread with an event loop (and,
// for the readers' race, to one on a thread without an event loop).

#include <atomic>
#include <climits>
#include <memory>
#include <numeric>
#include <thread>
#include <tuple>
#include <vector>

#include <QMetaObject>
#include <QThread>
#include <QtTest>

#include "EngineTestMain.h"
#include "CommandNetworkTest.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"

using zol::serverproxy::ServerProxy;
using Info = std::tuple<int, int, int>; // average delay, current delay, total loss
using Delays = std::vector<int>;

namespace {

// N picks the gateway: a ping with 1 is read back through getGatewayInfo() and
// getGateweyInfoTup(), one with 0 through the Gateway2 getters. The arguments run current, loss,
// average, while Info runs average, current, loss, so raisePing<1>(120, 3, 80) is read back as
// Info(80, 120, 3).
template <int N>
bool raisePing(int currentDelay, int totalLoss, int avgDelay)
{
    auto ping = std::make_shared<PingGatewayResponse<N>>();
    ping->currentDelay = currentDelay;
    ping->totalLoss = totalLoss;
    ping->avgDelay = avgDelay;
    return ServerProxy::instance().raise(std::move(ping));
}

// The index is not checked: bucket must lie in 0 to kBuckets - 1.
Delays oneIn(int bucket)
{
    Delays delays(CommandNetworkTest::kBuckets, 0);
    delays[bucket] = 1;
    return delays;
}

// Parentheses matter here: they give kBuckets zeros, where braces would give a list of two
// elements.
const Delays kNoDelays(CommandNetworkTest::kBuckets, 0);
const Info kNoInfo{0, 0, 0};

} // namespace

// The test thread raises pings and calls sync() before it reads, because replies are handled on
// other threads. The object under test is built and deleted on the worker through m_anchor, fresh
// for each data row, so no count carries over.
class TestGatewayStatistics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void buckets_data();
    void buckets();
    void readyWithZerosBeforeAnyReply();
    void lastReplyPerGateway();
    void resetClearsCountersOnly();
    void readersDuringReplies_data();
    void readersDuringReplies();

private:
    // Every ping raised so far has reached the worker's objects.
    bool sync();

    // Must be running for every blocking call made through m_anchor; without its event loop such a
    // call would never return.
    QThread m_worker;
    QObject* m_anchor = nullptr; // lives on the worker
    CommandNetworkTest* m_stats = nullptr; // lives on the worker
};

void TestGatewayStatistics::initTestCase()
{
    m_worker.setObjectName(QStringLiteral("gateway-stats-worker"));
    m_worker.start();
    m_anchor = new QObject();
    // An object can only be pushed away from the thread it lives on, so the move is made here, by
    // the thread that created it.
    m_anchor->moveToThread(&m_worker);
}

void TestGatewayStatistics::cleanupTestCase()
{
    // The anchor goes first, while the worker's loop still runs; after quit() nobody would serve
    // this blocking call.
    QMetaObject::invokeMethod(m_anchor, [this] { delete m_anchor; }, Qt::BlockingQueuedConnection);
    m_worker.quit();
    m_worker.wait();
}

void TestGatewayStatistics::init()
{
    // Constructing inside the worker gives the object that thread's affinity. The call blocks, so
    // m_stats is set before the next line reads it.
    QMetaObject::invokeMethod(
        m_anchor, [this] { m_stats = new CommandNetworkTest(nullptr); }, Qt::BlockingQueuedConnection);
    QVERIFY(m_stats);
    QCOMPARE(m_stats->thread(), &m_worker);
}

void TestGatewayStatistics::cleanup()
{
    // Pings still on their way are handled before their receiver is deleted.
    QVERIFY(sync());
    QMetaObject::invokeMethod(m_anchor, [this] { delete m_stats; }, Qt::BlockingQueuedConnection);
    m_stats = nullptr;
}

// The order counts: flush() first gets the deliveries posted, then the empty call queues behind
// them, and the worker handles posted calls in order. When it returns, the replies before it have
// been handled.
bool TestGatewayStatistics::sync()
{
    // Queued deliveries were posted to the worker before the flush returned.
    return ServerProxy::instance().flush()
           && QMetaObject::invokeMethod(m_anchor, [] {}, Qt::BlockingQueuedConnection);
}

void TestGatewayStatistics::buckets_data()
{
    // The rows sit on both sides of each limit: up to 50 is bucket 0, 51 to 200 is 1, 201 to 500
    // is 2, 501 to 999 is 3, and 1000 or more is 4. The last limit differs in kind, as 1000 itself
    // already belongs to the upper bucket. Negative delays count in bucket 0.
    QTest::addColumn<int>("currentDelay");
    QTest::addColumn<int>("bucket");
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("51") << 51 << 1;
    QTest::newRow("200") << 200 << 1;
    QTest::newRow("201") << 201 << 2;
    QTest::newRow("500") << 500 << 2;
    QTest::newRow("501") << 501 << 3;
    QTest::newRow("999") << 999 << 3;
    QTest::newRow("1000") << 1000 << 4;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("INT_MIN") << INT_MIN << 0;
    QTest::newRow("INT_MAX") << INT_MAX << 4;
}

void TestGatewayStatistics::buckets()
{
    QFETCH(int, currentDelay);
    QFETCH(int, bucket);
    QVERIFY(raisePing<1>(currentDelay, 0, 0));
    QVERIFY(raisePing<0>(currentDelay, 0, 0));
    QVERIFY(sync());
    QCOMPARE(m_stats->getGatewayInfo(), oneIn(bucket));
    QCOMPARE(m_stats->getGateway2Info(), oneIn(bucket));
}

void TestGatewayStatistics::readyWithZerosBeforeAnyReply()
{
    // Readiness does not wait for a first reply.
    QVERIFY(m_stats->testResultReady());
    QCOMPARE(m_stats->getGateweyInfoTup(), kNoInfo);
    QCOMPARE(m_stats->getGateway2InfoTup(), kNoInfo);
    QCOMPARE(m_stats->getGatewayInfo(), kNoDelays);
    QCOMPARE(m_stats->getGateway2Info(), kNoDelays);
}

void TestGatewayStatistics::lastReplyPerGateway()
{
    QVERIFY(raisePing<1>(120, 3, 80));
    QVERIFY(sync());
    QCOMPARE(m_stats->getGateweyInfoTup(), Info(80, 120, 3));
    QCOMPARE(m_stats->getGatewayInfo(), oneIn(1));
    QCOMPARE(m_stats->getGateway2InfoTup(), kNoInfo);
    QCOMPARE(m_stats->getGateway2Info(), kNoDelays);

    QVERIFY(raisePing<0>(700, 9, 650));
    QVERIFY(sync());
    QCOMPARE(m_stats->getGateway2InfoTup(), Info(650, 700, 9));
    QCOMPARE(m_stats->getGateway2Info(), oneIn(3));
    QCOMPARE(m_stats->getGateweyInfoTup(), Info(80, 120, 3));
    QCOMPARE(m_stats->getGatewayInfo(), oneIn(1));

    // The tuple is replaced but the counters add up: 120 and then 10 leave one count each in
    // buckets 1 and 0.
    QVERIFY(raisePing<1>(10, 4, 90));
    QVERIFY(sync());
    QCOMPARE(m_stats->getGateweyInfoTup(), Info(90, 10, 4));
    QCOMPARE(m_stats->getGatewayInfo(), (Delays{1, 1, 0, 0, 0}));
    QCOMPARE(m_stats->getGateway2InfoTup(), Info(650, 700, 9));
}

void TestGatewayStatistics::resetClearsCountersOnly()
{
    // 30 and 1500 fill buckets 0 and 4 of gateway 1, and 300 fills bucket 2 of gateway 2, so each
    // reset can be seen to empty its own gateway's counters and leave the other's.
    QVERIFY(raisePing<1>(30, 1, 40));
    QVERIFY(raisePing<1>(1500, 2, 60));
    QVERIFY(raisePing<0>(300, 5, 250));
    QVERIFY(sync());

    m_stats->resetGatewayInfo();
    QCOMPARE(m_stats->getGatewayInfo(), kNoDelays);
    QCOMPARE(m_stats->getGateweyInfoTup(), Info(60, 1500, 2));
    QCOMPARE(m_stats->getGateway2Info(), oneIn(2));

    m_stats->resetGateway2Info();
    QCOMPARE(m_stats->getGateway2Info(), kNoDelays);
    QCOMPARE(m_stats->getGateway2InfoTup(), Info(250, 300, 5));

    // Counting starts again from zero.
    QVERIFY(raisePing<1>(600, 0, 0));
    QVERIFY(sync());
    QCOMPARE(m_stats->getGatewayInfo(), oneIn(3));
}

void TestGatewayStatistics::readersDuringReplies_data()
{
    QTest::addColumn<bool>("withEventLoop");
    QTest::newRow("receiver thread with event loop") << true;
    QTest::newRow("receiver thread without event loop") << false;
}

void TestGatewayStatistics::readersDuringReplies()
{
    QFETCH(bool, withEventLoop);
    // Without an event loop (this thread, outside any wait) the replies are
    // handled at once on the proxy thread.
    std::unique_ptr<CommandNetworkTest> onThisThread;
    if (!withEventLoop)
        onThisThread = std::make_unique<CommandNetworkTest>(nullptr);
    // The worker's object exists in both rows, but the checks read only the one chosen here.
    CommandNetworkTest* const stats = withEventLoop ? m_stats : onThisThread.get();

    constexpr int kPings = 1000;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // A reply is (current d, loss d + 1, average d + 2): a reader sees one whole.
    auto whole = [](const Info& info) {
        // All zeros is accepted because a reader may look before the first ping; it does not fit
        // the d, d + 1, d + 2 pattern.
        return info == kNoInfo || (std::get<0>(info) == std::get<1>(info) + 2 && std::get<2>(info) == std::get<1>(info) + 1);
    };
    // A reader cannot know how many pings have arrived, so it only checks bounds: kBuckets counts,
    // none negative, and no more than kPings together.
    auto fits = [](const Delays& delays) {
        int sum = 0;
        for (int count : delays) {
            if (count < 0)
                return false;
            sum += count;
        }
        return delays.size() == size_t(CommandNetworkTest::kBuckets) && sum <= kPings;
    };
    // Readers only count mismatches in an atomic; the test thread judges the total once they have
    // joined.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!whole(stats->getGateweyInfoTup()) || !whole(stats->getGateway2InfoTup())
                    || !fits(stats->getGatewayInfo()) || !fits(stats->getGateway2Info()))
                    ++torn;
                stats->resetGateway2Info(); // gateway 1 keeps every count
                stats->testResultReady();
            }
        });
    }
    for (int i = 0; i < kPings; ++i) {
        // The delays run from -10 to 1189 and so reach all five buckets. Since 37 and 1200 share
        // no factor, the 1000 values all differ, and a mix of two replies cannot pass as one.
        const int delay = (i * 37) % 1200 - 10;
        QVERIFY(raisePing<1>(delay, delay + 1, delay + 2));
        QVERIFY(raisePing<0>(delay, delay + 1, delay + 2));
    }
    // The result is checked only after the joins: a failing QVERIFY returns at once, and
    // destroying a joinable std::thread ends the process.
    const bool synced = sync();
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    QVERIFY(synced);

    QCOMPARE(torn.load(), 0);
    // For i = 999: 36963 % 1200 is 963, less 10 gives 953, so both tuples must end as (955, 953,
    // 954).
    const int last = ((kPings - 1) * 37) % 1200 - 10;
    QCOMPARE(stats->getGateweyInfoTup(), Info(last + 2, last, last + 1));
    QCOMPARE(stats->getGateway2InfoTup(), Info(last + 2, last, last + 1));
    // Only gateway 1 has a known total, as the readers keep resetting gateway 2.
    const Delays delays = stats->getGatewayInfo();
    QCOMPARE(std::accumulate(delays.begin(), delays.end(), 0), kPings);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestGatewayStatistics)

#include "tst_gateway_statistics.moc"
