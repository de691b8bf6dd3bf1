#include "ServerProxyQt/detail/ListenerSupport.h"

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

} // namespace listen_detail
