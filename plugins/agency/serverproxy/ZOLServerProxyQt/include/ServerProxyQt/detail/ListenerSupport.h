#pragma once

// Subscriptions to decoded server messages.
//
// Callbackers is the process-wide registry: per message type an ordered list
// of weak entries. A Listener owns one subscriber's callback and enters it in
// the registry (and registers the type's creator under its message id).
// listen() binds a Listener to a receiving QObject through a hidden child
// object, and hands each message to the receiver's own thread.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ServerProxy/ListenAble.h"
#include "ServerProxy/LogStream.h"
#include "ServerProxy/MessageProcessor.h"
#include "ServerProxy/TypeKey.h"
#include "zolserverproxy_export.h"

namespace listen_detail {

template <class T, class = void>
struct HasMessageId : std::false_type {};
template <class T>
struct HasMessageId<T, std::void_t<decltype(T::kHasMessageId), decltype(T::kMessageId)>>
    : std::bool_constant<T::kHasMessageId> {};
template <class T>
inline constexpr bool hasMessageId = HasMessageId<T>::value;

// Which subscription tokens the calling thread is delivering through right
// now; one record per process (ZOLServerProxy), whatever module asks.
ZOLSERVERPROXY_EXPORT void enterDelivery(const void* token) noexcept;
ZOLSERVERPROXY_EXPORT void leaveDelivery(const void* token) noexcept;
ZOLSERVERPROXY_EXPORT bool deliveringOnCurrentThread(const void* token) noexcept;

class DeliveryScope {
public:
    explicit DeliveryScope(const void* token) noexcept : m_token(token) { enterDelivery(token); }
    ~DeliveryScope() { leaveDelivery(m_token); }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    const void* m_token;
};

} // namespace listen_detail

template <class T, class Enable = void>
class Listener;

class ZOLSERVERPROXY_EXPORT Callbackers {
public:
    class CallbackerWrapperBase {
    public:
        virtual ~CallbackerWrapperBase() = default;
    };

    template <class T>
    class CallbackerWrapper : public CallbackerWrapperBase {
    public:
        using Function = std::function<void(std::shared_ptr<T>)>;
        using Filter = std::function<std::shared_ptr<ListenAble>(std::shared_ptr<T>)>;

        CallbackerWrapper(std::shared_ptr<Function> callback, Filter messageFilter)
            : owner(std::move(callback)), m_identity(!messageFilter)
        {
            filter = m_identity ? Filter(&identity) : std::move(messageFilter);
        }

        void call(std::shared_ptr<T> message)
        {
            const std::shared_ptr<Function> function = owner.lock();
            if (!function)
                return;
            // The identity filter gives back the message itself.
            std::shared_ptr<T> filtered =
                m_identity ? std::move(message) : std::static_pointer_cast<T>(filter(std::move(message)));
            if (filtered && *function)
                (*function)(std::move(filtered));
        }

        bool expired() const { return owner.use_count() == 0; }

        std::weak_ptr<Function> owner;
        Filter filter;

    private:
        static std::shared_ptr<ListenAble> identity(std::shared_ptr<T> message) { return message; }

        bool m_identity;
    };

    template <class T>
    static void add(std::shared_ptr<std::function<void(std::shared_ptr<T>)>> owner,
                    std::function<std::shared_ptr<ListenAble>(std::shared_ptr<T>)> filter)
    {
        addEntry<T>(std::move(owner), std::move(filter));
    }

    template <class T>
    static void dispatch(std::shared_ptr<T> message)
    {
        // Subscriber code runs only after the lock is released, so it may
        // subscribe or unsubscribe on this thread.
        Snapshot entries;
        EntryList& list = entriesOf<T>();
        {
            std::lock_guard<std::mutex> lock(s_callbackersMutex());
            entries.assign(list);
        }
        const std::size_t n = entries.size();
        for (std::size_t i = 0; i < n; ++i) {
            auto* entry = static_cast<CallbackerWrapper<T>*>(entries[i].get());
            if (i + 1 < n)
                entry->call(message);
            else
                entry->call(std::move(message)); // the last one takes this reference
        }
    }

    template <class T>
    static void purgeExpired()
    {
        EntryList& list = entriesOf<T>();
        std::lock_guard<std::mutex> lock(s_callbackersMutex());
        for (auto it = list.begin(); it != list.end();) {
            if (static_cast<const CallbackerWrapper<T>*>(it->get())->expired())
                it = list.erase(it);
            else
                ++it;
        }
    }

    // Entries listed under T, live or expired but not yet purged.
    template <class T>
    static std::size_t entryCount()
    {
        std::lock_guard<std::mutex> lock(s_callbackersMutex());
        const auto& map = s_callbackers();
        const auto it = map.find(zol::serverproxy::typeKey<T>());
        return it == map.end() ? 0 : it->second.size();
    }

private:
    template <class, class>
    friend class Listener;

    using EntryList = std::list<std::shared_ptr<CallbackerWrapperBase>>;
    using Registry = std::map<std::string, EntryList>;
    // Where an entry stands in its list; valid until that entry is erased.
    using Position = EntryList::iterator;

    template <class T>
    static Position addEntry(std::shared_ptr<std::function<void(std::shared_ptr<T>)>> owner,
                             std::function<std::shared_ptr<ListenAble>(std::shared_ptr<T>)> filter)
    {
        auto entry = std::make_shared<CallbackerWrapper<T>>(std::move(owner), std::move(filter));
        EntryList& list = entriesOf<T>();
        std::lock_guard<std::mutex> lock(s_callbackersMutex());
        return list.insert(list.end(), std::move(entry));
    }

    // Erases one entry, however long its list. A purge never takes it first:
    // its owner is still alive.
    template <class T>
    static void removeEntry(Position position)
    {
        std::shared_ptr<CallbackerWrapperBase> entry; // freed after the unlock
        EntryList& list = entriesOf<T>();
        std::lock_guard<std::mutex> lock(s_callbackersMutex());
        entry = std::move(*position);
        list.erase(position);
    }

    // One of each per process, defined in ZOLServerProxy.
    static Registry& s_callbackers();
    static std::mutex& s_callbackersMutex();

    // The list under T's key, made on first use. Keys are never removed and
    // map nodes never move, so the list's address holds for the process.
    template <class T>
    static EntryList& entriesOf()
    {
        static EntryList* const list = [] {
            std::lock_guard<std::mutex> lock(s_callbackersMutex());
            return &s_callbackers()[zol::serverproxy::typeKey<T>()];
        }();
        return *list;
    }

    // A copy of a type's entries; short lists need no allocation.
    class Snapshot {
    public:
        void assign(const EntryList& list)
        {
            m_size = list.size();
            if (m_size > kInline)
                m_spill.assign(list.begin(), list.end());
            else
                std::copy(list.begin(), list.end(), m_inline.begin());
        }
        std::size_t size() const { return m_size; }
        const std::shared_ptr<CallbackerWrapperBase>& operator[](std::size_t i) const
        {
            return m_size > kInline ? m_spill[i] : m_inline[i];
        }

    private:
        static constexpr std::size_t kInline = 8;
        std::array<std::shared_ptr<CallbackerWrapperBase>, kInline> m_inline;
        std::vector<std::shared_ptr<CallbackerWrapperBase>> m_spill;
        std::size_t m_size = 0;
    };
};

template <class T>
class Listener<T, void> {
public:
    using Callback = std::function<void(std::shared_ptr<T>)>;
    using Filter = std::function<std::shared_ptr<ListenAble>(std::shared_ptr<T>)>;

    Listener(Callback function, Filter filter, std::weak_ptr<void> token)
        : callback(std::make_shared<Callback>(Guarded{std::move(function), std::move(token)})),
          m_position(Callbackers::addEntry<T>(callback, std::move(filter)))
    {
        if constexpr (listen_detail::hasMessageId<T>)
            registerCreator(T::kMessageId);
    }

    Listener(Callback function, std::weak_ptr<void> token) : Listener(std::move(function), Filter(), std::move(token)) {}

    // Erases its own entry rather than purging the type's list: ending one of
    // many subscriptions costs the same as ending the only one.
    ~Listener()
    {
        Callbackers::removeEntry<T>(m_position);
        callback.reset();
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    static void registerCreator(unsigned int id)
    {
        MessageProcessor::registerCreator(id, []() -> std::shared_ptr<MessageProcessor> {
            auto message = std::make_shared<T>();
            message->setCallbackInvoker([](std::shared_ptr<ListenAble> self) {
                Callbackers::dispatch<T>(std::static_pointer_cast<T>(std::move(self)));
            });
            return message;
        });
    }

private:
    // Delivers only while the subscription's token can be locked; the locked
    // token is held, and the delivery recorded, for the whole call.
    struct Guarded {
        Callback function;
        std::weak_ptr<void> token;

        void operator()(std::shared_ptr<T> message) const
        {
            const std::shared_ptr<void> locked = token.lock();
            if (!locked || !function)
                return;
            listen_detail::DeliveryScope scope(locked.get());
            function(std::move(message));
        }
    };

    std::shared_ptr<Callback> callback;
    Callbackers::Position m_position;
};

namespace listen_detail {

// Opens when the last strong reference to a subscription's token is gone,
// i.e. when no delivery through it is still in progress.
class TokenGate {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex; // guards m_open
    std::condition_variable m_opened;
    bool m_open = false;
};

// What a subscription and its handles share. The delivery path is held here,
// not by the subscription object, so that ending it from any thread never
// reads an object that may be dying on its own thread.
struct ListenHandleState {
    std::atomic<bool> cancelled{false};

    // Set before the state is shared; constant after.
    std::shared_ptr<TokenGate> gate;
    const void* tokenKey = nullptr;

    std::mutex mutex; // guards the fields below
    // The subscription object while the subscription is active. Its destructor
    // takes the lock before anything of it goes.
    QObject* subscription = nullptr;
    std::shared_ptr<void> token;
    std::shared_ptr<void> listener;
    // Seen by deliveries already queued: set, they do nothing.
    std::shared_ptr<std::atomic<bool>> ended;
};

// Ends the subscription from any thread: queued deliveries become no-ops, no
// new one starts, and the registry entry goes. With `dispose` the subscription
// object is deleted too (later, by its own thread, when called elsewhere).
// Returns once no delivery through it runs on another thread.
ZOLSERVERPROXY_EXPORT void endSubscription(ListenHandleState& state, bool dispose);

inline constexpr int kFallbackWarningLine = 41;

template <class T>
using Callback = std::function<void(std::shared_ptr<T>)>;

inline bool runsEventLoop(const QObject* object)
{
    const QThread* const thread = object->thread();
    return thread && thread->loopLevel() > 0;
}

template <class T>
void warnDirectCallback()
{
    LogStream stream(LogStream::Warning, __FILE__, kFallbackWarningLine, "listen_detail::invokeOnReceiver");
    stream.appendSeparator();
    stream << "[Proxy]";
    stream.appendSeparator();
    stream << "Warning: ListenSupport fallback to direct callback in thread without event loop, message type:";
    stream.appendSeparator();
    stream << zol::serverproxy::typeKey<T>();
}

// Posts the call to the receiver's thread when that thread runs an event
// loop; otherwise warns and calls at once on this thread.
template <class T>
void invokeOnReceiver(const QPointer<QObject>& receiver, const Callback<T>& callback, const std::shared_ptr<T>& message)
{
    QObject* const object = receiver.data();
    if (!object || !callback)
        return;
    if (runsEventLoop(object)) {
        QMetaObject::invokeMethod(
            object,
            [receiver, callback, message]() mutable {
                if (receiver)
                    callback(std::move(message));
            },
            Qt::QueuedConnection);
        return;
    }
    warnDirectCallback<T>();
    callback(message);
}

// What a forwarder hands messages to: the guarded receiver and the
// subscriber's callback, fixed at subscription. Queued calls share it.
template <class T>
struct DeliveryTarget {
    DeliveryTarget(QPointer<QObject> r, Callback<T> c) : receiver(std::move(r)), callback(std::move(c)) {}

    QPointer<QObject> receiver;
    Callback<T> callback;
    std::atomic<bool> ended{false};
};

template <class T>
void invokeOnReceiver(const std::shared_ptr<const DeliveryTarget<T>>& target, std::shared_ptr<T> message)
{
    QObject* const object = target->receiver.data();
    if (!object || !target->callback)
        return;
    if (runsEventLoop(object)) {
        QMetaObject::invokeMethod(
            object,
            [target, message = std::move(message)]() mutable {
                if (!target->ended.load(std::memory_order_acquire) && target->receiver)
                    target->callback(std::move(message));
            },
            Qt::QueuedConnection);
        return;
    }
    warnDirectCallback<T>();
    target->callback(std::move(message));
}

template <class T>
struct ListenForwarder {
    std::shared_ptr<const DeliveryTarget<T>> target;
    std::weak_ptr<void> token;

    void operator()(std::shared_ptr<T> message) const
    {
        if (token.expired() || target->ended.load(std::memory_order_acquire))
            return;
        invokeOnReceiver<T>(target, std::move(message));
    }
};

template <class T, class F>
class ListenerSubscription : public QObject {
public:
    ListenerSubscription(QObject* receiver, std::shared_ptr<ListenHandleState> handleState, F factory)
        : QObject(receiver && receiver->thread() == QThread::currentThread() ? receiver : nullptr),
          state(std::move(handleState))
    {
        auto gate = std::make_shared<TokenGate>();
        std::shared_ptr<int> token(new int(0), [gate](int* value) {
            delete value;
            gate->open();
        });
        state->gate = std::move(gate);
        state->tokenKey = token.get();
        if (receiver && !parent())
            followFromAnotherThread(receiver);
        std::shared_ptr<void> made = factory(std::weak_ptr<void>(token));
        std::lock_guard<std::mutex> lock(state->mutex);
        state->subscription = this;
        state->token = std::move(token);
        state->listener = std::move(made);
    }

    ~ListenerSubscription() override { endSubscription(*state, false); }

    void release() { endSubscription(*state, false); }
    void cancel() { endSubscription(*state, true); }

private:
    // A receiver on another thread cannot take this object as its child; the
    // subscription then ends when the receiver is destroyed.
    void followFromAnotherThread(QObject* receiver)
    {
        moveToThread(receiver->thread());
        QObject::connect(receiver, &QObject::destroyed, this, [this]() { delete this; }, Qt::DirectConnection);
    }

    std::shared_ptr<ListenHandleState> state;
};

} // namespace listen_detail

// The result of listen(). Copies share one state; dropping every copy does
// not end the subscription, which lives as long as its receiver.
class ListenHandle {
public:
    ListenHandle() = default;
    explicit ListenHandle(std::shared_ptr<listen_detail::ListenHandleState> state) : m_state(std::move(state)) {}

    // Ends the subscription early, from any thread; messages already queued
    // for it are dropped. Does nothing on an empty handle or a subscription
    // already ended.
    void cancel() const
    {
        if (m_state)
            listen_detail::endSubscription(*m_state, true);
    }

    bool isValid() const { return m_state != nullptr; }
    bool isCancelled() const { return m_state && m_state->cancelled.load(); }
    // The subscription object while it is active, else null.
    QObject* subscription() const
    {
        if (!m_state)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->subscription;
    }
    const std::shared_ptr<listen_detail::ListenHandleState>& state() const { return m_state; }

private:
    std::shared_ptr<listen_detail::ListenHandleState> m_state;
};

// Function form: every message of type T reaches `callback` on the receiver's
// thread. Must be called on the receiver's thread. A null receiver or an
// empty callback gives an empty handle and subscribes nothing.
template <class T>
ListenHandle listen(QObject* receiver, std::function<void(std::shared_ptr<T>)> callback)
{
    const QPointer<QObject> guardedReceiver(receiver);
    if (guardedReceiver.isNull() || !callback)
        return ListenHandle();

    using ListenerPtr = std::shared_ptr<Listener<T, void>>;
    using F = std::function<ListenerPtr(std::weak_ptr<void>)>;
    using Subscription = listen_detail::ListenerSubscription<T, F>;
    using Target = listen_detail::DeliveryTarget<T>;

    auto state = std::make_shared<listen_detail::ListenHandleState>();
    auto target = std::make_shared<Target>(guardedReceiver, std::move(callback));
    state->ended = std::shared_ptr<std::atomic<bool>>(target, &target->ended);
    F factory = [target = std::shared_ptr<const Target>(target)](std::weak_ptr<void> token) -> ListenerPtr {
        return std::make_shared<Listener<T, void>>(listen_detail::ListenForwarder<T>{target, token}, token);
    };
    new Subscription(receiver, state, std::move(factory));
    return ListenHandle(std::move(state));
}

// Member form: `handler` of `receiver` (or of one of its bases) gets every
// message of type T on the receiver's thread.
template <class T, class Receiver, class Object>
ListenHandle listen(Object* receiver, void (Receiver::*handler)(std::shared_ptr<T>))
{
    static_assert(std::is_base_of_v<QObject, Object>, "the receiver must be a QObject");
    static_assert(std::is_base_of_v<Receiver, Object>, "the handler must be a member of the receiver");
    if (!receiver || !handler)
        return ListenHandle();
    Receiver* const target = receiver;
    return listen<T>(static_cast<QObject*>(receiver),
                     std::function<void(std::shared_ptr<T>)>(
                         [target, handler](std::shared_ptr<T> message) { (target->*handler)(std::move(message)); }));
}
