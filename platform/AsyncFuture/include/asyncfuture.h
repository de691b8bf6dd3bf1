#pragma once

#include <QFuture>
#include <QFutureInterface>

#include <atomic>
#include <memory>
#include <utility>

// Deferred results handed out as QFutures. A Deferred is a cheap handle:
// copies share one state, and the first complete() of any copy delivers the
// value to every future taken from it; later calls are ignored. complete()
// and future() may be called from any thread.
namespace AsyncFuture {

template <typename T>
class Deferred
{
public:
    Deferred() : m_state(std::make_shared<State>()) {}

    // False when an earlier call (on any copy) already completed it.
    bool complete(T value)
    {
        if (m_state->done.exchange(true))
            return false;
        m_state->iface.reportResult(value);
        m_state->iface.reportFinished();
        return true;
    }

    bool isCompleted() const { return m_state->done.load(); }

    QFuture<T> future() const { return m_state->iface.future(); }

private:
    struct State
    {
        State() { iface.reportStarted(); }
        // Dropped without a value: the futures end cancelled instead of
        // leaving their waiters blocked for ever.
        ~State()
        {
            if (!done.exchange(true)) {
                iface.reportCanceled();
                iface.reportFinished();
            }
        }
        QFutureInterface<T> iface;
        std::atomic<bool> done{false};
    };

    std::shared_ptr<State> m_state;
};

template <typename T>
Deferred<T> deferred()
{
    return Deferred<T>();
}

} // namespace AsyncFuture
