#include "TaskPool.h"

#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>

#include "EngineLog.h"

namespace TP {

namespace {

const char* const kSource = "libs/base/ZolUtils/TaskPool";

thread_local TaskPool* t_currentPool = nullptr;

} // namespace

TaskPool::TaskPool(unsigned short n)
{
    const unsigned count = std::max<unsigned>(n, 1);
    m_workers.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

TaskPool::~TaskPool()
{
    stop();
}

TaskPool* TaskPool::current()
{
    return t_currentPool;
}

bool TaskPool::enqueue(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop.load())
            return false;
        m_tasks.push(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void TaskPool::logStopped()
{
    ZOL_ENGINE_INFO(kSource) << "task pool is stoped";
}

void TaskPool::workerLoop()
{
    t_currentPool = this;
    for (;;) {
        if (m_stop.load())
            return;
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop.load() || !m_tasks.empty(); });
            if (m_stop.load() && m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        // A packaged task keeps its callable's exception for the future.
        task();
    }
}

void TaskPool::stop()
{
    if (t_currentPool == this) {
        ZOL_ENGINE_WARNING(kSource) << "stop() on a worker of its own pool refused";
        return;
    }
    bool first = false;
    {
        // Taken so that a worker between its test and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        first = !m_stop.exchange(true);
    }
    if (first) {
        {
            std::lock_guard<std::mutex> lock(m_handlersMutex);
            m_handlersRun = true;
            for (auto& handler : m_handlers)
                handler.second();
            m_handlers.clear();
        }
        m_wake.notify_all();
    }
    // Every caller waits for the join, so that none returns (and lets the pool
    // be destroyed) while another still joins; later calls find nothing to join.
    std::lock_guard<std::mutex> lock(m_joinMutex);
    for (std::thread& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
}

std::size_t TaskPool::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

std::uint64_t TaskPool::addStopHandler(const std::function<void()>& onStop)
{
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    if (m_handlersRun) {
        onStop();
        return 0;
    }
    const std::uint64_t id = m_nextHandler++;
    m_handlers.emplace(id, onStop);
    return id;
}

void TaskPool::removeStopHandler(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    m_handlers.erase(id);
}

StopGuard::StopGuard(TaskPool* pool, std::function<void()> onStop)
    : m_pool(pool)
{
    if (m_pool && onStop)
        m_id = m_pool->addStopHandler(onStop);
}

StopGuard::~StopGuard()
{
    if (m_pool && m_id)
        m_pool->removeStopHandler(m_id);
}

std::unique_ptr<StopGuard> quitOnStop(QEventLoop& loop)
{
    QEventLoop* target = &loop;
    // Queued: the loop lives on the worker, and a quit posted before exec() still ends it.
    return std::make_unique<StopGuard>(TaskPool::current(), [target] {
        QMetaObject::invokeMethod(target, "quit", Qt::QueuedConnection);
    });
}

} // namespace TP
