#include <QCoreApplication>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerProxy/LogCapture.h"
#include "support/ProxyTestSupport.h"

using namespace proxytest;

namespace {

constexpr int kMessages = 10000;
constexpr int kChurnThreads = 3;
constexpr int kChurnRounds = 1000;
constexpr int kRaceRounds = 300;

// Handles waiting to be cancelled from a thread of their own.
class CancelQueue {
public:
    void push(ListenHandle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handles.push_back(std::move(handle));
    }
    bool pop(ListenHandle& handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handles.empty())
            return false;
        handle = std::move(m_handles.front());
        m_handles.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<ListenHandle> m_handles;
};

// Records the sequence numbers that reach it, on its own thread only.
class SequenceReceiver : public QObject {
public:
    std::vector<unsigned int> sequences;
    void onNotice(std::shared_ptr<TestNotice> m) { sequences.push_back(m->GetSequence()); }
};

// Subscribes, lets messages in, and ends subscriptions in every way there is.
void churn(int round, CancelQueue& cancels, std::atomic<int>& touched)
{
    auto* receiver = new QObject;
    const auto count = [&touched](auto) { ++touched; };
    ListenHandle notice = listen<TestNotice>(receiver, count);
    ListenHandle other = listen<TestOther>(receiver, count);
    QCoreApplication::processEvents();
    switch (round % 4) {
    case 0:
        delete receiver;
        break;
    case 1:
        notice.cancel();
        QCoreApplication::processEvents();
        delete receiver;
        break;
    case 2: // cancelled elsewhere, maybe while the receiver goes
        cancels.push(notice);
        cancels.push(other);
        QCoreApplication::processEvents();
        delete receiver;
        break;
    default:
        cancels.push(other);
        receiver->deleteLater();
        break;
    }
}

// Ends one subscription, which purges every expired entry of the type.
void purgeNotices()
{
    auto* receiver = new QObject;
    listen<TestNotice>(receiver, [](auto) {});
    delete receiver;
}

} // namespace

class TestListenStress : public QObject {
    Q_OBJECT

private slots:
    void subscribersAliveThroughoutGetEveryMessageOnce();
    void cancelRacesReceiverDestruction();
};

void TestListenStress::subscribersAliveThroughoutGetEveryMessageOnce()
{
    LogCapture capture;
    LoopThread stableA(QStringLiteral("stable-a"));
    LoopThread stableB(QStringLiteral("stable-b"));
    std::vector<SequenceReceiver*> stable;
    const auto subscribeStable = [&](LoopThread& thread) {
        thread.run([&] {
            for (int i = 0; i < 2; ++i) {
                auto* r = new SequenceReceiver;
                listen(r, &SequenceReceiver::onNotice);
                stable.push_back(r);
            }
        });
    };
    subscribeStable(stableA);
    subscribeStable(stableB);
    const std::size_t stableEntries = Callbackers::entryCount<TestNotice>();

    std::vector<std::unique_ptr<LoopThread>> churners;
    CancelQueue cancels;
    std::atomic<int> touched{0};
    std::atomic<bool> churning{true};
    QSemaphore churnDone;
    for (int t = 0; t < kChurnThreads; ++t) {
        churners.push_back(std::make_unique<LoopThread>(QStringLiteral("churn-%1").arg(t)));
        churners.back()->post([&] {
            for (int round = 0; round < kChurnRounds; ++round)
                churn(round, cancels, touched);
            churnDone.release();
        });
    }
    std::thread canceller([&] {
        ListenHandle handle;
        for (;;) {
            if (cancels.pop(handle))
                handle.cancel();
            else if (!churning)
                break;
            else
                std::this_thread::yield();
        }
    });

    for (int i = 1; i <= kMessages; ++i) {
        QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(quint64(i)), unsigned(i)));
        if (i % 3 == 0) {
            TestOther other;
            QVERIFY(proxy().deliver(other));
        }
    }
    QVERIFY(churnDone.tryAcquire(kChurnThreads, 120000));
    churning = false;
    canceller.join();
    QVERIFY(proxy().flush());
    for (auto& thread : churners)
        thread->sync();
    stableA.sync();
    stableB.sync();

    std::vector<unsigned int> expected(kMessages);
    for (int i = 0; i < kMessages; ++i)
        expected[size_t(i)] = unsigned(i + 1);
    for (SequenceReceiver* r : stable)
        QCOMPARE(r->sequences, expected);
    QVERIFY(touched.load() > 0); // churned subscriptions did receive meanwhile
    QVERIFY(capture.withItem(QStringLiteral("[Proxy]")).isEmpty());

    // One more purge drops entries that a dispatch still held at the last one.
    churners.front()->run(purgeNotices);
    QCOMPARE(Callbackers::entryCount<TestNotice>(), stableEntries);
    stableA.run([&] { delete stable[0]; delete stable[1]; });
    stableB.run([&] { delete stable[2]; delete stable[3]; });
}

// A cancel on one thread while the receiver is destroyed on its own, with
// deliveries in flight.
void TestListenStress::cancelRacesReceiverDestruction()
{
    LoopThread owner(QStringLiteral("owner"));
    const std::size_t before = Callbackers::entryCount<TestNotice>();
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        for (unsigned int i = 1; producing; ++i) {
            proxy().deliver(TestNotice::kMessageId, noticeBytes(i), i);
            if (i % 64 == 0)
                proxy().flush();
        }
    });

    std::atomic<int> delivered{0};
    for (int round = 0; round < kRaceRounds; ++round) {
        QObject* receiver = nullptr;
        ListenHandle handle;
        owner.run([&] {
            receiver = new QObject;
            handle = listen<TestNotice>(receiver, [&delivered](auto) { ++delivered; });
            QCoreApplication::processEvents();
        });
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        QSemaphore destroyed;
        owner.post([&] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            delete receiver;
            destroyed.release();
        });
        std::thread cancelling([&] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            handle.cancel();
        });
        while (ready < 2)
            std::this_thread::yield();
        go = true;
        cancelling.join();
        QVERIFY(destroyed.tryAcquire(1, 30000));
        QVERIFY(handle.isCancelled());
        QVERIFY(!handle.subscription());
    }
    producing = false;
    producer.join();
    QVERIFY(proxy().flush());
    owner.sync();
    owner.run(purgeNotices);
    QCOMPARE(Callbackers::entryCount<TestNotice>(), before);
}

QTEST_GUILESS_MAIN(TestListenStress)
#include "tst_listen_stress.moc"
