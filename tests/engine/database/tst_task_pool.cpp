#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "LogRecorder.h"
#include "TaskPool.h"

namespace {

// Tasks block on it until opened.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Waits until n tasks are at the gate.
    void awaitWaiting(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting >= n; });
    }
    int waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// A task's wait in its event loop with a day's time-out, as the downloads
// wait; true when the pool's stop ended it (the timer still runs).
bool waitInLoopUntilStopped(std::atomic<int>& waiting)
{
    QEventLoop loop;
    const auto guard = TP::quitOnStop(loop);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(24 * 3600 * 1000);
    ++waiting;
    loop.exec();
    return timeout.isActive();
}

} // namespace

class TaskPoolTest : public QObject
{
    Q_OBJECT

private slots:
    void zeroThreadsRunOnOneWorker()
    {
        TP::TaskPool pool(0);
        std::vector<std::future<std::thread::id>> ids;
        for (int i = 0; i < 8; ++i)
            ids.push_back(pool.commit([] { return std::this_thread::get_id(); }));
        std::set<std::thread::id> seen;
        for (auto& id : ids)
            seen.insert(id.get());
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(*seen.begin() != std::this_thread::get_id());
    }

    void blockedWorkersLeaveTasksQueued()
    {
        TP::TaskPool pool(3);
        Gate gate;
        std::vector<std::future<int>> results;
        for (int i = 0; i < 5; ++i)
            results.push_back(pool.commit([&gate](int n) { gate.pass(); return n * 10; }, i));
        gate.awaitWaiting(3);
        QCOMPARE(pool.size(), std::size_t(2));
        QCOMPARE(gate.waiting(), 3);
        gate.open();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(results[i].get(), i * 10);
        QCOMPARE(pool.size(), std::size_t(0));
    }

    void argumentsAreCopiedAtCommit()
    {
        TP::TaskPool pool(1);
        Gate gate;
        pool.commit([&gate] { gate.pass(); });
        QString text = QStringLiteral("before");
        auto result = pool.commit([](const QString& t) { return t; }, text);
        text = QStringLiteral("after");
        gate.open();
        QCOMPARE(result.get(), QStringLiteral("before"));
    }

    void throwingTaskKeepsItsWorker()
    {
        TP::TaskPool pool(1);
        auto failing = pool.commit([]() -> int { throw std::runtime_error("task failed"); });
        auto next = pool.commit([] { return 5; });
        QVERIFY_EXCEPTION_THROWN(failing.get(), std::runtime_error);
        QCOMPARE(next.get(), 5);
    }

    void stopDropsQueuedTasksAndLaterCommits()
    {
        auto pool = std::make_unique<TP::TaskPool>(1);
        Gate gate;
        std::atomic<bool> queuedRan{false};
        auto running = pool->commit([&gate] { gate.pass(); return 1; });
        auto queued = pool->commit([&queuedRan] { queuedRan = true; });
        gate.awaitWaiting(1);

        std::thread stopper([&] { pool->stop(); });
        while (!pool->isStopped())
            std::this_thread::yield();
        gate.open();
        stopper.join();
        QCOMPARE(running.get(), 1);  // the running task finishes
        pool->stop();                // a second stop returns at once

        LogRecorder log;
        auto late1 = pool->commit([] { return 2; });
        auto late2 = pool->commit([] { return 3; });
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("task pool is stoped")), 2);
        for (auto* late : {&late1, &late2}) {
            try {
                late->get();
                QFAIL("a dropped task gave a value");
            } catch (const std::future_error& e) {
                QCOMPARE(e.code(), std::make_error_code(std::future_errc::broken_promise));
            }
        }
        pool.reset();
        QVERIFY(!queuedRan.load());
        QVERIFY_EXCEPTION_THROWN(queued.get(), std::future_error);
    }

    // A task waiting in its event loop (as the downloads do, with a long
    // time-out) is ended by stop(), which therefore returns without the wait.
    void stopEndsWaitingTasks()
    {
        TP::TaskPool pool(2);
        std::vector<std::future<bool>> timerStillActive;
        std::atomic<int> waiting{0};
        for (int i = 0; i < 2; ++i) {
            timerStillActive.push_back(pool.commit([&waiting] { return waitInLoopUntilStopped(waiting); }));
        }
        while (waiting.load() < 2)
            std::this_thread::yield();
        pool.stop();
        for (auto& active : timerStillActive)
            QVERIFY(active.get());
    }

    // Several threads stop the pool at once while one task runs and another
    // waits in its event loop: each call returns only after the join, so the
    // pool may be destroyed as soon as they are back.
    void concurrentStopsAllReturnAfterTheJoin()
    {
        constexpr int stoppers = 8;
        auto pool = std::make_unique<TP::TaskPool>(2);
        std::mutex mutex;
        std::condition_variable changed;
        int returned = 0;
        bool busyDone = false;
        std::atomic<int> started{0};

        auto waiter = pool->commit([&started] { return waitInLoopUntilStopped(started); });
        pool->commit([&] {
            ++started;
            std::unique_lock<std::mutex> lock(mutex);
            // Ends at once when a stop() comes back early; otherwise after a
            // short while, which no call may see before it is back.
            changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return returned > 0; });
            busyDone = true;
        });
        while (started.load() < 2)
            std::this_thread::yield();

        std::atomic<int> early{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < stoppers; ++i) {
            threads.emplace_back([&] {
                pool->stop();
                std::lock_guard<std::mutex> lock(mutex);
                if (!busyDone)
                    ++early;
                ++returned;
                changed.notify_all();
            });
        }
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(early.load(), 0);
        QVERIFY(waiter.get()); // its wait was ended by the stop, not by its timer
        pool.reset();
    }

    void guardOnAStoppedPoolEndsTheWaitAtOnce()
    {
        TP::TaskPool pool(1);
        pool.stop();
        int calls = 0;
        {
            TP::StopGuard guard(&pool, [&calls] { ++calls; });
            QCOMPARE(calls, 1);
        }
        TP::StopGuard none(nullptr, [&calls] { ++calls; });
        QCOMPARE(calls, 1);
    }

    void stopFromItsOwnWorkerIsRefused()
    {
        TP::TaskPool pool(1);
        LogRecorder log;
        auto self = pool.commit([&pool] {
            pool.stop();
            return TP::TaskPool::current() == &pool;
        });
        QVERIFY(self.get());
        QVERIFY(!pool.isStopped());
        QCOMPARE(log.count(QtWarningMsg), 1);
        QCOMPARE(pool.commit([] { return 9; }).get(), 9);
        QVERIFY(TP::TaskPool::current() == nullptr);
    }
};

ZOL_ENGINE_TEST_GUILESS_MAIN(TaskPoolTest)
#include "tst_task_pool.moc"
