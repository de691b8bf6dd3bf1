/*
 * Exercises subscriptions from the bare registry up to delivery across threads. Messages handed
 * over with deliver or raise are dispatched on the proxy's thread; each live subscription then
 * gets a call queued to its receiver's thread or, when that thread runs no event loop, a direct
 * call on the proxy thread. Tests therefore flush the proxy first and sync the receiver's thread
 * second before they read the recorder. The registry and the creator map are shared by the whole
 * process, so counts are compared with earlier ones or taken on types that no other test here
 * subscribes to. Receivers living on a worker are created and deleted there.
 */
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ServerProxy/LogCapture.h"
#include "support/ProxyTestSupport.h"

using namespace proxytest;

// Message types of this file alone, so that registry counts start at zero.
#define ZOL_FIELDS_RegistryProbe(X) X(quint32, n, GetN)
ZOL_SP_MESSAGE_BEGIN(RegistryProbe, 0x7F000101, ZOL_FIELDS_RegistryProbe)
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_NeverSubscribed(X) X(quint32, n, GetN)
ZOL_SP_MESSAGE_BEGIN(NeverSubscribed, 0x7F0001EE, ZOL_FIELDS_NeverSubscribed)
ZOL_SP_MESSAGE_END

namespace {

// Matched as a whole log item, so it has to equal the logged text exactly, including the colon at
// the end.
const QString kFallbackText =
    QStringLiteral("Warning: ListenSupport fallback to direct callback in thread without event loop, message type:");

std::size_t creatorCount()
{
    // The map is shared between threads, so the lock is held until its size has been read.
    std::lock_guard<std::mutex> lock(MessageProcessor::createrMapMutex());
    return MessageProcessor::getCreaterMap().size();
}

using ProbeFunction = std::function<void(std::shared_ptr<RegistryProbe>)>;

// The returned pointer is the only owner of the callback. Resetting it is how a test makes a
// registry entry expire.
std::shared_ptr<ProbeFunction> probeOwner(std::function<void(std::shared_ptr<RegistryProbe>)> f)
{
    return std::make_shared<ProbeFunction>(std::move(f));
}

} // namespace

// Slots run in declaration order within one process, so each test removes what it subscribed
// before the next one counts entries.
class TestListen : public QObject {
    Q_OBJECT

private slots:
    void registryCallsLiveEntriesInOrder();
    void deliveryOrderAndSameObject();
    void handlersRunOnTheirReceiversThreads();
    void directFallbackWithoutEventLoop_data();
    void directFallbackWithoutEventLoop();
    void receiverDestroyedBeforeDispatch();
    void receiverDestroyedWithMessageQueued();
    void cancel_data();
    void cancel();
    void messagesQueuedBeforeCancelAreDropped_data();
    void messagesQueuedBeforeCancelAreDropped();
    void fallbackHandlerCancelsItself();
    void cancelWaitsForDeliveryRunningElsewhere();
    void emptyHandleSubscribesNothing_data();
    void emptyHandleSubscribesNothing();
    void boundMemberWithoutParameters();
    void twoSubscriptionsDeliverTwice();
    void eventWithoutIdHasNoCreator();
    void listenFromAnotherThread();
};

// Part of the registry that needs no QObject: order, expiry, filters, and an
// entry added during a dispatch.
void TestListen::registryCallsLiveEntriesInOrder()
{
    QStringList calls;
    auto first = probeOwner([&](std::shared_ptr<RegistryProbe> m) { calls << QStringLiteral("first:%1").arg(m->n); });
    std::shared_ptr<ProbeFunction> late;
    auto second = probeOwner([&](std::shared_ptr<RegistryProbe> m) {
        calls << QStringLiteral("second:%1").arg(m->n);
        // The callback runs in each dispatch, but the new entry must be added only once, during
        // the first.
        if (!late) {
            late = probeOwner([&](std::shared_ptr<RegistryProbe> m2) { calls << QStringLiteral("late:%1").arg(m2->n); });
            Callbackers::add<RegistryProbe>(late, {});
        }
    });
    auto rejected = probeOwner([&](std::shared_ptr<RegistryProbe>) { calls << QStringLiteral("rejected"); });
    // Holds no target. Calling it would throw std::bad_function_call, so a dispatch has to pass
    // over it.
    auto empty = std::make_shared<ProbeFunction>();

    Callbackers::add<RegistryProbe>(first, {});
    Callbackers::add<RegistryProbe>(second, {});
    // A filter that returns null keeps its entry from being called although the callback is alive.
    // The empty filter used for the others lets every message through.
    Callbackers::add<RegistryProbe>(rejected, [](std::shared_ptr<RegistryProbe>) { return std::shared_ptr<ListenAble>(); });
    Callbackers::add<RegistryProbe>(empty, {});
    // Entries are counted whether or not they can be called, so the rejected and the empty one are
    // included.
    QCOMPARE(Callbackers::entryCount<RegistryProbe>(), std::size_t(4));

    auto message = std::make_shared<RegistryProbe>();
    message->n = 1;
    Callbackers::dispatch<RegistryProbe>(message);
    // The entry added while this dispatch was running does not receive the message being
    // dispatched; it joins from the next one on, in last place.
    QCOMPARE(calls, (QStringList{"first:1", "second:1"}));

    calls.clear();
    message->n = 2;
    Callbackers::dispatch<RegistryProbe>(message);
    QCOMPARE(calls, (QStringList{"first:2", "second:2", "late:2"}));

    // The registry keeps nothing alive; purging removes every expired entry.
    calls.clear();
    first.reset();
    empty.reset();
    // Dropping an owner does not shrink the registry by itself: first, second, rejected, empty and
    // late still make five. The purge then removes the two expired ones and leaves three.
    QCOMPARE(Callbackers::entryCount<RegistryProbe>(), std::size_t(5));
    Callbackers::purgeExpired<RegistryProbe>();
    QCOMPARE(Callbackers::entryCount<RegistryProbe>(), std::size_t(3));
    message->n = 3;
    Callbackers::dispatch<RegistryProbe>(message);
    QCOMPARE(calls, (QStringList{"second:3", "late:3"}));

    second.reset();
    rejected.reset();
    late.reset();
    Callbackers::purgeExpired<RegistryProbe>();
    QCOMPARE(Callbackers::entryCount<RegistryProbe>(), std::size_t(0));
    // Only the local pointer is left, so no dispatch kept a copy of the message.
    QCOMPARE(message.use_count(), 1L);
}

// Two receivers of one type and one of another show that a message is decoded once and shared, and
// that receivers on one thread are called in the order they subscribed.
void TestListen::deliveryOrderAndSameObject()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r1 = nullptr;
    Receiver* r2 = nullptr;
    Receiver* r3 = nullptr;
    worker.run([&] {
        r1 = new Receiver(&recorder, QStringLiteral("r1"));
        r2 = new Receiver(&recorder, QStringLiteral("r2"));
        r3 = new Receiver(&recorder, QStringLiteral("r3"));
        listen(r1, &Receiver::onNotice);
        listen(r2, &Receiver::onNotice);
        listen(r3, &Receiver::onOther);
    });
    // Subscribing is what registers the creator that turns delivered bytes of this id into an
    // object.
    QVERIFY(MessageProcessor::findCreator(TestNotice::kMessageId));

    for (quint64 uid = 1; uid <= 3; ++uid)
        QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(uid), unsigned(uid)));
    QVERIFY(settle({&worker}));

    const QList<Delivery> got = recorder.all();
    QCOMPARE(recorder.tags(), (QStringList{"r1", "r2", "r1", "r2", "r1", "r2"}));
    // Deliveries come in pairs, one pair per message: indexes 0, 2 and 4 carry the sequences 1, 2
    // and 3. Equal addresses within a pair mean that both receivers got the same object.
    for (int i = 0; i < got.size(); i += 2) {
        QCOMPARE(got[i].message, got[i + 1].message);
        QCOMPARE(got[i].sequence, unsigned(i / 2 + 1));
    }
    // Distinct messages are told apart by their sequence: a freed message's
    // address may be reused by the next one.

    worker.run([&] {
        // Deleted on the thread they live on, as Qt requires for objects that may have events
        // pending there.
        delete r1;
        delete r2;
        delete r3;
    });
}

void TestListen::handlersRunOnTheirReceiversThreads()
{
    LoopThread a(QStringLiteral("thread-a"));
    LoopThread b(QStringLiteral("thread-b"));
    Recorder recorder;
    Receiver* ra = nullptr;
    Receiver* rb = nullptr;
    // The receiver is created inside the job, so it belongs to this thread without being moved.
    a.run([&] { listen(ra = new Receiver(&recorder, QStringLiteral("a")), &Receiver::onNotice); });
    b.run([&] { listen(rb = new Receiver(&recorder, QStringLiteral("b")), &Receiver::onNotice); });

    for (int i = 0; i < 5; ++i)
        QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(i)));
    QVERIFY(settle({&a, &b}));

    // Five messages for each of two receivers. Order between the two threads is not fixed, so each
    // delivery is matched to its thread by tag instead of by position.
    QCOMPARE(recorder.count(), 10);
    for (const Delivery& d : recorder.all()) {
        QCOMPARE(d.thread, d.tag == QLatin1String("a") ? a.thread() : b.thread());
        QVERIFY(d.thread != proxy().thread());
    }
    a.run([&] { delete ra; });
    b.run([&] { delete rb; });
}

// Three ways for a receiver to have no running event loop: its thread is the one running the test
// slots, was never started, or has already ended.
void TestListen::directFallbackWithoutEventLoop_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("test thread, outside any loop") << "test";
    QTest::newRow("thread not started") << "unstarted";
    QTest::newRow("thread already finished") << "finished";
}

void TestListen::directFallbackWithoutEventLoop()
{
    QFETCH(QString, where);
    QThread parked;
    if (where == QLatin1String("finished")) {
        parked.start();
        parked.quit();
        // The thread has to be finished before the receiver moves to it, or the row would not test
        // what its name says.
        QVERIFY(parked.wait());
    }
    Recorder recorder;
    auto* receiver = new Receiver(&recorder, QStringLiteral("r"));
    listen(receiver, &Receiver::onNotice);
    // The same handler is subscribed twice on purpose: two messages times two subscriptions give
    // the four calls and four warnings expected below.
    listen(receiver, &Receiver::onNotice);
    if (where != QLatin1String("test"))
        receiver->moveToThread(&parked); // the subscriptions move with it

    // Installed before the first delivery so that no warning is missed.
    LogCapture capture;
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1)));
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(2)));
    QVERIFY(proxy().flush());

    // Handled at once on the proxy thread, after one warning per message and subscription.
    QCOMPARE(recorder.count(), 4);
    for (const Delivery& d : recorder.all())
        QCOMPARE(d.thread, proxy().thread());
    const QList<LogRecord> warnings = capture.withItem(kFallbackText);
    QCOMPARE(warnings.size(), 4);
    for (const LogRecord& w : warnings) {
        QCOMPARE(w.level, 1);
        QVERIFY2(w.file.endsWith(QLatin1String("ServerProxyQt/detail/ListenerSupport.h")), qPrintable(w.file));
        // Pins the place the warning is logged from. Moving that statement within the header means
        // changing this number too.
        QCOMPARE(w.line, 41);
        QCOMPARE(w.function, QStringLiteral("listen_detail::invokeOnReceiver"));
        QCOMPARE(w.items, (QStringList{"[Proxy]", kFallbackText, "class TestNotice"}));
    }
    delete receiver; // a thread without a loop lets the test thread delete it
}

// Deleting a receiver ends its subscription at once: the entry count is back at its old value
// before any message is sent, and later messages are still accepted but reach nobody.
void TestListen::receiverDestroyedBeforeDispatch()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    const std::size_t before = Callbackers::entryCount<TestNotice>();
    std::size_t whileAlive = 0;
    worker.run([&] {
        auto* r = new Receiver(&recorder, QStringLiteral("r"));
        listen(r, &Receiver::onNotice);
        whileAlive = Callbackers::entryCount<TestNotice>();
        delete r;
    });
    QCOMPARE(whileAlive, before + 1);
    QCOMPARE(Callbackers::entryCount<TestNotice>(), before);

    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1)));
    QVERIFY(settle({&worker}));
    QCOMPARE(recorder.count(), 0);
}

// The queued call, with its copies of the callback and of the message, goes
// with the receiver's pending events.
void TestListen::receiverDestroyedWithMessageQueued()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    // Copied into the callback. A use count back at 1 at the end proves that every copy of the
    // callback is gone, including the one in the queued call.
    auto sentinel = std::make_shared<int>(0);
    Receiver* r = nullptr;
    worker.run([&] {
        r = new Receiver(&recorder, QStringLiteral("r"));
        listen<TestNotice>(r, [&recorder, sentinel](std::shared_ptr<TestNotice> m) { recorder.add("r", m.get()); });
    });
    QSemaphore unblock;
    // Holds the worker up so that the delivery lines up behind this job, which then deletes the
    // receiver before the delivery can run.
    worker.post([&] {
        unblock.acquire();
        delete r;
    });

    auto message = std::make_shared<TestNotice>();
    std::weak_ptr<TestNotice> watch = message;
    // Ownership is moved away, so from here on only the proxy and the queued call can keep the
    // message alive.
    QVERIFY(proxy().raise(std::move(message)));
    QVERIFY(proxy().flush()); // the call now waits in the worker's queue
    QVERIFY(!watch.expired());

    unblock.release();
    // Queued after the deleting job, so its return means the receiver and its pending call are
    // gone.
    worker.sync();
    QCOMPARE(recorder.count(), 0);
    QVERIFY(watch.expired());
    QCOMPARE(sentinel.use_count(), 1L);
}

void TestListen::cancel_data()
{
    QTest::addColumn<bool>("onReceiverThread");
    QTest::newRow("on the receiver's thread") << true;
    QTest::newRow("on another thread") << false;
}

// Covers both rows of one contract: a cancel removes the registry entry at once from any thread,
// while the subscription object goes immediately only when the cancel runs on the receiver's own
// thread.
void TestListen::cancel()
{
    QFETCH(bool, onReceiverThread);
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r = nullptr;
    ListenHandle handle;
    // Taken before subscribing, as the registry may already hold entries of this type.
    const std::size_t before = Callbackers::entryCount<TestNotice>();
    worker.run([&] {
        r = new Receiver(&recorder, QStringLiteral("r"));
        handle = listen(r, &Receiver::onNotice);
    });
    QVERIFY(handle.isValid());
    QVERIFY(!handle.isCancelled());
    QVERIFY(handle.subscription());
    QCOMPARE(r->subscriptionCount(), 1);

    // An impossible count, so the later zero can only come from the job that assigns it.
    int childrenRightAfter = -1;
    if (onReceiverThread) {
        worker.run([&] {
            handle.cancel();
            childrenRightAfter = r->subscriptionCount();
        });
        QCOMPARE(childrenRightAfter, 0); // deleted at once
    } else {
        handle.cancel();
    }
    QVERIFY(handle.isCancelled());
    QVERIFY(!handle.subscription());
    // Checked before any flush or sync: the entry is gone when cancel returns, even when the
    // object is yet to be deleted.
    QCOMPARE(Callbackers::entryCount<TestNotice>(), before);
    handle.cancel(); // a second cancel does nothing

    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1)));
    QVERIFY(settle({&worker}));
    QCOMPARE(recorder.count(), 0);
    // Deleted by its own thread's deferred deletions.
    worker.run([&] { childrenRightAfter = r->subscriptionCount(); });
    QCOMPARE(childrenRightAfter, 0);
    worker.run([&] { delete r; });
    // The handle outlives both subscription and receiver and can still be asked.
    QVERIFY(handle.isCancelled());
}

// The three rows differ in who cancels and when: a job on the receiver's thread ahead of the
// queued calls, the test thread while they wait, or the first call itself.
void TestListen::messagesQueuedBeforeCancelAreDropped_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("cancelled on the receiver's thread") << "receiver";
    QTest::newRow("cancelled on another thread") << "other";
    QTest::newRow("cancelled by its own first delivery") << "handler";
}

// Ending a subscription turns what is already queued for it into no-ops.
void TestListen::messagesQueuedBeforeCancelAreDropped()
{
    QFETCH(QString, where);
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r = nullptr;
    ListenHandle handle;
    worker.run([&] {
        r = new Receiver(&recorder, QStringLiteral("r"));
        // The handler captures the handle by reference. That works because the assignment is
        // finished before any message is raised.
        handle = listen<TestNotice>(r, [&](std::shared_ptr<TestNotice> m) {
            recorder.add(QStringLiteral("r"), m.get(), m->GetSequence());
            if (where == QLatin1String("handler"))
                handle.cancel();
        });
    });

    QSemaphore unblock;
    // Keeps the worker busy until all three calls are queued behind it. In the receiver row the
    // cancel happens in this same job, so it comes before every one of them.
    worker.post([&] {
        unblock.acquire();
        if (where == QLatin1String("receiver"))
            handle.cancel();
    });
    // Weak pointers watch the messages without keeping them alive.
    std::vector<std::weak_ptr<TestNotice>> queued;
    for (unsigned int i = 1; i <= 3; ++i) {
        auto message = std::make_shared<TestNotice>();
        // A raised message carries its own sequence; it is used below to tell which of the three
        // got through.
        message->SetSequence(i);
        queued.push_back(message);
        QVERIFY(proxy().raise(std::move(message)));
    }
    QVERIFY(proxy().flush()); // all three wait behind the blocked job
    if (where == QLatin1String("other"))
        handle.cancel();
    // At this point only the test thread's cancel can have happened, as the other two need the
    // worker, which is still blocked.
    QVERIFY(handle.isCancelled() == (where == QLatin1String("other")));
    unblock.release();
    worker.sync();

    const QList<Delivery> got = recorder.all();
    if (where == QLatin1String("handler")) {
        // The first call was already running when it cancelled; sequences 2 and 3 were queued and
        // are dropped.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().sequence, 1u);
    } else {
        QCOMPARE(got.size(), 0);
    }
    QVERIFY(handle.isCancelled());
    for (const auto& message : queued)
        QVERIFY(message.expired()); // the dropped calls let go of their messages

    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(4), 4));
    QVERIFY(settle({&worker}));
    // The fourth message is sent after the cancel and must leave the count as it was: 1 in the
    // handler row, 0 in the others.
    QCOMPARE(recorder.count(), got.size());
    worker.run([&] { delete r; });
}

// A receiver without an event loop is called on the proxy thread; its handler
// may end its own subscription there without waiting for itself.
void TestListen::fallbackHandlerCancelsItself()
{
    Recorder recorder;
    // Lives on the test thread, which runs no event loop during a test slot, so deliveries take
    // the direct path.
    auto* receiver = new Receiver(&recorder, QStringLiteral("r"));
    ListenHandle handle;
    // Declared first and assigned here, so that the lambda can refer to the handle it will cancel.
    handle = listen<TestNotice>(receiver, [&](std::shared_ptr<TestNotice> m) {
        recorder.add(QStringLiteral("r"), m.get(), m->GetSequence());
        handle.cancel();
    });
    LogCapture capture;
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1), 1));
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(2), 2));
    QVERIFY(proxy().flush());
    QCOMPARE(recorder.count(), 1);
    QCOMPARE(recorder.all().first().thread, proxy().thread());
    QVERIFY(handle.isCancelled());
    // The second message finds the subscription ended, so it causes neither a call nor another
    // warning.
    QCOMPARE(capture.withItem(kFallbackText).size(), 1);
    delete receiver;
}

// A cancel from another thread returns only once a delivery already running
// on the proxy thread has finished, so the receiver may go right after.
void TestListen::cancelWaitsForDeliveryRunningElsewhere()
{
    Recorder recorder;
    auto* receiver = new Receiver(&recorder, QStringLiteral("r"));
    ListenHandle handle;
    QSemaphore started;
    std::atomic<bool> finished{false};
    handle = listen<TestNotice>(receiver, [&](std::shared_ptr<TestNotice>) {
        started.release();
        // Spins until the cancel is visible. This demands that cancel marks the subscription as
        // cancelled before it waits for the running handler; the other way round, each would wait
        // for the other forever.
        while (!handle.isCancelled())
            std::this_thread::yield();
        finished = true;
    });
    LogCapture capture;
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1), 1));
    // Makes sure the handler is running before the cancel starts; an earlier cancel would simply
    // prevent the call.
    started.acquire();
    bool finishedWhenCancelReturned = false;
    std::thread canceller([&] {
        handle.cancel();
        // Read right after the cancel returns, so a cancel that did not wait could be caught with
        // the flag still false.
        finishedWhenCancelReturned = finished;
    });
    // Joining also makes the plain bool written by that thread readable here.
    canceller.join();
    QVERIFY(finishedWhenCancelReturned);
    delete receiver;
    // Lets the proxy finish its dispatch before the locals that the handler refers to go out of
    // scope.
    QVERIFY(proxy().flush());
}

// The numbers select the branches of the switch in the test; the last form falls into its default
// branch.
void TestListen::emptyHandleSubscribesNothing_data()
{
    QTest::addColumn<int>("form");
    QTest::newRow("function form, null receiver") << 0;
    QTest::newRow("function form, empty callback") << 1;
    QTest::newRow("member form, null receiver") << 2;
    QTest::newRow("member form, null handler") << 3;
}

// A null receiver or an empty handler must leave no trace: no registry entry, no creator for the
// id, no child on the receiver and no log record.
void TestListen::emptyHandleSubscribesNothing()
{
    QFETCH(int, form);
    struct Holder : QObject {
        void on(std::shared_ptr<NeverSubscribed>) {}
    };
    Holder holder;
    const std::size_t creators = creatorCount();
    LogCapture capture;

    ListenHandle handle;
    switch (form) {
    case 0:
        handle = listen<NeverSubscribed>(nullptr, [](std::shared_ptr<NeverSubscribed>) {});
        break;
    case 1:
        handle = listen<NeverSubscribed>(&holder, std::function<void(std::shared_ptr<NeverSubscribed>)>());
        break;
    case 2:
        handle = listen(static_cast<Holder*>(nullptr), &Holder::on);
        break;
    default:
        // The cast gives the null pointer a member function type, from which the receiver and
        // message types can be deduced; a bare nullptr has none.
        handle = listen(&holder, static_cast<void (Holder::*)(std::shared_ptr<NeverSubscribed>)>(nullptr));
        break;
    }
    QVERIFY(!handle.isValid());
    // An empty handle counts as not valid rather than as cancelled, and cancelling it has no
    // effect.
    QVERIFY(!handle.isCancelled());
    handle.cancel();
    QCOMPARE(Callbackers::entryCount<NeverSubscribed>(), std::size_t(0));
    QVERIFY(!MessageProcessor::findCreator(NeverSubscribed::kMessageId));
    QCOMPARE(creatorCount(), creators);
    QVERIFY(holder.children().isEmpty());
    QVERIFY(capture.records().isEmpty());
}

// A bind expression ignores arguments it has no placeholder for, so a member that takes nothing
// can serve as a handler. The int that ping returns is dropped as well.
void TestListen::boundMemberWithoutParameters()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r = nullptr;
    bool subscribed = false;
    worker.run([&] {
        r = new Receiver(&recorder, QStringLiteral("r"));
        subscribed = listen<TestNotice>(r, std::bind(&Receiver::ping, r)).isValid();
    });
    QVERIFY(subscribed);
    for (int i = 0; i < 3; ++i)
        QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(i)));
    QVERIFY(settle({&worker}));
    QCOMPARE(recorder.tags(), (QStringList{"r:ping", "r:ping", "r:ping"}));
    worker.run([&] { delete r; });
}

// Subscribing the same receiver twice is not merged into one: each subscription is its own child
// object and gets its own call.
void TestListen::twoSubscriptionsDeliverTwice()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r = nullptr;
    worker.run([&] {
        r = new Receiver(&recorder, QStringLiteral("r"));
        listen<TestNotice>(r, [&](std::shared_ptr<TestNotice> m) { recorder.add("first", m.get()); });
        listen<TestNotice>(r, [&](std::shared_ptr<TestNotice> m) { recorder.add("second", m.get()); });
    });
    QCOMPARE(r->subscriptionCount(), 2);
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1)));
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(2)));
    QVERIFY(settle({&worker}));
    // Both subscriptions handle the first message before either handles the second.
    QCOMPARE(recorder.tags(), (QStringList{"first", "second", "first", "second"}));
    worker.run([&] { delete r; });
}

// An event has no id to look up and no bytes to decode, so subscribing to it adds a registry entry
// but no creator, and it can only reach subscribers through raise.
void TestListen::eventWithoutIdHasNoCreator()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r = nullptr;
    const std::size_t creators = creatorCount();
    worker.run([&] {
        r = new Receiver(&recorder, QStringLiteral("r"));
        listen(r, &Receiver::onEvent);
    });
    QCOMPARE(creatorCount(), creators);
    QCOMPARE(Callbackers::entryCount<TestEvent>(), std::size_t(1));

    auto event = std::make_shared<TestEvent>();
    event->code = 5;
    const quint64 raisedBefore = proxy().stats().raised;
    QVERIFY(proxy().raise(event));
    // A message of another type goes the same way at the same time and must not show up at the
    // event's subscriber.
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1)));
    QVERIFY(settle({&worker}));

    const QList<Delivery> got = recorder.all();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].tag, QStringLiteral("r:event"));
    // The raised object itself arrives, not a copy. The test still owns it, so its address cannot
    // have been reused.
    QCOMPARE(got[0].message, static_cast<const void*>(event.get()));
    QCOMPARE(got[0].thread, worker.thread());
    // The delivered message is not counted as raised, so the figure grows by one only.
    QCOMPARE(proxy().stats().raised, raisedBefore + 1);
    worker.run([&] { delete r; });
    QCOMPARE(Callbackers::entryCount<TestEvent>(), std::size_t(0));
}

// The subscription cannot be the receiver's child then; it still delivers on
// the receiver's thread and ends with the receiver.
void TestListen::listenFromAnotherThread()
{
    LoopThread worker(QStringLiteral("worker"));
    Recorder recorder;
    Receiver* r = nullptr;
    worker.run([&] { r = new Receiver(&recorder, QStringLiteral("r")); });
    const std::size_t before = Callbackers::entryCount<TestNotice>();
    LogCapture capture;
    // Called on the test thread for a receiver that lives on the worker. Qt does not allow a
    // parent on another thread, so the subscription has to be placed on the worker's thread by
    // other means.
    const ListenHandle handle = listen(r, &Receiver::onNotice);
    QVERIFY(handle.isValid());
    QCOMPARE(handle.subscription()->thread(), worker.thread());

    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(1)));
    QVERIFY(settle({&worker}));
    QCOMPARE(recorder.count(), 1);
    QCOMPARE(recorder.all().first().thread, worker.thread());

    worker.run([&] { delete r; });
    // Not being a child, the subscription still has to end when the receiver is destroyed, taking
    // its registry entry with it.
    QVERIFY(handle.isCancelled());
    QCOMPARE(Callbackers::entryCount<TestNotice>(), before);
    // No fallback warning is logged: what decides is whether the receiver's thread runs an event
    // loop, not where listen was called.
    QVERIFY(capture.records().isEmpty());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestListen)
#include "tst_listen.moc"
