// Cost of the subscription road against a bare queued call.
//
// (a) Callbackers::dispatch<T> of N messages from this thread to subscribers
//     on a thread running an event loop, until the last handler has run;
// (b) the same N messages posted with QMetaObject::invokeMethod and a lambda
//     holding the same std::shared_ptr.
// Also: four subscribers, deliver() of a typical reply from its bytes, and
// the cost of ending one subscription among 64 and among 4096 of one type
// (by cancel and by destroying receivers), against a bare disconnect.
// The last line is "dispatch/bare ratio: X" for one subscriber.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ServerProxy/MessageMacros.h"
#include "ServerProxy/ServerProxy.h"
#include "ServerProxyQt/ListenerSupport.h"

// Each row gives a field's type, member and getter. typicalReply() fills the members by the names
// in the middle column, so a field added here needs a value there too, or deliver() is measured on
// bytes where it is empty.
#define ZOL_FIELDS_BenchReply(X)             \
    X(quint64, uid, GetUid)                   \
    X(quint32, status, GetStatus)             \
    X(std::string, name, GetName)             \
    X(std::string, avatar, GetAvatar)         \
    X(std::vector<std::string>, tags, GetTags) \
    X(std::vector<quint64>, ids, GetIds)
ZOL_SP_MESSAGE_BEGIN(BenchReply, 0x7E000001, ZOL_FIELDS_BenchReply)
ZOL_SP_MESSAGE_END

namespace {

// With four subscribers a run counts 4 * 50000 = 200000 handler calls, which must fit the int that
// Countdown takes.
constexpr int kMessages = 50000;
// Runs alternate between the two roads, in turn first and second, and each
// pair gives one ratio; the median of those is reported.
constexpr int kPairs = 21;

// Lets the measuring thread sleep until handlers on another thread have run a given number of
// times. Each run needs one reset(), exactly that many hits and one wait(), which leaves the
// semaphore at zero for the next run.
class Countdown {
public:
    void reset(int target)
    {
        // A plain int is enough because it is written before the run's first message is posted,
        // and while no handler of the previous run is still pending.
        m_target = target;
        m_count.store(0);
    }
    void hit()
    {
        // fetch_add returns the count before this hit, so for a target of 50000 just the hit that
        // reads 49999 releases the semaphore. Relaxed order suffices, as the semaphore itself does
        // the hand-over between the threads.
        if (m_count.fetch_add(1, std::memory_order_relaxed) + 1 == m_target)
            m_done.release();
    }
    void wait() { m_done.acquire(); }

private:
    std::atomic<int> m_count{0};
    int m_target = 0;
    QSemaphore m_done;
};

// A QObject, so that it belongs to a thread: main() creates the sinks inside LoopThread::run(),
// and queued calls to them therefore run there.
class Sink : public QObject {
public:
    explicit Sink(Countdown* countdown) : m_countdown(countdown) {}
    void onReply(std::shared_ptr<BenchReply> reply)
    {
        // A null reply is not counted. The run's wait() would then block for good instead of
        // reporting a figure for messages that did not arrive.
        if (reply)
            m_countdown->hit();
    }

private:
    Countdown* m_countdown;
};

// A thread with an event loop and an object living on it, through which other threads run code
// there. run() must not be called from that thread itself: a blocking queued call to one's own
// thread deadlocks.
class LoopThread {
public:
    LoopThread()
    {
        m_context = new QObject;
        // Moved before the thread starts, while this thread still owns the object; Qt lets an
        // object be pushed to another thread only from its current one.
        m_context->moveToThread(&m_thread);
        m_thread.start();
        // Returns once the loop handles events, so the thread's start-up does not leak into the
        // first measurement.
        run([] {});
    }
    ~LoopThread()
    {
        // The order matters: a QThread must not be destroyed while running, and after wait() no
        // event for m_context can be in progress, so it can be deleted from here.
        m_thread.quit();
        m_thread.wait();
        delete m_context;
    }
    // Blocks until f has returned, which is why callers may capture their locals by reference.
    void run(std::function<void()> f) { QMetaObject::invokeMethod(m_context, std::move(f), Qt::BlockingQueuedConnection); }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

// Divides by messages, not by handler calls: with four subscribers the figure covers four
// deliveries. The body has to include the wait for the last handler, or only the posting is timed.
double nsPerMessage(const std::function<void()>& body, int messages)
{
    QElapsedTimer timer;
    timer.start();
    body();
    return double(timer.nsecsElapsed()) / messages;
}

// Ending each of `subscribers` subscriptions of one type, on the receivers'
// thread, in ns per subscription: through the handle, or with the receiver.
struct Teardown {
    double cancel = 0;
    double destroy = 0;
    double disconnect = 0;
};

Teardown teardownCost(LoopThread& thread, int subscribers)
{
    Teardown cost;
    thread.run([&] {
        const auto subscribe = [subscribers](std::vector<QObject*>& receivers, std::vector<ListenHandle>& handles) {
            for (int i = 0; i < subscribers; ++i) {
                receivers.push_back(new QObject);
                handles.push_back(listen<BenchReply>(receivers.back(), [](std::shared_ptr<BenchReply>) {}));
            }
        };
        std::vector<QObject*> receivers;
        std::vector<ListenHandle> handles;
        subscribe(receivers, handles);
        // Subscribing stays outside the timed body, and the receivers are still alive, so this
        // figure holds the cancelling alone.
        cost.cancel = nsPerMessage([&] {
            for (ListenHandle& handle : handles)
                handle.cancel();
        }, subscribers);
        qDeleteAll(receivers);
        // qDeleteAll() leaves the dead pointers in the vector. Without the clear, the second
        // subscribe() would append to them and the next qDeleteAll() would delete them twice.
        receivers.clear();
        handles.clear();

        subscribe(receivers, handles);
        // The handles are deliberately not cancelled here, so the receiver's destruction has to
        // end the subscription. The time includes deleting the QObject itself.
        cost.destroy = nsPerMessage([&] { qDeleteAll(receivers); }, subscribers);

        QObject sender;
        QObject context;
        std::vector<QMetaObject::Connection> connections;
        // All connections share one sender and one signal, the counterpart of many subscriptions
        // to one message type.
        for (int i = 0; i < subscribers; ++i)
            connections.push_back(QObject::connect(&sender, &QObject::objectNameChanged, &context, [] {}));
        cost.disconnect = nsPerMessage([&] {
            for (const QMetaObject::Connection& connection : connections)
                QObject::disconnect(connection);
        }, subscribers);
    });
    return cost;
}

double median(std::vector<double> values)
{
    // Sorts its own copy, so the caller's order is kept. The vector must not be empty; 21 values
    // give index 10, the middle one.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::shared_ptr<BenchReply> typicalReply()
{
    auto reply = std::make_shared<BenchReply>();
    reply->uid = 1234567890123ull;
    reply->status = 2;
    reply->name = "A. Student";
    reply->avatar = "https://cdn.example.invalid/avatars/1234567890123/small.png";
    reply->tags = {"class-7", "grade-2", "math"};
    reply->ids = {1, 2, 3, 4, 5, 6, 7, 8};
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    LoopThread receivers;
    Countdown countdown;
    std::vector<Sink*> sinks;
    receivers.run([&] {
        for (int i = 0; i < 4; ++i)
            sinks.push_back(new Sink(&countdown));
    });
    // Both roads pass this one object by shared_ptr, so they compare delivery and not the copying
    // of strings and vectors.
    const std::shared_ptr<BenchReply> message = typicalReply();
    const QByteArray bytes = message->Serialize();
    auto& proxy = zol::serverproxy::ServerProxy::instance();

    // One subscription on each of the first `active` sinks.
    std::vector<ListenHandle> handles;
    // Runs on the sinks' thread and blocks, so the old subscriptions are cancelled and the new
    // ones in place before a timed run starts.
    const auto setSubscribers = [&](int active) {
        receivers.run([&] {
            for (ListenHandle& h : handles)
                h.cancel();
            handles.clear();
            for (int i = 0; i < active; ++i)
                handles.push_back(listen(sinks[size_t(i)], &Sink::onReply));
        });
    };

    // The subscriber count must equal the one last given to setSubscribers(). With fewer active
    // the wait never ends; with more, surplus hits spill into the next run's count.
    const auto dispatchRun = [&](int subscribers) {
        countdown.reset(kMessages * subscribers);
        return nsPerMessage([&] {
            for (int i = 0; i < kMessages; ++i)
                Callbackers::dispatch<BenchReply>(message);
            countdown.wait();
        }, kMessages);
    };
    // Posts straight to the sinks, one call per receiver, so it does not depend on the
    // subscriptions that are set.
    const auto bareRun = [&](int subscribers) {
        countdown.reset(kMessages * subscribers);
        return nsPerMessage([&] {
            for (int i = 0; i < kMessages; ++i) {
                for (int s = 0; s < subscribers; ++s) {
                    Sink* sink = sinks[size_t(s)];
                    QMetaObject::invokeMethod(sink, [sink, message] { sink->onReply(message); }, Qt::QueuedConnection);
                }
            }
            countdown.wait();
        }, kMessages);
    };
    // Expects one hit per message, so it has to run while exactly one sink is subscribed, as
    // compare(1) leaves it.
    const auto deliverRun = [&] {
        countdown.reset(kMessages);
        return nsPerMessage([&] {
            for (int i = 0; i < kMessages; ++i)
                proxy.deliver(BenchReply::kMessageId, bytes, unsigned(i));
            countdown.wait();
        }, kMessages);
    };

    struct Comparison {
        double dispatch = 0; // median ns per message
        double bare = 0;
        double ratio = 0; // median of the per-pair ratios
    };
    const auto compare = [&](int subscribers) {
        setSubscribers(subscribers);
        dispatchRun(subscribers); // warm-up
        bareRun(subscribers);
        std::vector<double> dispatch, bare, ratios;
        for (int pair = 0; pair < kPairs; ++pair) {
            double d = 0, b = 0;
            // Even pairs start with dispatch and odd ones with the bare calls, so a drift in
            // machine speed does not favour one road.
            if (pair % 2 == 0) {
                d = dispatchRun(subscribers);
                b = bareRun(subscribers);
            } else {
                b = bareRun(subscribers);
                d = dispatchRun(subscribers);
            }
            dispatch.push_back(d);
            bare.push_back(b);
            // Taken within the pair, whose runs are neighbours in time. Dispatch 10, 20, 30
            // against bare 10, 10, 30 gives ratios 1, 2, 1 and a median of 1, while the medians
            // themselves would give 20 / 10 = 2.
            ratios.push_back(d / b);
        }
        return Comparison{median(dispatch), median(bare), median(ratios)};
    };

    const Comparison one = compare(1);
    std::vector<double> deliver;
    deliverRun(); // warm-up
    for (int run = 0; run < kPairs; ++run)
        deliver.push_back(deliverRun());
    const Comparison four = compare(4);
    // Ends the sinks' subscriptions, so that they do not add to the 64 and 4096 counted below.
    setSubscribers(0);
    const Teardown few = teardownCost(receivers, 64);
    const Teardown many = teardownCost(receivers, 4096);
    // The sinks are deleted on their own thread, while its loop still runs and the countdown they
    // point to still exists.
    receivers.run([&] {
        handles.clear();
        for (Sink* sink : sinks)
            delete sink;
    });

    std::printf("messages per run: %d, %d alternating pairs of runs, medians\n", kMessages, kPairs);
    std::printf("dispatch, 1 subscriber: %.0f ns/message\n", one.dispatch);
    std::printf("bare queued call, 1 receiver: %.0f ns/message\n", one.bare);
    std::printf("dispatch, 4 subscribers: %.0f ns/message\n", four.dispatch);
    std::printf("bare queued calls, 4 receivers: %.0f ns/message\n", four.bare);
    std::printf("4 subscribers dispatch/bare ratio: %.3f\n", four.ratio);
    std::printf("deliver from %d bytes (decode + dispatch), 1 subscriber: %.0f ns/message\n", int(bytes.size()),
                median(deliver));
    for (const auto& [count, cost] : {std::make_pair(64, few), std::make_pair(4096, many)})
        std::printf("teardown among %d subscribers: cancel %.0f ns, receiver destroyed %.0f ns, bare disconnect %.0f ns "
                    "per subscription\n",
                    count, cost.cancel, cost.destroy, cost.disconnect);
    std::printf("dispatch/bare ratio: %.3f\n", one.ratio);
    return 0;
}
