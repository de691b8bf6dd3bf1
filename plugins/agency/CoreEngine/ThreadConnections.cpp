#include "ThreadConnections.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace CP {

struct ThreadConnections::State
{
    std::uint64_t id = 0;
    std::function<Handle(int)> open;
    std::function<void(Handle)> close;
    // mutex guards slots, stopped and closing.
    mutable std::mutex mutex;
    std::condition_variable closed;
    std::vector<std::shared_ptr<Slot>> slots;
    bool stopped = false;
    int closing = 0;
};

// One thread's connection of one pool, known to both.
struct ThreadConnections::Slot
{
    std::uint64_t poolId = 0;
    std::weak_ptr<State> pool;
    // mutex guards handle: the pool's end and the thread's end may meet.
    std::mutex mutex;
    Handle handle;
};

namespace {

using Slot = ThreadConnections::Slot;
using State = ThreadConnections::State;

std::atomic<std::uint64_t> g_nextPoolId{1};

// Trivially destructible, so it can still be read after the table below is gone.
thread_local bool t_tableEnded = false;

// The slots of the current thread, closed when it ends.
struct ThreadTable
{
    ~ThreadTable()
    {
        t_tableEnded = true;
        for (const std::shared_ptr<Slot>& slot : slots)
            threadEnded(*slot);
    }

    static void threadEnded(Slot& slot)
    {
        const std::shared_ptr<State> state = slot.pool.lock();
        if (!state)
            return;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stopped)
                return;  // the pool's end closes it
            auto& all = state->slots;
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [&slot](const std::shared_ptr<Slot>& s) { return s.get() == &slot; }),
                      all.end());
            ++state->closing;
        }
        ThreadConnections::Handle handle;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            handle = std::move(slot.handle);
        }
        state->close(std::move(handle));
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->closing;
        }
        state->closed.notify_all();
    }

    std::shared_ptr<Slot> find(std::uint64_t poolId) const
    {
        for (const std::shared_ptr<Slot>& slot : slots) {
            if (slot->poolId == poolId)
                return slot;
        }
        return nullptr;
    }

    // Forgets the slots of pools that are gone.
    void prune()
    {
        slots.erase(std::remove_if(slots.begin(), slots.end(),
                                   [](const std::shared_ptr<Slot>& s) { return s->pool.expired(); }),
                    slots.end());
    }

    std::vector<std::shared_ptr<Slot>> slots;
};

thread_local ThreadTable t_table;

} // namespace

ThreadConnections::ThreadConnections(std::function<Handle(int)> open, std::function<void(Handle)> close)
    : m_state(std::make_shared<State>())
{
    m_state->id = g_nextPoolId.fetch_add(1);
    m_state->open = std::move(open);
    m_state->close = std::move(close);
}

ThreadConnections::~ThreadConnections()
{
    std::vector<std::shared_ptr<Slot>> slots;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->stopped = true;
        m_state->closed.wait(lock, [this] { return m_state->closing == 0; });
        slots.swap(m_state->slots);
    }
    for (const std::shared_ptr<Slot>& slot : slots) {
        Handle handle;
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            handle = std::move(slot->handle);
        }
        m_state->close(std::move(handle));
    }
}

ThreadConnections::Handle ThreadConnections::get()
{
    if (t_tableEnded) {
        // A statement from a thread's own teardown: a connection for this call only.
        Handle handle = m_state->open(static_cast<int>(count()));
        return handle;
    }
    if (const std::shared_ptr<Slot> slot = t_table.find(m_state->id)) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        return slot->handle;
    }
    t_table.prune();
    auto slot = std::make_shared<Slot>();
    slot->poolId = m_state->id;
    slot->pool = m_state;
    // Opening may take long (a key derivation, a busy file): no lock is held.
    slot->handle = m_state->open(static_cast<int>(count()));
    Handle handle = slot->handle;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->slots.push_back(slot);
    }
    t_table.slots.push_back(std::move(slot));
    return handle;
}

std::size_t ThreadConnections::count() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->slots.size();
}

} // namespace CP
