#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "zolcoreengine_export.h"

class QEventLoop;

namespace TP {

class StopGuard;

// A fixed set of worker threads running queued callables in order of commit.
// Tasks that wait (an event loop with a time-out) register their wait with a
// StopGuard, so that stop() ends those waits before it joins the workers.
class ZOLCOREENGINE_EXPORT TaskPool
{
public:
    // Starts max(n, 1) workers.
    explicit TaskPool(unsigned short n);
    // stop(), then drops the tasks still queued (their futures get broken_promise).
    ~TaskPool();

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues f with copies of args; the future gets its result or exception.
    // After stop() the task is dropped and its future never gets a value.
    template <class F, class... Args>
    auto commit(F&& f, Args&&... args)
        -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>>
    {
        using Result = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
        auto task = std::make_shared<std::packaged_task<Result()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<Result> future = task->get_future();
        if (!enqueue([task] { (*task)(); }))
            logStopped();
        return future;
    }

    // Ends the waits of running tasks, wakes the workers and joins them; a worker
    // finishes its current task first. Only the first call stops the pool, but
    // every call returns only once the workers are joined. Refused (with a
    // warning) on one of the pool's own workers.
    void stop();

    bool isStopped() const { return m_stop.load(); }

    // Tasks queued and not yet taken by a worker.
    std::size_t size();

    // The pool whose worker is the calling thread; null elsewhere.
    static TaskPool* current();

private:
    friend class StopGuard;

    bool enqueue(std::function<void()> task);
    static void logStopped();
    void workerLoop();

    // Registers onStop to run once when the pool stops (at once when it has
    // already stopped, and then 0 is answered).
    std::uint64_t addStopHandler(const std::function<void()>& onStop);
    // After it returns, the handler is neither running nor ever run.
    void removeStopHandler(std::uint64_t id);

    // m_mutex guards m_tasks.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::queue<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stop{false};
    // Serialises the joins of concurrent stop() calls.
    std::mutex m_joinMutex;

    // m_handlersMutex guards m_handlers, m_nextHandler and m_handlersRun.
    std::mutex m_handlersMutex;
    std::map<std::uint64_t, std::function<void()>> m_handlers;
    std::uint64_t m_nextHandler = 1;
    bool m_handlersRun = false;
};

// Holds onStop registered with a pool for the guard's life: the pool's stop()
// calls it (on the stopping thread) to end the owner's wait early, as a time-out
// would. With a null pool it does nothing.
class ZOLCOREENGINE_EXPORT StopGuard
{
public:
    StopGuard(TaskPool* pool, std::function<void()> onStop);
    ~StopGuard();

    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

private:
    TaskPool* m_pool;
    std::uint64_t m_id = 0;
};

// A guard that quits loop when the current thread's pool stops; declare it after
// the loop. Off the pool's workers it does nothing.
ZOLCOREENGINE_EXPORT std::unique_ptr<StopGuard> quitOnStop(QEventLoop& loop);

} // namespace TP
