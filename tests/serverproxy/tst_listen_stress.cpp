/*
 * Puts listen() subscriptions under load: notices go out through proxy() while other threads
 * cancel handles and destroy receivers. The first test checks that receivers left alone still get
 * every sequence number once and in order; the other two check that subscriptions are properly
 * ended whichever side of a cancel/destroy race wins. Receivers are created and destroyed on the
 * loop thread that owns them, and only their handles cross to other threads. Each test takes
 * entryCount<TestNotice>() as a baseline and compares it again once deliveries have stopped and
 * been flushed, so an entry left behind shows up as a higher count.
 */
#include <QCoreApplication>
#include <QSemaphore>
#include <QtTest>

#include <array>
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
constexpr int kRacePairs = 4;
constexpr int kPairRounds = 400;
constexpr int kSubscriptionsPerReceiver = 4;
constexpr int kSpins = 100;

// Handles waiting to be cancelled from a thread of their own.
class CancelQueue {
public:
    void push(ListenHandle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handles.push_back(std::move(handle));
    }
    // Never blocks: returns false and leaves the argument alone when the queue is empty, so the
    // caller has to poll.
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
    // Has no lock, so the test may read it from the main thread only after flush() and a sync()
    // with the owning loop thread.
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
    // Lets deliveries already queued for this thread reach the receiver before its subscriptions
    // end.
    QCoreApplication::processEvents();
    switch (round % 4) {
    case 0:
        delete receiver;
        break;
    case 1:
        // Only one of the two is cancelled by hand; the other is still live when the receiver is
        // deleted.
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
        // Here the notice subscription is ended by nothing but the deferred deletion, which is
        // left to the thread's event loop.
        receiver->deleteLater();
        break;
    }
}

// Keeps delivering notices from a thread of its own until stopped.
class Producer {
public:
    Producer()
        : m_thread([this] {
              for (unsigned int i = 1; m_producing; ++i) {
                  proxy().deliver(TestNotice::kMessageId, noticeBytes(i), i);
                  if (i % 64 == 0)
                      proxy().flush();
              }
          })
    {
    }
    // Joins even when a failed check leaves the test early; destroying a joinable std::thread
    // would terminate the program. A second stop() finds nothing to join.
    ~Producer() { stop(); }
    void stop()
    {
        m_producing = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Declared before m_thread because the thread reads it as soon as it starts, and members are
    // initialised in declaration order.
    std::atomic<bool> m_producing{true};
    std::thread m_thread;
};

// A receiver's owner thread and a canceller in lock step: each round the
// owner publishes a receiver's handles and, once the canceller has taken
// them, destroys the receiver while the canceller cancels them.
class RacePair {
public:
    RacePair(int index, std::atomic<int>& faults)
        : m_owner(QStringLiteral("owner-%1").arg(index)), m_faults(faults), m_canceller([this] { cancelRounds(); })
    {
    }
    // The canceller returns only after kPairRounds batches have been published, so a pair must
    // have been started before it is finished or destroyed, or the join waits forever.
    ~RacePair()
    {
        if (m_canceller.joinable())
            m_canceller.join();
    }
    void start(QSemaphore& done)
    {
        m_owner.post([this, &done] {
            ownRounds();
            done.release();
        });
    }
    void finish()
    {
        m_canceller.join();
        m_owner.sync();
    }

private:
    void ownRounds()
    {
        for (int round = 1; round <= kPairRounds; ++round) {
            auto* receiver = new QObject;
            for (int i = 0; i < kSubscriptionsPerReceiver; ++i)
                m_batch[size_t(i)] = listen<TestNotice>(receiver, [](auto) {});
            // Hands m_batch to the canceller; the owner must not touch it again until m_handedOver
            // is acquired.
            m_published.release();
            // Catch the canceller in the act, without spinning long on a busy machine.
            for (int spin = 0; spin < kSpins && m_taken.load() != round; ++spin)
                std::this_thread::yield();
            // The guarantee behind the handover: the canceller has its own copy by now, so the
            // next round may overwrite m_batch. The spin above only improves the odds of an
            // overlap and may give up after kSpins yields.
            m_handedOver.acquire();
            if (round % 3 == 0) {
                receiver->deleteLater();
                QCoreApplication::processEvents();
            } else {
                delete receiver;
            }
        }
    }

    void cancelRounds()
    {
        std::array<ListenHandle, kSubscriptionsPerReceiver> batch;
        for (int round = 1; round <= kPairRounds; ++round) {
            m_published.acquire();
            // Works on a copy, since the owner is free to refill m_batch once m_handedOver is
            // released.
            batch = m_batch;
            m_taken.store(round);
            m_handedOver.release();
            // Odd rounds cancel in the order 0, 1, 2, 3 and even rounds 3, 2, 1, 0, so the
            // destruction is met from both ends of the batch.
            for (size_t i = 0; i < batch.size(); ++i)
                batch[round % 2 ? i : batch.size() - 1 - i].cancel();
            // Once cancel() has returned, the handle must report itself cancelled and give no
            // subscription, even if the receiver's destruction got there first.
            for (const ListenHandle& handle : batch) {
                if (!handle.isCancelled() || handle.subscription())
                    ++m_faults;
            }
        }
    }

    LoopThread m_owner;
    std::atomic<int>& m_faults;
    std::array<ListenHandle, kSubscriptionsPerReceiver> m_batch; // the owner's until published, then the canceller's until handed over
    QSemaphore m_published;
    QSemaphore m_handedOver;
    std::atomic<int> m_taken{0};
    // Declared last because its thread uses the semaphores, m_batch and m_taken from the moment it
    // starts.
    std::thread m_canceller;
};

// Keeps one subscription until a notice has reached some churned receiver.
void receiveOne(std::atomic<int>& touched)
{
    QObject receiver;
    listen<TestNotice>(&receiver, [&touched](auto) { ++touched; });
    // Has no timeout: it relies on the main thread delivering notices meanwhile. The counter is
    // shared, so one notice reaching any churner ends the wait for all of them.
    while (touched.load() == 0) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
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
    void cancelsFromManyThreadsRaceReceiversDestruction();
};

void TestListenStress::subscribersAliveThroughoutGetEveryMessageOnce()
{
    LogCapture capture;
    LoopThread stableA(QStringLiteral("stable-a"));
    LoopThread stableB(QStringLiteral("stable-b"));
    std::vector<SequenceReceiver*> stable;
    // Creates the receivers on the given loop thread so that they belong to it. stable needs no
    // lock because run() returns only when the work is done; indices 0 and 1 end up on stableA, 2
    // and 3 on stableB, which the deletes at the end depend on.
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
    // Taken after the stable receivers subscribed, so they are part of the baseline and must still
    // be alive at the final comparison.
    const std::size_t stableEntries = Callbackers::entryCount<TestNotice>();

    std::vector<std::unique_ptr<LoopThread>> churners;
    CancelQueue cancels;
    std::atomic<int> touched{0};
    std::atomic<bool> churning{true};
    QSemaphore churnDone;
    QSemaphore churnStarted;
    for (int t = 0; t < kChurnThreads; ++t) {
        churners.push_back(std::make_unique<LoopThread>(QStringLiteral("churn-%1").arg(t)));
        churners.back()->post([&] {
            for (int round = 0; round < kChurnRounds; ++round) {
                churn(round, cancels, touched);
                // Rounds 0 to 3 have by now used each way of ending a subscription once.
                if (round == 4) {
                    // Must come before receiveOne(): the main thread delivers nothing until every
                    // churner has released this, and receiveOne() waits for a delivery.
                    churnStarted.release();
                    receiveOne(touched); // so the churn surely overlaps the messages
                }
            }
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

    QVERIFY(churnStarted.tryAcquire(kChurnThreads, 120000));
    // Every third step also sends a TestOther, 3333 in all, so the second churned subscription
    // gets traffic too.
    for (int i = 1; i <= kMessages; ++i) {
        QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(quint64(i)), unsigned(i)));
        if (i % 3 == 0) {
            TestOther other;
            QVERIFY(proxy().deliver(other));
        }
    }
    QVERIFY(churnDone.tryAcquire(kChurnThreads, 120000));
    // Cleared only after all churners are done, since the canceller stops once it finds the queue
    // empty and this flag false. It is joined before the flush so that no cancel is still running
    // during the checks.
    churning = false;
    canceller.join();
    QVERIFY(proxy().flush());
    for (auto& thread : churners)
        thread->sync();
    stableA.sync();
    stableB.sync();

    // Holds 1 to 10000. Comparing whole vectors catches a lost, repeated or reordered notice
    // alike.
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
    // A QObject has to be deleted on the thread it lives in, hence one run() for each loop thread.
    stableA.run([&] { delete stable[0]; delete stable[1]; });
    stableB.run([&] { delete stable[2]; delete stable[3]; });
}

// A cancel on one thread while the receiver is destroyed on its own, with
// deliveries in flight.
void TestListenStress::cancelRacesReceiverDestruction()
{
    LoopThread owner(QStringLiteral("owner"));
    const std::size_t before = Callbackers::entryCount<TestNotice>();
    Producer producer;

    std::atomic<int> delivered{0};
    for (int round = 0; round < kRaceRounds; ++round) {
        QObject* receiver = nullptr;
        ListenHandle handle;
        owner.run([&] {
            receiver = new QObject;
            handle = listen<TestNotice>(receiver, [&delivered](auto) { ++delivered; });
            QCoreApplication::processEvents();
        });
        // Start gate: both threads count themselves in and spin on go, so the delete and the
        // cancel begin as close together as possible.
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
        // Waits for the delete as well as the cancel, because the posted work uses this round's
        // local variables.
        QVERIFY(destroyed.tryAcquire(1, 30000));
        QVERIFY(handle.isCancelled());
        QVERIFY(!handle.subscription());
    }
    // Stop, flush, sync, then purge: while deliveries are running, a dispatch may still hold an
    // expired entry and the count would be too high.
    producer.stop();
    QVERIFY(proxy().flush());
    owner.sync();
    owner.run(purgeNotices);
    QCOMPARE(Callbackers::entryCount<TestNotice>(), before);
}

// Many receivers destroyed on their own threads while other threads cancel
// their subscriptions, with deliveries in flight.
void TestListenStress::cancelsFromManyThreadsRaceReceiversDestruction()
{
    const std::size_t before = Callbackers::entryCount<TestNotice>();
    Producer producer;
    std::atomic<int> faults{0};
    std::vector<std::unique_ptr<RacePair>> pairs;
    for (int i = 0; i < kRacePairs; ++i)
        pairs.push_back(std::make_unique<RacePair>(i, faults));
    QSemaphore done;
    for (auto& pair : pairs)
        pair->start(done);
    // One semaphore serves all pairs; each owner releases it once after its last round.
    QVERIFY(done.tryAcquire(kRacePairs, 120000));
    for (auto& pair : pairs)
        pair->finish();
    producer.stop();
    QVERIFY(proxy().flush());
    // Final by now, as finish() has joined every canceller and nothing else writes it.
    QCOMPARE(faults.load(), 0);
    pairs.clear();
    QCOMPARE(Callbackers::entryCount<TestNotice>(), before);
}

QTEST_GUILESS_MAIN(TestListenStress)
#include "tst_listen_stress.moc"
