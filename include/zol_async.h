#pragma once

// zol_async: one asynchronous result handed from the thread that produces it
// to the thread of a chosen QObject.
//
//   Promise<T>        the producing end; completes the shared state once.
//   Future<T>         the consuming end; then(context, f) runs f on the thread
//                     of `context` and gives the future of what f returns.
//   SharedPromise<T>  one value fanned out to every future taken from it.
//   Try<T>            empty, a value or an exception.
//
// Locking: each state has one mutex guarding its status, result and
// continuation. Continuations, posted calls and time-out hooks always run
// after that mutex is released, and at most one state's mutex is held at a
// time, so a continuation may freely create or complete other states.
//
// Ownership runs from the source towards the end of a chain: a state's stored
// continuation owns the promise of the next state, and the next state refers
// back only through a weak pointer. Dropping a future neither waits nor
// cancels anything.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace zol_async {

template <class T> class Promise;
template <class T> class Future;
template <class T> class SharedPromise;

// Status of one shared state. Pending -> Done by completion; Pending ->
// Timeout by a time-out; a state made by then() also goes Timeout -> Done
// when its upstream result is delivered after all. Done and Timeout are final
// for a source state (one that a producer completes).
enum class Status : std::uint32_t { Pending = 0, Timeout = 1, Done = 2 };

template <class T>
class Try
{
public:
    // Thrown when an empty Try is read. Deliberately not a std::exception.
    struct UninitializedTry {};

    Try() noexcept : m_kind(Empty) {}
    explicit Try(T&& value) : m_kind(Value) { new (&m_value) T(std::move(value)); }
    explicit Try(const T& value) : m_kind(Value) { new (&m_value) T(value); }
    explicit Try(std::exception_ptr exception) noexcept : m_kind(Exception)
    {
        new (&m_exception) std::exception_ptr(std::move(exception));
    }

    // Moves the value and copies the exception pointer; the source keeps its kind.
    Try(Try&& other) : m_kind(Empty) { constructFrom(std::move(other)); }
    Try(const Try& other) : m_kind(Empty) { constructFrom(other); }
    Try& operator=(Try&& other)
    {
        if (this != &other) {
            destroy();
            constructFrom(std::move(other));
        }
        return *this;
    }
    Try& operator=(const Try& other)
    {
        if (this != &other) {
            destroy();
            constructFrom(other);
        }
        return *this;
    }
    ~Try() { destroy(); }

    bool hasValue() const noexcept { return m_kind == Value; }
    bool hasException() const noexcept { return m_kind == Exception; }

    void throwIfFailed() const
    {
        if (m_kind == Exception) {
            if (m_exception)
                std::rethrow_exception(m_exception);
            throw UninitializedTry{}; // made from a null exception pointer: nothing to rethrow
        }
        if (m_kind == Empty)
            throw UninitializedTry{};
    }

    T& value() &
    {
        throwIfFailed();
        return m_value;
    }
    const T& value() const&
    {
        throwIfFailed();
        return m_value;
    }

    std::exception_ptr& exception()
    {
        if (m_kind != Exception)
            throw std::runtime_error("Not exception state");
        return m_exception;
    }
    const std::exception_ptr& exception() const
    {
        if (m_kind != Exception)
            throw std::runtime_error("Not exception state");
        return m_exception;
    }

private:
    enum Kind : std::uint32_t { Empty = 0, Exception = 1, Value = 2 };

    template <class Other>
    void constructFrom(Other&& other)
    {
        if (other.m_kind == Value)
            new (&m_value) T(std::forward<Other>(other).m_value);
        else if (other.m_kind == Exception)
            new (&m_exception) std::exception_ptr(other.m_exception);
        m_kind = other.m_kind;
    }

    void destroy() noexcept
    {
        if (m_kind == Value)
            m_value.~T();
        else if (m_kind == Exception)
            m_exception.~exception_ptr();
        m_kind = Empty;
    }

    std::uint32_t m_kind;
    union {
        T m_value;
        std::exception_ptr m_exception;
    };
};

template <>
class Try<void>
{
public:
    // Never thrown for void (there is no empty Try<void>); kept so that
    // generic code can name Try<T>::UninitializedTry for every T.
    struct UninitializedTry {};

    Try() noexcept = default; // holds a value
    explicit Try(std::exception_ptr exception) noexcept
        : m_hasValue(0), m_exception(std::move(exception)) {}

    bool hasValue() const noexcept { return m_hasValue == 1; }
    bool hasException() const noexcept { return m_hasValue == 0; }

    void throwIfFailed() const
    {
        if (m_hasValue == 0) {
            if (m_exception)
                std::rethrow_exception(m_exception);
            throw UninitializedTry{}; // made from a null exception pointer: nothing to rethrow
        }
    }
    void value() const { throwIfFailed(); }

    std::exception_ptr& exception()
    {
        if (m_hasValue != 0)
            throw std::runtime_error("Not exception state");
        return m_exception;
    }
    const std::exception_ptr& exception() const
    {
        if (m_hasValue != 0)
            throw std::runtime_error("Not exception state");
        return m_exception;
    }

private:
    std::uint32_t m_hasValue = 1;
    std::exception_ptr m_exception;
};

namespace internal {

// The shared state of one result. Always made by std::make_shared and shared
// by one promise and one future (and, along a chain, by the continuation that
// holds the promise).
template <class T>
struct State
{
    std::mutex mutex; // guards result, continuation and status
    Try<T> result;
    std::function<void(Try<T>&&)> continuation;
    Status status = Status::Pending;
    // Empty on a source state; then() sets it on every state it makes while
    // its upstream is pending. Written once before the state is shared.
    std::function<void(std::function<void()>&&)> upstreamHook;
    std::atomic<bool> retrieved{false};
};

// What then(context, f) gives: the (decayed) result type of f called with a T
// (with nothing for T = void).
template <class T, class F>
struct ContinuationResult
{
    using type = std::decay_t<std::invoke_result_t<std::decay_t<F>&, T>>;
};
template <class F>
struct ContinuationResult<void, F>
{
    using type = std::decay_t<std::invoke_result_t<std::decay_t<F>&>>;
};
template <class T, class F>
using ContinuationResultT = typename ContinuationResult<T, F>::type;

// Runs f with the value of `result` (moved in) and gives what f returned or
// threw. Reading the value rethrows an upstream failure, so that failure
// skips f and travels on unchanged. Everything is caught, not only
// std::exception: a foreign exception (or UninitializedTry) must never leave
// a continuation that an event loop called, or it would end the process.
template <class R, class T, class F>
Try<R> runContinuation(F& f, Try<T>&& result)
{
    try {
        if constexpr (std::is_void<T>::value) {
            result.throwIfFailed();
            if constexpr (std::is_void<R>::value) {
                f();
                return Try<void>();
            } else {
                return Try<R>(f());
            }
        } else {
            if constexpr (std::is_void<R>::value) {
                f(std::move(result.value()));
                return Try<void>();
            } else {
                return Try<R>(f(std::move(result.value())));
            }
        }
    } catch (...) {
        return Try<R>(std::current_exception());
    }
}

// The way from a completing thread to the thread of one continuation's
// context, made by then() while the caller holds the context. The context is
// never touched off its own thread afterwards: the call goes to a helper
// object living on the context's thread. Whoever takes the helper out of the
// link (under its mutex) deletes it: the context's destruction (on the
// context's thread, which also discards a call still queued to the helper),
// the posted call when it runs, or the relay when nothing was posted. So
// testing for the helper and posting to it are one step.
class ContextRelay
{
public:
    explicit ContextRelay(QObject* context)
        : m_link(std::make_shared<Link>()), m_thread(context->thread())
    {
        auto* helper = new QObject;
        if (m_thread != QThread::currentThread())
            helper->moveToThread(m_thread);
        m_link->helper = helper;
        QObject::connect(
            context, &QObject::destroyed, helper, [link = m_link] { delete link->take(); },
            Qt::DirectConnection);
    }
    ~ContextRelay()
    {
        if (m_posted)
            return; // the call or the context's end deletes the helper
        QObject* helper = m_link->take();
        if (!helper)
            return;
        if (helper->thread() == QThread::currentThread())
            delete helper;
        else
            helper->deleteLater();
    }
    ContextRelay(const ContextRelay&) = delete;
    ContextRelay& operator=(const ContextRelay&) = delete;

    bool onContextThread() const { return QThread::currentThread() == m_thread; }
    // Only meaningful on the context's thread, where nothing can destroy the
    // context between this test and what the caller does next.
    bool contextAlive() const
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        return m_link->helper != nullptr;
    }
    // Queues run() to the context's thread unless the context is gone. Once.
    template <class Run>
    void post(Run&& run)
    {
        auto call = [link = m_link, run = std::forward<Run>(run)]() mutable {
            // Taken first: the context may end inside run().
            QObject* helper = link->take();
            run();
            if (helper)
                helper->deleteLater();
        };
        std::lock_guard<std::mutex> lock(m_link->mutex);
        if (!m_link->helper)
            return;
        QMetaObject::invokeMethod(m_link->helper, std::move(call), Qt::QueuedConnection);
        m_posted = true;
    }

private:
    struct Link
    {
        std::mutex mutex; // guards helper
        QObject* helper = nullptr; // null once taken by whoever deletes it
        QObject* take()
        {
            std::lock_guard<std::mutex> lock(mutex);
            QObject* taken = helper;
            helper = nullptr;
            return taken;
        }
    };
    std::shared_ptr<Link> m_link;
    QThread* m_thread; // compared only, never dereferenced
    bool m_posted = false;
};

// Delivers `result` to f on the thread of the relay's context and completes
// `next` with the outcome. Runs on the completing thread (or on the caller
// of then() when the result was already there).
// - No context, or the context is gone: nothing happens; `next` is never
//   completed.
// - The context lives on this thread: f runs now.
// - Otherwise the call is queued to the context's thread and dropped (with
//   what it holds) if the context is destroyed before delivery.
template <class T, class F, class R>
void postToContextThread(ContextRelay* relay, F&& f, Promise<R>&& next, Try<T>&& result)
{
    if (!relay)
        return;
    if (relay->onContextThread()) {
        if (relay->contextAlive())
            next.setTry(runContinuation<R>(f, std::move(result)));
        return;
    }
    auto call = [f = std::forward<F>(f), next = std::move(next), result = std::move(result)]() mutable {
        next.setTry(runContinuation<R>(f, std::move(result)));
    };
    relay->post(std::move(call));
}

// The time-out rule, applied to the state `upstream` refers to: a pending
// state becomes Timeout and the time-out travels on to its own upstream; at
// a pending source `task` runs now, on the calling thread. A state that is
// gone, done or already timed out stops it, and `task` is dropped.
template <class T>
void propagateTimeout(const std::weak_ptr<State<T>>& upstream, std::function<void()>&& task)
{
    const std::shared_ptr<State<T>> state = upstream.lock();
    if (!state)
        return;
    std::function<void(std::function<void()>&&)> hook;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->status != Status::Pending)
            return;
        state->status = Status::Timeout;
        hook = state->upstreamHook;
    }
    if (hook)
        hook(std::move(task));
    else if (task)
        task();
}

template <class U>
using NonVoid = std::enable_if_t<!std::is_void<U>::value, U>;

} // namespace internal

template <class T>
class Future
{
public:
    // Runs f once, on the thread of `context`, when this future's result is
    // there: at once (before then() returns) when the result is already here
    // and the caller is on the context's thread, otherwise queued to that
    // thread. f takes the value (moved in; nothing for T = void). The
    // returned future receives what f returns or throws; an upstream failure
    // skips f and reaches it unchanged. If the context is destroyed first, f
    // never runs and the returned future stays pending. The caller holds the
    // context for the call (it is the caller's own object); it may be
    // destroyed on its thread at any time afterwards, but must not move to
    // another thread while a continuation waits for it.
    // Throws std::runtime_error("Wrong state : Timeout") on a timed-out future.
    template <class F>
    Future<internal::ContinuationResultT<T, F>> then(QPointer<QObject> context, F&& f);

    // Times this future out with the time-out rule: when still pending it
    // becomes Timeout (then() on it throws from now on), and so does every
    // pending state up the chain. If the chain's source itself was still
    // pending, `task` runs now on the calling thread and the source ignores
    // its late result, so no continuation between the source and here runs.
    // Where the chain meets a done state (a result already on its way), it
    // stops and `task` is dropped; that result still completes the states
    // made by then() on its way down.
    void timeout(std::function<void()> task)
    {
        internal::propagateTimeout<T>(m_state, std::move(task));
    }

    // For inspection (tests, diagnostics); this library reads results only
    // through then().
    Status status() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->status;
    }
    // A copy of the held result: the completed result while Done and not yet
    // taken by a continuation; what is left of it after that (moved from);
    // the initial one (empty; a value for T = void) before completion.
    Try<T> result() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->result;
    }

private:
    template <class> friend class Future;
    friend class Promise<T>;

    explicit Future(std::shared_ptr<internal::State<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<internal::State<T>> m_state;
};

template <class T>
class Promise
{
public:
    Promise() : m_state(std::make_shared<internal::State<T>>()) {}

    // Only the first call succeeds.
    Future<T> getFuture()
    {
        bool expected = false;
        if (!m_state->retrieved.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
            throw std::runtime_error("Future already retrieved");
        return Future<T>(m_state);
    }

    // Completes the state and, if a continuation is stored, calls it on this
    // thread after the lock is released. A late or second completion of a
    // source state is ignored; a state made by then() is completed even after
    // it was timed out.
    void setTry(Try<T>&& t)
    {
        std::function<void(Try<T>&&)> continuation;
        Try<T> delivered;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (!m_state->upstreamHook && m_state->status != Status::Pending)
                return;
            m_state->status = Status::Done;
            m_state->result = std::move(t);
            if (!m_state->continuation)
                return;
            // Taken out under the lock, so that nothing reads the fields unlocked.
            continuation.swap(m_state->continuation);
            delivered = std::move(m_state->result);
        }
        continuation(std::move(delivered));
    }

    void setException(std::exception_ptr exception) { setTry(Try<T>(std::move(exception))); }

    template <class U = T>
    void setValue(internal::NonVoid<U> value)
    {
        setTry(Try<T>(std::move(value)));
    }
    template <class U = T, std::enable_if_t<std::is_void<U>::value, int> = 0>
    void setValue()
    {
        setTry(Try<void>());
    }

private:
    template <class> friend class Future;

    std::shared_ptr<internal::State<T>> m_state;
};

template <class T>
template <class F>
Future<internal::ContinuationResultT<T, F>> Future<T>::then(QPointer<QObject> context, F&& f)
{
    using R = internal::ContinuationResultT<T, F>;
    using Fn = std::decay_t<F>;

    Promise<R> next;
    Future<R> nextFuture = next.getFuture();
    // The context is read here only, on the caller's thread while the caller
    // holds it; a delivery later never touches it off its own thread.
    QObject* receiver = context.data();
    bool runHere = false;
    std::shared_ptr<internal::ContextRelay> relay;
    if (receiver) {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            runHere = m_state->status == Status::Done; // final: still so below
        }
        runHere = runHere && receiver->thread() == QThread::currentThread();
        // A result already here for a context on this thread runs at once
        // and needs no way to another thread.
        if (!runHere)
            relay = std::make_shared<internal::ContextRelay>(receiver);
    }
    // Built before locking so that no copy of f is made under the lock.
    std::function<void(Try<T>&&)> deliver =
        [runHere, relay = std::move(relay), f = Fn(std::forward<F>(f)), next = std::move(next)](Try<T>&& t) mutable {
            if (runHere)
                next.setTry(internal::runContinuation<R>(f, std::move(t)));
            else
                internal::postToContextThread(relay.get(), std::move(f), std::move(next), std::move(t));
        };
    std::weak_ptr<internal::State<T>> upstream = m_state;
    std::function<void(std::function<void()>&&)> hook = [upstream](std::function<void()>&& task) {
        internal::propagateTimeout<T>(upstream, std::move(task));
    };

    // One critical section: either a racing setTry finds the stored
    // continuation, or this finds Done and delivers itself.
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->status == Status::Timeout)
        throw std::runtime_error("Wrong state : Timeout");
    if (m_state->status == Status::Done) {
        Try<T> ready(std::move(m_state->result));
        lock.unlock();
        deliver(std::move(ready));
        return nextFuture;
    }
    nextFuture.m_state->upstreamHook = std::move(hook);
    m_state->continuation = std::move(deliver);
    return nextFuture;
}

// One value shared by every future taken from it, before or after the value
// is set. Handed out as a QSharedPointer; getFuture and setValue may be
// called from any thread.
template <class T>
class SharedPromise
{
    static_assert(!std::is_void<T>::value, "SharedPromise needs a value type");

public:
    SharedPromise() = default;
    SharedPromise(const SharedPromise&) = delete;
    SharedPromise& operator=(const SharedPromise&) = delete;

    // A future completed by setValue; once the value is set, a future that
    // already holds a copy of it.
    Future<T> getFuture()
    {
        Promise<T> promise;
        Future<T> future = promise.getFuture();
        Try<T> copy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_hasValue) {
                m_pending.push_back(promise);
                return future;
            }
            copy = Try<T>(static_cast<const T&>(m_result.value()));
        }
        promise.setTry(std::move(copy));
        return future;
    }

    // Sets the value once and completes every future taken so far, each with
    // its own copy, in the order they were taken. A second call throws
    // std::runtime_error and changes nothing.
    void setValue(T&& value)
    {
        std::vector<Promise<T>> taken;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_hasValue)
                throw std::runtime_error("SharedPromise value already set");
            m_result = Try<T>(std::move(value));
            m_hasValue = true;
            taken.swap(m_pending);
        }
        // m_result is never written again once m_hasValue is set.
        const T& stored = static_cast<const Try<T>&>(m_result).value();
        for (Promise<T>& promise : taken)
            promise.setTry(Try<T>(stored));
    }
    void setValue(const T& value) { setValue(T(value)); }

private:
    std::mutex m_mutex; // guards m_result, m_hasValue and m_pending
    Try<T> m_result;
    bool m_hasValue = false;
    std::vector<Promise<T>> m_pending;
};

} // namespace zol_async
