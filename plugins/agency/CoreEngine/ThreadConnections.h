#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "zolcoreengine_export.h"

namespace CP {

// Connections bound to the lifetime of the threads that use them. A thread's
// first get() opens its connection with no shared lock held; later calls find
// it again without touching other threads; when the thread ends its connection
// is closed. A thread id that the system hands out again is a new thread here.
// Type-erased and out of line, so every library sees one per-thread table.
class ZOLCOREENGINE_EXPORT ThreadConnections
{
public:
    using Handle = std::shared_ptr<void>;
    // open(index) runs on the asking thread; index is the number of connections
    // open at the time. close(handle) runs on the ending thread, or in the
    // destructor for threads still running; the destructor returns only once
    // no close runs any more. An empty handle is kept like any other.
    ThreadConnections(std::function<Handle(int)> open, std::function<void(Handle)> close);
    ~ThreadConnections();

    ThreadConnections(const ThreadConnections&) = delete;
    ThreadConnections& operator=(const ThreadConnections&) = delete;

    // The calling thread's connection, opened on its first call.
    Handle get();
    // Threads running now that hold a connection (or a failed open).
    std::size_t count() const;

    struct State;
    struct Slot;

private:
    std::shared_ptr<State> m_state;
};

} // namespace CP
