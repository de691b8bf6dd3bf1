#include "ServerProxyQt/detail/ListenerSupport.h"

#include <utility>

// Never destroyed: messages may still be dispatched while statics go away.
Callbackers::Registry& Callbackers::s_callbackers()
{
    static Registry* registry = new Registry;
    return *registry;
}

std::mutex& Callbackers::s_callbackersMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

namespace listen_detail {
namespace {
// Deliveries nest only when a handler dispatches again. Plain arrays keep the
// access cheap; past the last slot the depth is still counted.
constexpr int kTracked = 16;
__attribute__((tls_model("initial-exec"))) thread_local const void* t_tokens[kTracked];
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;
} // namespace

void enterDelivery(const void* token) noexcept
{
    if (t_depth < kTracked)
        t_tokens[t_depth] = token;
    ++t_depth;
}

void leaveDelivery(const void*) noexcept
{
    if (t_depth > 0)
        --t_depth;
}

bool deliveringOnCurrentThread(const void* token) noexcept
{
    if (t_depth > kTracked)
        return true; // cannot tell: never wait, as if it were this thread's own
    for (int i = 0; i < t_depth; ++i) {
        if (t_tokens[i] == token)
            return true;
    }
    return false;
}

void endSubscription(ListenHandleState& state, bool dispose)
{
    std::shared_ptr<void> token;
    std::shared_ptr<void> listener;
    std::shared_ptr<std::atomic<bool>> ended;
    QObject* deleteHere = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        ended = std::move(state.ended);
        if (ended)
            ended->store(true, std::memory_order_release);
        token = std::move(state.token);
        listener = std::move(state.listener);
        QObject* const object = std::exchange(state.subscription, nullptr);
        if (dispose && object) {
            if (object->thread() == QThread::currentThread())
                deleteHere = object;
            else
                object->deleteLater(); // still whole: its destructor waits for this lock
        }
        state.cancelled.store(true);
    }
    token.reset(); // a delivery already under way holds a reference of its own
    listener.reset();
    delete deleteHere;
    // The receiver must outlive a delivery still running elsewhere; one running
    // on this thread is the caller's own.
    if (!deliveringOnCurrentThread(state.tokenKey))
        state.gate->wait();
}

} // namespace listen_detail
