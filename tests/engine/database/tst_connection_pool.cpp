#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "AvatarManagerPrivate.h"

namespace {

// A connection stand-in, numbered by its factory in order of creation.
struct Connection
{
    int serial;
};

// Counts what it makes and closes; the open numbered blockSerial waits at a gate
// until the test opens it.
class GatedFactory : public CP::ConnectionFactory<Connection>
{
public:
    virtual ~GatedFactory() = default;

    std::shared_ptr<Connection> create(int) override
    {
        const int serial = ++created;
        if (serial == blockSerial) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return std::make_shared<Connection>(Connection{serial});
    }
    void destroy(std::shared_ptr<Connection>) override { ++destroyed; }

    void waitUntilBlocked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    int blockSerial = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

using Pool = CP::ConnectionPool<Connection>;

// Only guards against a hang: the test fails instead of waiting forever.
constexpr int kDeadlockGuardMs = 30000;

} // namespace

class ConnectionPoolTest : public QObject
{
    Q_OBJECT

private slots:
    // A thread that starts after another has ended may get the same id; it is
    // still a new thread and gets a new connection.
    void reusedThreadIdGetsANewConnection()
    {
        auto factory = std::make_shared<GatedFactory>();
        Pool pool(5, factory);
        std::thread::id firstId;
        int firstSerial = 0;
        std::thread([&] {
            firstId = std::this_thread::get_id();
            firstSerial = pool.get()->serial;
        }).join();

        bool reused = false;
        int laterSerial = 0;
        for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
            std::thread([&] {
                if (std::this_thread::get_id() == firstId) {
                    reused = true;
                    laterSerial = pool.get()->serial;
                }
            }).join();
        }
        if (!reused)
            QSKIP("this system gave no thread the id of an ended one");
        QVERIFY(laterSerial != firstSerial);
        QCOMPARE(factory->created.load(), 2);
    }

    // A thread's connection closes when the thread ends; the pool closes the
    // connections of threads still running when it dies, and such a thread
    // ending afterwards touches nothing of the pool.
    void connectionsCloseWithTheirThreads()
    {
        auto factory = std::make_shared<GatedFactory>();
        auto pool = std::make_unique<Pool>(5, factory);
        std::shared_ptr<Connection> mine = pool->get();
        QCOMPARE(pool->connectionCount(), std::size_t(1));

        constexpr int kThreads = 4;
        std::vector<std::weak_ptr<Connection>> ended(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { ended[i] = pool->get(); });
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& connection : ended)
            QVERIFY(connection.expired());
        QCOMPARE(factory->destroyed.load(), kThreads);
        QCOMPARE(pool->connectionCount(), std::size_t(1));

        // One thread outlives the pool.
        std::mutex mutex;
        std::condition_variable changed;
        int stage = 0;
        std::weak_ptr<Connection> outliving;
        std::thread late([&] {
            outliving = pool->get();
            std::unique_lock<std::mutex> lock(mutex);
            stage = 1;
            changed.notify_all();
            changed.wait(lock, [&] { return stage == 2; });
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stage == 1; });
        }
        QCOMPARE(pool->connectionCount(), std::size_t(2));
        mine.reset();
        pool.reset();
        QVERIFY(outliving.expired());
        QCOMPARE(factory->destroyed.load(), kThreads + 2);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stage = 2;
            changed.notify_all();
        }
        late.join();
        QCOMPARE(factory->destroyed.load(), kThreads + 2);
    }

    // While one thread's first connection is still opening, a thread that has
    // its connection and a thread that opens its own both go on.
    void slowOpenStallsNoOtherThread()
    {
        auto factory = std::make_shared<GatedFactory>();
        factory->blockSerial = 2;
        Pool pool(5, factory);

        QSemaphore warmReady;
        QSemaphore goWarm;
        QSemaphore done;
        int warmSerial = 0;
        int warmAgain = -1;
        std::thread warm([&] {
            warmSerial = pool.get()->serial;
            warmReady.release();
            goWarm.acquire();
            warmAgain = pool.get()->serial;
            done.release();
        });
        warmReady.acquire();
        std::thread slow([&] { pool.get(); });
        factory->waitUntilBlocked();

        goWarm.release();
        int freshSerial = 0;
        std::thread fresh([&] {
            freshSerial = pool.get()->serial;
            done.release();
        });
        const bool bothWent = done.tryAcquire(2, kDeadlockGuardMs);
        factory->openGate();
        warm.join();
        slow.join();
        fresh.join();
        QVERIFY(bothWent);
        QCOMPARE(warmAgain, warmSerial);
        QCOMPARE(freshSerial, 3);
    }
};

ZOL_ENGINE_TEST_GUILESS_MAIN(ConnectionPoolTest)
#include "tst_connection_pool.moc"
