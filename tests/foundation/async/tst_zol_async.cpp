// zol_async: results, promises, continuations on a context's thread,
// failures, time-outs, shared promises and completion racing then().

#include <zol_async.h>

#include <QCoreApplication>
#include <QScopedPointer>
#include <QSemaphore>
#include <QSharedPointer>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace zol_async;

namespace zol_async {
// Found by QCOMPARE through argument-dependent lookup.
char* toString(Status status)
{
    // QTest frees the returned text with delete[], so each branch hands out a fresh qstrdup()
    // copy; returning a literal would make it free static memory.
    switch (status) {
    case Status::Pending: return qstrdup("Pending");
    case Status::Timeout: return qstrdup("Timeout");
    case Status::Done: return qstrdup("Done");
    }
    // Reached only for a number outside the three enumerators. Having no default label lets a
    // compiler with switch warnings point out an enumerator added later.
    return qstrdup("?");
}
} // namespace zol_async

namespace {

using RemoteValue = std::tuple<bool, QString, quint64>;

// Sorts an exception by rethrowing it and seeing which handler takes it. The prefix carries the
// type, so one string comparison checks both type and payload: runtime_error("boom") gives "std:
// boom" and a thrown 42 gives "int: 42". The pointer must not be null, since
// std::rethrow_exception requires a real exception.
QString describe(std::exception_ptr exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return QStringLiteral("std: ") + QString::fromUtf8(e.what());
    } catch (int n) {
        return QStringLiteral("int: %1").arg(n);
    } catch (const Try<int>::UninitializedTry&) {
        return QStringLiteral("uninitialized");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Reduces a Try to one comparable string. A held exception goes to the overload above; otherwise
// the text only tells a value from an empty Try, so tests that care about the value itself compare
// it separately.
template <class T>
QString describe(const Try<T>& t)
{
    if (t.hasException())
        return describe(t.exception());
    return t.hasValue() ? QStringLiteral("value") : QStringLiteral("empty");
}

// What `action` throws, described; "nothing" when it returns.
template <class F>
QString thrownBy(F&& action)
{
    // std::current_exception() is valid inside the handler, so the description is made there
    // rather than after the try block.
    try {
        action();
    } catch (...) {
        return describe(std::current_exception());
    }
    return QStringLiteral("nothing");
}

// Counts live copies, to see what a dropped continuation still holds.
struct Tracker
{
    // Atomic because copies may be made on one thread and destroyed on another. Tests compare it
    // with absolute numbers, so each of them relies on the count being back at 0 when it starts.
    static std::atomic<int> alive;
    Tracker() { ++alive; }
    Tracker(const Tracker&) { ++alive; }
    // A moved-from Tracker still gets destroyed and counts down, so a move must count up as well.
    // Moving a lambda that holds one goes 1, 2, then 1 again once the source is gone; without this
    // line it would end at 0.
    Tracker(Tracker&&) noexcept { ++alive; }
    ~Tracker() { --alive; }
};
std::atomic<int> Tracker::alive{0};

// A thread running an event loop, with one context object living on it.
class EventLoopThread
{
public:
    // The context is created on the calling thread and then pushed to the new one, because
    // moveToThread() has to be called from the thread an object currently belongs to. It has no
    // parent, which moveToThread() also requires.
    EventLoopThread()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }
    // The order matters. A loop still parked by hold() could not process quit(), and wait() would
    // then block for good, so the gate is opened first. The context is deleted only after wait(),
    // when no event can be running on it any more.
    ~EventLoopThread()
    {
        release();
        m_thread.quit();
        m_thread.wait();
        delete m_context; // the thread has finished; this also drops calls still queued for it
    }
    QThread* thread() { return &m_thread; }
    QObject* context() { return m_context; }

    // Blocks the thread's event loop until release(), so that calls queued
    // meanwhile wait behind it.
    void hold()
    {
        // Returns only once the worker has reached the gate, so whatever is queued to it
        // afterwards is certain to wait. Each hold() needs a release() before the next one: a
        // second call would queue its lambda behind the parked one and wait for a signal that
        // cannot come.
        m_holding = true;
        QMetaObject::invokeMethod(
            m_context, [this] { m_blocked.release(); m_gate.acquire(); }, Qt::QueuedConnection);
        m_blocked.acquire();
    }
    void release()
    {
        // The flag makes repeated calls harmless, which the destructor depends on after a test has
        // already released. An extra permit in the gate would let the next hold() fall straight
        // through.
        if (m_holding) {
            m_holding = false;
            m_gate.release();
        }
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    // The two semaphores signal in opposite directions: the worker releases this one to say it is
    // parked, and the caller releases the gate to let it continue.
    QSemaphore m_blocked;
    QSemaphore m_gate;
    // A plain bool is enough because only the thread calling hold() and release() touches it; the
    // queued lambda uses just the semaphores.
    bool m_holding = false;
};

// Two threads meet here once per round before going on.
class Rendezvous
{
public:
    // The counter is not reset, so round r is complete at 2 * (r + 1) arrivals: 2 for round 0, 4
    // for round 1. Both threads must pass 0, 1, 2 and so on without a gap. A thread that runs
    // ahead brings the count to one short of the next target at most and has to wait there.
    void meet(int round)
    {
        m_arrivals.fetch_add(1);
        while (m_arrivals.load() < 2 * (round + 1))
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_arrivals{0};
};

} // namespace

// QtTest runs the private slots on the main thread and feeds a slot from its _data twin where
// there is one. Calls queued to a context on this thread are delivered only while the event loop
// is spun, which here happens inside QTRY_COMPARE and qWait(). Plain QCOMPARE checks before such a
// point therefore show what happened synchronously.
class TestZolAsync : public QObject
{
    Q_OBJECT

private slots:
    // Try
    void tryKinds();
    void tryMoveKeepsKind();
    void tryVoid();

    // Promise
    void getFutureTwiceThrows();
    void secondCompletionOfSourceIgnored_data();
    void secondCompletionOfSourceIgnored();

    // Where and when the continuation runs
    void sameThreadContextRunsInline_data();
    void sameThreadContextRunsInline();
    void doneFutureWithContextOnOtherThreadRunsLater();
    void completionOnWorkerRunsOnContextThread_data();
    void completionOnWorkerRunsOnContextThread();
    void voidValueAndMoveOnlyChains();
    void droppedFutureStillRuns_data();
    void droppedFutureStillRuns();

    // Failures
    void failuresReachNextFuture_data();
    void failuresReachNextFuture();
    void failureSkipsEveryContinuationOfChain();

    // Context lifetime
    void destroyedContextDropsContinuation_data();
    void destroyedContextDropsContinuation();

    // Time-out
    void thenOnTimedOutFutureThrows();
    void timeoutReachesPendingSource_data();
    void timeoutReachesPendingSource();
    void timeoutStopsAtDoneUpstream();
    void lateDeliveryCompletesTimedOutChain();

    // SharedPromise
    void sharedPromiseFanOut_data();
    void sharedPromiseFanOut();
    void sharedPromiseSecondSetValueThrows();
    void sharedPromiseGetFutureAfterSetHoldsCopy();

    // Races
    void completionRacesThen();
    void contextDestroyedOnItsThreadRacesDelivery();
    void sharedPromiseSetValueRacesGetFuture();
};

// ---------------------------------------------------------------- Try

void TestZolAsync::tryKinds()
{
    // A default-made Try<int> is a third state, neither value nor failure. Reading it throws
    // UninitializedTry, while asking for its exception gives the same std error as asking a Try
    // that holds a value.
    Try<int> empty;
    QVERIFY(!empty.hasValue());
    QVERIFY(!empty.hasException());
    QVERIFY_EXCEPTION_THROWN(empty.throwIfFailed(), Try<int>::UninitializedTry);
    QVERIFY_EXCEPTION_THROWN(empty.value(), Try<int>::UninitializedTry);
    QCOMPARE(thrownBy([&] { empty.exception(); }), QStringLiteral("std: Not exception state"));

    Try<int> value(5);
    QVERIFY(value.hasValue());
    QVERIFY(!value.hasException());
    value.throwIfFailed();
    QCOMPARE(value.value(), 5);
    // value() gives access to the stored object itself, so writing through it changes what later
    // reads return.
    value.value() = 6;
    QCOMPARE(value.value(), 6);
    QCOMPARE(thrownBy([&] { value.exception(); }), QStringLiteral("std: Not exception state"));

    Try<int> failed(std::make_exception_ptr(std::runtime_error("boom")));
    QVERIFY(failed.hasException());
    QVERIFY(!failed.hasValue());
    QCOMPARE(describe(failed.exception()), QStringLiteral("std: boom"));
    QCOMPARE(thrownBy([&] { failed.throwIfFailed(); }), QStringLiteral("std: boom"));
    // Reading the value of a failed Try rethrows the stored exception, just as throwIfFailed()
    // does, so a caller may skip the check and let the failure propagate.
    QCOMPARE(thrownBy([&] { failed.value(); }), QStringLiteral("std: boom"));
}

void TestZolAsync::tryMoveKeepsKind()
{
    // shared_ptr is used because its moved-from state is guaranteed to be null, which makes
    // looking into the source after the move well defined.
    Try<std::shared_ptr<int>> source(std::make_shared<int>(3));
    Try<std::shared_ptr<int>> target(std::move(source));
    QVERIFY(source.hasValue()); // keeps its kind, value moved out
    QVERIFY(!source.value());
    QCOMPARE(*target.value(), 3);

    const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("kept"));
    Try<int> failed(error);
    Try<int> moved(std::move(failed));
    QVERIFY(failed.hasException()); // the exception pointer is copied
    // Comparing exception pointers tests for the same exception object, not for equal messages, so
    // this shows that both Trys share one exception.
    QVERIFY(failed.exception() == error);
    QVERIFY(moved.exception() == error);

    // Assigning over a value destroys that value.
    Try<std::shared_ptr<int>> assigned(std::make_shared<int>(1));
    // The Try owns the only strong reference, so the weak pointer expires exactly when the
    // assignment destroys the old value.
    const std::weak_ptr<int> old = assigned.value();
    assigned = Try<std::shared_ptr<int>>(error);
    QVERIFY(assigned.hasException());
    QVERIFY(old.expired());
}

void TestZolAsync::tryVoid()
{
    // Unlike Try<int>, a default-made Try<void> already counts as success, as there is no value
    // left to supply.
    Try<void> ok;
    QVERIFY(ok.hasValue());
    QVERIFY(!ok.hasException());
    ok.throwIfFailed();
    ok.value();
    QCOMPARE(thrownBy([&] { ok.exception(); }), QStringLiteral("std: Not exception state"));

    Try<void> failed(std::make_exception_ptr(std::logic_error("void failed")));
    QVERIFY(failed.hasException());
    QVERIFY(!failed.hasValue());
    QCOMPARE(describe(failed.exception()), QStringLiteral("std: void failed"));
    QCOMPARE(thrownBy([&] { failed.throwIfFailed(); }), QStringLiteral("std: void failed"));
}

// ---------------------------------------------------------------- Promise

void TestZolAsync::getFutureTwiceThrows()
{
    // The future can be taken once per shared state, not once per Promise object, so a copy is
    // refused too. The failed attempts leave the first future untouched and pending.
    Promise<int> promise;
    Future<int> future = promise.getFuture();
    QCOMPARE(thrownBy([&] { promise.getFuture(); }), QStringLiteral("std: Future already retrieved"));
    Promise<int> copy = promise; // copies share the state
    QCOMPARE(thrownBy([&] { copy.getFuture(); }), QStringLiteral("std: Future already retrieved"));
    QCOMPARE(future.status(), Status::Pending);
}

// Gives six rows: three pairs of completions, each with then() called before or after them. In the
// "before" rows the continuation has already been dealt with when the second completion arrives,
// so it must not run again.
void TestZolAsync::secondCompletionOfSourceIgnored_data()
{
    QTest::addColumn<bool>("firstIsValue");
    QTest::addColumn<bool>("secondIsValue");
    QTest::addColumn<bool>("continuedBefore");
    for (bool continuedBefore : {true, false}) {
        const char* when = continuedBefore ? "continued before" : "continued after";
        QTest::addRow("value, then value; %s", when) << true << true << continuedBefore;
        QTest::addRow("value, then error; %s", when) << true << false << continuedBefore;
        QTest::addRow("error, then value; %s", when) << false << true << continuedBefore;
    }
}

void TestZolAsync::secondCompletionOfSourceIgnored()
{
    QFETCH(bool, firstIsValue);
    QFETCH(bool, secondIsValue);
    QFETCH(bool, continuedBefore);

    // The number tells the two completions apart: the first leaves 1 or "error 1" behind, and a
    // second one that got through would show up as 2.
    const auto complete = [](Promise<int>& promise, bool asValue, int n) {
        if (asValue)
            promise.setValue(n);
        else
            promise.setException(std::make_exception_ptr(std::runtime_error("error " + std::to_string(n))));
    };

    QObject context;
    Promise<int> promise;
    Future<int> future = promise.getFuture();
    QList<int> seen;
    // The optional lets then() be called at either of the two points below while the returned
    // future stays available for the checks at the end.
    std::optional<Future<void>> next;
    const auto continueFuture = [&] { next = future.then(&context, [&seen](int v) { seen << v; }); };

    if (continuedBefore)
        continueFuture();
    // Both calls return normally. A Promise ignores a second completion silently, whereas
    // SharedPromise::setValue() throws.
    complete(promise, firstIsValue, 1);
    complete(promise, secondIsValue, 2);
    if (!continuedBefore)
        continueFuture();

    // The continuation takes an int, so after an error it is skipped and the list stays empty; the
    // error is found in the next future instead.
    QCOMPARE(seen, firstIsValue ? QList<int>{1} : QList<int>{});
    QCOMPARE(next->status(), Status::Done);
    QCOMPARE(describe(next->result()), firstIsValue ? QStringLiteral("value") : QStringLiteral("std: error 1"));
}

// ------------------------------------------------- where and when it runs

void TestZolAsync::sameThreadContextRunsInline_data()
{
    QTest::addColumn<bool>("resultFirst");
    QTest::newRow("result there before then: runs inside then") << true;
    QTest::newRow("result arrives after then: runs inside setValue") << false;
}

void TestZolAsync::sameThreadContextRunsInline()
{
    QFETCH(bool, resultFirst);

    // This test spins no event loop. The continuation can therefore only have run inside then() or
    // inside setValue(), and a queued call would fail the checks.
    QObject context;
    Promise<int> promise;
    Future<int> future = promise.getFuture();
    int got = 0;
    QThread* ranOn = nullptr;
    if (resultFirst)
        promise.setValue(7);

    Future<int> next = future.then(&context, [&](int v) {
        got = v;
        ranOn = QThread::currentThread();
        return v * 2;
    });

    // In the first case 7 is already there, so then() runs the continuation and returns a finished
    // future. In the second nothing may happen until setValue(). Both end with 7 * 2 = 14 in the
    // next future.
    if (resultFirst) {
        QCOMPARE(got, 7);
        QCOMPARE(next.status(), Status::Done);
    } else {
        QCOMPARE(got, 0);
        QCOMPARE(next.status(), Status::Pending);
        promise.setValue(7);
        QCOMPARE(got, 7);
    }
    QCOMPARE(ranOn, QThread::currentThread());
    QCOMPARE(next.result().value(), 14);
}

void TestZolAsync::doneFutureWithContextOnOtherThreadRunsLater()
{
    EventLoopThread worker;
    Promise<QString> promise;
    Future<QString> future = promise.getFuture();
    promise.setValue(QStringLiteral("ready"));
    // Written on the worker and read on the test thread, hence atomic.
    std::atomic<QThread*> ranOn{nullptr};

    // Without the hold the worker could finish the continuation before the Pending check below,
    // and the test would fail at random.
    worker.hold();
    Future<QString> next = future.then(worker.context(), [&](QString v) {
        ranOn = QThread::currentThread();
        return v + QLatin1Char('!');
    });
    QCOMPARE(next.status(), Status::Pending); // then() returned first
    QVERIFY(!ranOn.load());

    worker.release();
    QTRY_COMPARE(next.status(), Status::Done);
    // The thread is recorded inside the continuation, before its return value completes the next
    // future, so once the status is Done it is certain to be set.
    QCOMPARE(ranOn.load(), worker.thread());
    QCOMPARE(next.result().value(), QStringLiteral("ready!"));
}

void TestZolAsync::completionOnWorkerRunsOnContextThread_data()
{
    QTest::addColumn<bool>("contextOnProducer");
    QTest::newRow("context on the test thread: posted there, never run on the worker") << false;
    QTest::newRow("context on the completing worker: runs inside setValue") << true;
}

void TestZolAsync::completionOnWorkerRunsOnContextThread()
{
    QFETCH(bool, contextOnProducer);

    EventLoopThread producer;
    QObject here;
    QObject* context = contextOnProducer ? producer.context() : &here;
    QThread* contextThread = contextOnProducer ? producer.thread() : QThread::currentThread();

    Promise<int> promise;
    std::atomic<int> calls{0};
    std::atomic<QThread*> ranOn{nullptr};
    Future<void> next = promise.getFuture().then(context, [&](int) {
        ranOn = QThread::currentThread();
        ++calls;
    });

    // The blocking call returns only after setValue() has finished on the producer. An inline
    // continuation has then run already, while one meant for the test thread is still in that
    // thread's queue, so the 1 and 0 below are exact rather than a matter of timing.
    QMetaObject::invokeMethod(producer.context(), [&] { promise.setValue(1); }, Qt::BlockingQueuedConnection);

    if (contextOnProducer) {
        QCOMPARE(calls.load(), 1);
    } else {
        QCOMPARE(calls.load(), 0); // waits for the test thread's event loop
        QTRY_COMPARE(calls.load(), 1);
    }
    QCOMPARE(ranOn.load(), contextThread);
    QCOMPARE(next.status(), Status::Done);
}

void TestZolAsync::voidValueAndMoveOnlyChains()
{
    QObject context;
    Promise<void> promise;
    QStringList steps;
    // The context lives on the test thread, so the whole chain runs within setValue(): the first
    // step returns 2, the second records "2" and returns "6", the third records "6". The element
    // type changes from void to int to QString to void on the way.
    Future<void> last = promise.getFuture()
                            .then(&context, [&] { steps << QStringLiteral("void"); return 2; })
                            .then(&context, [&](int n) { steps << QString::number(n); return QString::number(n * 3); })
                            .then(&context, [&](QString s) { steps << s; });
    QVERIFY(steps.isEmpty());
    promise.setValue();
    QCOMPARE(steps, (QStringList{QStringLiteral("void"), QStringLiteral("2"), QStringLiteral("6")}));
    QCOMPARE(last.status(), Status::Done);
    QVERIFY(last.result().hasValue());

    // The value is moved into the call, so a move-only value travels too.
    Promise<std::unique_ptr<int>> owner;
    // 41 goes in, the first step makes a new pointer to 42, and the second reads it. A copy
    // anywhere along the chain would not compile for unique_ptr.
    int seen = 0;
    Future<void> end = owner.getFuture()
                           .then(&context, [](std::unique_ptr<int> p) { return std::make_unique<int>(*p + 1); })
                           .then(&context, [&](std::unique_ptr<int> p) { seen = *p; });
    owner.setValue(std::make_unique<int>(41));
    QCOMPARE(seen, 42);
    QCOMPARE(end.status(), Status::Done);
}

void TestZolAsync::droppedFutureStillRuns_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("context on the test thread") << false;
    QTest::newRow("context on a worker thread") << true;
}

void TestZolAsync::droppedFutureStillRuns()
{
    QFETCH(bool, onWorker);

    EventLoopThread worker;
    QObject here;
    Promise<int> promise;
    // After the next statement the test holds nothing but the promise, so the continuation must be
    // kept alive without any help from a Future object.
    std::atomic<int> got{0};
    // Both the source's future and the returned one are dropped at once.
    promise.getFuture().then(onWorker ? worker.context() : &here, [&](int v) { got = v; });
    promise.setValue(5);
    // Serves both rows: inline the value is there at once, on the worker it is polled for. Waiting
    // also keeps the locals captured by reference alive until the continuation has run.
    QTRY_COMPARE(got.load(), 5);
}

// ---------------------------------------------------------------- failures

void TestZolAsync::failuresReachNextFuture_data()
{
    QTest::addColumn<QString>("source");   // value, std, int, empty
    QTest::addColumn<QString>("action");   // return, throwStd, throwInt, readEmpty
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<bool>("expectCalled");
    QTest::addColumn<QString>("expected"); // what the next future holds

    // Each row names how the source completes, what the continuation does, whether it should be
    // called and what the next future should hold. The seven rows are crossed with inline and
    // queued delivery, giving 14 cases, since a failure has to travel the same way on both paths.
    struct Row { const char* name; const char* source; const char* action; bool called; const char* expected; };
    const Row rows[] = {
        {"f returns", "value", "return", true, "value"},
        {"upstream std::exception skips f", "std", "return", false, "std: upstream failed"},
        {"upstream int skips f", "int", "return", false, "int: 42"},
        {"empty upstream result skips f", "empty", "return", false, "uninitialized"},
        {"f throws std::runtime_error", "value", "throwStd", true, "std: continuation failed"},
        {"f throws int", "value", "throwInt", true, "int: 7"},
        {"f reads an empty Try", "value", "readEmpty", true, "uninitialized"},
    };
    for (bool onWorker : {false, true}) {
        for (const Row& row : rows) {
            QTest::addRow("%s, %s", row.name, onWorker ? "queued to a worker" : "inline")
                << QString::fromLatin1(row.source) << QString::fromLatin1(row.action) << onWorker << row.called
                << QString::fromLatin1(row.expected);
        }
    }
}

void TestZolAsync::failuresReachNextFuture()
{
    QFETCH(QString, source);
    QFETCH(QString, action);
    QFETCH(bool, onWorker);
    QFETCH(bool, expectCalled);
    QFETCH(QString, expected);

    EventLoopThread worker;
    QObject here;
    Promise<int> promise;
    std::atomic<bool> called{false};
    // The action is captured by copy because the continuation may run on the worker. The flag is
    // captured by reference and is therefore atomic.
    Future<int> next = promise.getFuture().then(onWorker ? worker.context() : &here, [&called, action](int v) {
        called = true;
        if (action == QLatin1String("throwStd"))
            throw std::runtime_error("continuation failed");
        if (action == QLatin1String("throwInt"))
            throw 7;
        // This throws UninitializedTry from inside the continuation, so the outcome looks just
        // like an empty upstream result; only the called flag tells the two rows apart.
        if (action == QLatin1String("readEmpty"))
            return Try<int>().value();
        return v + 1;
    });

    // The last branch completes the source with a Try that holds neither value nor exception. That
    // still counts as a completion and reaches the next future as an UninitializedTry failure.
    if (source == QLatin1String("value"))
        promise.setValue(1);
    else if (source == QLatin1String("std"))
        promise.setException(std::make_exception_ptr(std::runtime_error("upstream failed")));
    else if (source == QLatin1String("int"))
        promise.setException(std::make_exception_ptr(42));
    else
        promise.setTry(Try<int>());

    // Done means that a result has arrived, be it a value or an exception, so failing rows wait
    // for the same status. Checking it first also ensures that a queued continuation has had its
    // turn before the flag is read.
    QTRY_COMPARE(next.status(), Status::Done);
    QCOMPARE(called.load(), expectCalled);
    QCOMPARE(describe(next.result()), expected);
    if (expected == QLatin1String("value"))
        QCOMPARE(next.result().value(), 2);
}

void TestZolAsync::failureSkipsEveryContinuationOfChain()
{
    QObject context;
    Promise<int> promise;
    int calls = 0;
    // The error has to cross from a Future<int> to a Future<void>, so it is passed on
    // independently of the value type, and neither step is called.
    Future<void> end = promise.getFuture()
                           .then(&context, [&](int v) { ++calls; return v; })
                           .then(&context, [&](int) { ++calls; });
    const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("first"));
    promise.setException(error);

    QCOMPARE(calls, 0);
    QCOMPARE(end.status(), Status::Done);
    QCOMPARE(describe(end.result()), QStringLiteral("std: first"));
    // The same exception object, not a copy (libstdc++ rethrows the object itself).
    QVERIFY(end.result().exception() == error);
}

// ---------------------------------------------------------- context lifetime

void TestZolAsync::destroyedContextDropsContinuation_data()
{
    QTest::addColumn<bool>("whileQueued");
    QTest::newRow("destroyed before the result arrives") << false;
    QTest::newRow("destroyed while the call is queued to it") << true;
}

void TestZolAsync::destroyedContextDropsContinuation()
{
    QFETCH(bool, whileQueued);

    // Allocated by hand because the test deletes it midway, at a different point in each row.
    auto* context = new QObject;
    Promise<int> promise;
    bool ran = false;
    Future<void> next = promise.getFuture().then(context, [&ran, tracker = Tracker()](int) {
        (void)tracker;
        ran = true;
    });
    // Exactly one tracker must remain once then() has returned: the temporaries made while storing
    // the continuation are gone and a single copy is kept.
    QCOMPARE(Tracker::alive.load(), 1);

    // Completing from the producer forces a queued delivery, as the context lives on the test
    // thread. No event loop runs there before the delete, so the call is still pending when its
    // receiver goes away.
    if (whileQueued) {
        EventLoopThread producer;
        QMetaObject::invokeMethod(producer.context(), [&] { promise.setValue(1); }, Qt::BlockingQueuedConnection);
        QCOMPARE(Tracker::alive.load(), 1); // now held by the call queued to the test thread
        delete context;
    } else {
        // Here the context is already gone when the result arrives. The tracker is checked only
        // after setValue(), so this row does not say whether the delete alone would free the
        // continuation.
        delete context;
        promise.setValue(1);
    }

    QCOMPARE(Tracker::alive.load(), 0); // the continuation and what it held are gone
    // Spins the event loop to give a call that wrongly survived the chance to run.
    QTest::qWait(20);
    QVERIFY(!ran);
    // A dropped continuation does not fail the next future but leaves it pending for good. Code
    // that waits on such a future needs timeout() to get out of that state.
    QCOMPARE(next.status(), Status::Pending);
}

// ---------------------------------------------------------------- time-out

void TestZolAsync::thenOnTimedOutFutureThrows()
{
    Promise<int> promise;
    Future<int> future = promise.getFuture();
    int tasks = 0;
    // The task runs synchronously inside timeout(), which is why the count can be checked right
    // after it.
    future.timeout([&] { ++tasks; });
    QCOMPARE(tasks, 1); // the source itself was pending
    QCOMPARE(future.status(), Status::Timeout);

    QObject context;
    bool ran = false;
    // then() refuses a timed-out future by throwing in the caller, instead of returning a future
    // that already carries the failure.
    QCOMPARE(thrownBy([&] { future.then(&context, [&](int) { ran = true; }); }),
             QStringLiteral("std: Wrong state : Timeout"));

    promise.setValue(1); // late result of a source: ignored
    QCOMPARE(future.status(), Status::Timeout);
    QVERIFY(!ran);

    future.timeout([&] { ++tasks; }); // no longer pending: the task is dropped
    QCOMPARE(tasks, 1);
}

void TestZolAsync::timeoutReachesPendingSource_data()
{
    QTest::addColumn<bool>("fromOtherThread");
    QTest::newRow("timed out on the test thread") << false;
    QTest::newRow("timed out on another thread") << true;
}

void TestZolAsync::timeoutReachesPendingSource()
{
    QFETCH(bool, fromOtherThread);

    QObject context;
    Promise<int> source;
    Future<int> sourceFuture = source.getFuture();
    int calls = 0;
    // Builds the chain source, a, b. Timing out b at the far end has to walk back through a to the
    // source.
    Future<int> a = sourceFuture.then(&context, [&](int v) { ++calls; return v; });
    Future<int> b = a.then(&context, [&](int v) { ++calls; return v; });

    std::atomic<int> tasks{0};
    std::atomic<QThread*> taskOn{nullptr};
    const auto timeOut = [&] {
        // The task is counted to show that it runs once for the whole chain, though three states
        // change to Timeout, and its thread is recorded to show that it runs on the caller's.
        b.timeout([&] {
            ++tasks;
            taskOn = QThread::currentThread();
        });
    };
    QThread* caller = QThread::currentThread();
    if (fromOtherThread) {
        // QThread::create() returns a thread that has not started. It must have finished before
        // the scoped pointer deletes it, hence the wait; the thread pointers are compared inside
        // the block, while the object still exists.
        QScopedPointer<QThread> thread(QThread::create(timeOut));
        caller = thread.data();
        thread->start();
        QVERIFY(thread->wait(5000));
        QCOMPARE(taskOn.load(), caller);
    } else {
        timeOut();
        QCOMPARE(taskOn.load(), caller);
    }
    QCOMPARE(tasks.load(), 1);
    QCOMPARE(sourceFuture.status(), Status::Timeout);
    QCOMPARE(a.status(), Status::Timeout);
    QCOMPARE(b.status(), Status::Timeout);

    source.setValue(1); // ignored by the timed-out source
    // Lets anything queued to the context run, so a continuation that fired after the time-out
    // would be counted.
    QTest::qWait(10);
    QCOMPARE(calls, 0);
    QCOMPARE(a.status(), Status::Timeout);
    QCOMPARE(b.status(), Status::Timeout);
}

void TestZolAsync::timeoutStopsAtDoneUpstream()
{
    Promise<int> source;
    Future<int> sourceFuture = source.getFuture();
    // Deleting the context before the result arrives gives the wanted mix: the source becomes Done
    // while a stays pending, because its continuation is dropped.
    auto* context = new QObject;
    Future<int> a = sourceFuture.then(context, [](int v) { return v; });
    delete context;
    source.setValue(1); // the source is Done; a will never be completed

    int tasks = 0;
    // The walk marks a as timed out and stops at the source, which is Done. The task belongs to a
    // source that is still pending, so it is not run.
    a.timeout([&] { ++tasks; });
    QCOMPARE(tasks, 0);
    QCOMPARE(a.status(), Status::Timeout);
    QCOMPARE(sourceFuture.status(), Status::Done);

    sourceFuture.timeout([&] { ++tasks; }); // a done future is not timed out
    QCOMPARE(tasks, 0);
    QCOMPARE(sourceFuture.status(), Status::Done);
}

void TestZolAsync::lateDeliveryCompletesTimedOutChain()
{
    EventLoopThread worker;
    QObject here;
    Promise<int> source;
    Future<int> sourceFuture = source.getFuture();
    // The first continuation runs on the worker and needs an atomic counter; the second runs on
    // the test thread, where a plain int will do.
    std::atomic<int> fCalls{0};
    int gCalls = 0;
    Future<int> a = sourceFuture.then(worker.context(), [&](int v) { ++fCalls; return v + 1; });
    Future<int> b = a.then(&here, [&](int v) { ++gCalls; return v + 1; });

    // Must come before setValue(), so that the delivery is still queued when the time-out is
    // applied. Otherwise a and b might already be Done, and there would be nothing to time out.
    worker.hold();
    source.setValue(1); // the delivery to a waits in the worker's queue
    int tasks = 0;
    // Same rule as for a dropped continuation: the source is Done, so the task is not run, yet
    // both states behind it turn to Timeout.
    b.timeout([&] { ++tasks; });
    QCOMPARE(tasks, 0);
    QCOMPARE(sourceFuture.status(), Status::Done);
    QCOMPARE(a.status(), Status::Timeout);
    QCOMPARE(b.status(), Status::Timeout);

    // States made by then() are completed after all.
    worker.release();
    // Timeout is therefore not final for a future returned by then(), while a timed-out Promise
    // ignores its late value. The 1 becomes 2 on the worker and 3 on the test thread, whose
    // continuation needs the event loop that this macro spins.
    QTRY_COMPARE(b.status(), Status::Done);
    QCOMPARE(a.status(), Status::Done);
    QCOMPARE(fCalls.load(), 1);
    QCOMPARE(gCalls, 1);
    QCOMPARE(b.result().value(), 3);
}

// ------------------------------------------------------------ SharedPromise

void TestZolAsync::sharedPromiseFanOut_data()
{
    QTest::addColumn<int>("futures");
    QTest::newRow("no futures") << 0;
    QTest::newRow("one future") << 1;
    QTest::newRow("three futures") << 3;
}

void TestZolAsync::sharedPromiseFanOut()
{
    QFETCH(int, futures);

    const auto shared = QSharedPointer<SharedPromise<RemoteValue>>::create();
    QObject context;
    QList<int> order;
    QVector<RemoteValue> seen;
    std::vector<Future<RemoteValue>> taken;
    // Every future gets its own continuation, which records its index by value, so the test can
    // check the order of the calls as well as their number.
    for (int i = 0; i < futures; ++i) {
        taken.push_back(shared->getFuture());
        taken.back().then(&context, [&order, &seen, i](RemoteValue v) {
            order << i;
            seen << v;
        });
    }
    QVERIFY(seen.isEmpty());

    const RemoteValue value{true, QStringLiteral("on"), 42};
    // A copy is handed over because the original is still needed for the comparisons below.
    shared->setValue(RemoteValue(value));

    QList<int> expectedOrder;
    for (int i = 0; i < futures; ++i)
        expectedOrder << i;
    // Continuations run in the order in which the futures were taken, 0, 1, 2 for three of them.
    // With no futures the list stays empty, but the value must still be stored for the late one.
    QCOMPARE(order, expectedOrder);
    QCOMPARE(seen, QVector<RemoteValue>(futures, value));
    for (const Future<RemoteValue>& f : taken)
        QCOMPARE(f.status(), Status::Done);
    const Future<RemoteValue> late = shared->getFuture(); // the value is kept
    QCOMPARE(late.status(), Status::Done);
    QCOMPARE(late.result().value(), value);
}

void TestZolAsync::sharedPromiseSecondSetValueThrows()
{
    const auto shared = QSharedPointer<SharedPromise<RemoteValue>>::create();
    QObject context;
    QVector<RemoteValue> seen;
    for (int i = 0; i < 2; ++i)
        shared->getFuture().then(&context, [&seen](RemoteValue v) { seen << v; });

    const RemoteValue first{true, QStringLiteral("first"), 1};
    shared->setValue(RemoteValue(first));
    QCOMPARE(seen.size(), 2);

    // A second value is an error the caller sees, unlike with Promise. It must neither run the
    // waiting continuations again nor replace the stored value, which the checks after it confirm.
    QCOMPARE(thrownBy([&] { shared->setValue(RemoteValue{false, QStringLiteral("second"), 2}); }),
             QStringLiteral("std: SharedPromise value already set"));
    QCOMPARE(seen, QVector<RemoteValue>(2, first));
    const Future<RemoteValue> late = shared->getFuture();
    QCOMPARE(late.status(), Status::Done);
    QCOMPARE(late.result().value(), first);
}

void TestZolAsync::sharedPromiseGetFutureAfterSetHoldsCopy()
{
    const auto shared = QSharedPointer<SharedPromise<RemoteValue>>::create();
    const RemoteValue value{true, QStringLiteral("stored"), 7};
    shared->setValue(RemoteValue(value));

    // Both futures are taken after the value was set, so each is finished at once and holds a copy
    // of its own.
    Future<RemoteValue> one = shared->getFuture();
    Future<RemoteValue> two = shared->getFuture();
    QCOMPARE(one.status(), Status::Done);
    QCOMPARE(one.result().value(), value);

    QObject context;
    RemoteValue got;
    // Runs inline, so the result can be compared straight away. If the futures shared one value,
    // moving it out here would leave the second with an emptied string.
    one.then(&context, [&got](RemoteValue v) { got = std::move(v); }); // moves this copy out
    QCOMPARE(got, value);
    QCOMPARE(two.result().value(), value); // the other copy is untouched
}

// ---------------------------------------------------------------- races

void TestZolAsync::completionRacesThen()
{
    // One round hits the narrow window between checking for a result and storing a continuation
    // only by luck, so the race is repeated many times.
    constexpr int rounds = 10000;
    std::vector<Promise<int>> promises(rounds);
    std::vector<Future<int>> futures;
    futures.reserve(rounds);
    // Promises and futures are all made before the threads start. During the race the vectors do
    // not change size, and in round i the threads meet only in the state shared by promise i and
    // future i.
    for (Promise<int>& p : promises)
        futures.push_back(p.getFuture());

    QObject context; // on the test thread; every delivery is queued to it
    std::vector<int> deliveries(rounds, 0); // touched on the test thread only
    int total = 0;
    Rendezvous rendezvous;

    std::thread completer([&] {
        for (int i = 0; i < rounds; ++i) {
            rendezvous.meet(i);
            // The value is the round number, so the continuation can use it as the index of the
            // delivery to count.
            promises[i].setValue(i);
        }
    });
    std::thread continuer([&] {
        for (int i = 0; i < rounds; ++i) {
            rendezvous.meet(i);
            futures[i].then(&context, [&deliveries, &total](int v) {
                ++deliveries[v];
                ++total;
            });
        }
    });
    // The test thread spins no event loop while it waits here, so the deliveries pile up in its
    // queue and are worked off by the timed check below.
    completer.join();
    continuer.join();

    QTRY_COMPARE_WITH_TIMEOUT(total, rounds, 30000);
    QTest::qWait(10); // nothing delivered twice arrives late
    QCOMPARE(total, rounds);
    // The total alone could hide one lost and one doubled delivery. Requiring exactly one in every
    // slot rules that out.
    QCOMPARE(int(std::count(deliveries.begin(), deliveries.end(), 1)), rounds);
}

// Each round a context on a worker is deleted there just as the result is
// completed on the test thread. A continuation runs at most once, on the
// worker, and only while its context lives; on every third round it deletes
// its own context. On odd rounds the delete waits behind the delivery.
void TestZolAsync::contextDestroyedOnItsThreadRacesDelivery()
{
    constexpr int rounds = 20000;
    EventLoopThread owner;
    // A QPointer turns null when its object is deleted, so the later delete in a round where the
    // continuation already removed its own context is a harmless delete of null.
    std::vector<QPointer<QObject>> contexts(rounds); // touched on the owner's thread only
    std::vector<char> deleted(rounds, 0);            // likewise
    std::vector<int> runs(rounds, 0);                // likewise
    std::atomic<int> wrongThread{0};
    // Starts below 0 so that the owner waits in round 0 as well.
    std::atomic<int> turn{-1};

    for (int i = 0; i < rounds; ++i) {
        QObject* context = nullptr;
        // The object is created on the owner's thread so that it belongs there. The blocking call
        // ensures that the pointer is set before then() uses it.
        QMetaObject::invokeMethod(
            owner.context(), [&, i] { context = contexts[i] = new QObject; }, Qt::BlockingQueuedConnection);
        Promise<int> promise;
        promise.getFuture().then(context, [&, i, tracker = Tracker()](int) {
            (void)tracker;
            if (QThread::currentThread() != owner.thread())
                ++wrongThread;
            // Packs two faults into one number: a normal run adds 1, a run after the delete adds
            // 100. Any result above 1 therefore means a second run or a run on a dead context.
            runs[i] += deleted[i] ? 100 : 1;
            if (i % 3 == 0) {
                delete contexts[i].data();
                deleted[i] = 1;
            }
        });
        // Keeps the owner's loop busy until the test thread gives the turn, so the two sides start
        // together. The call can outlast its round, so it takes i by copy and refers only to
        // variables declared before the loop.
        QMetaObject::invokeMethod(
            owner.context(),
            [&, i] {
                while (turn.load() < i)
                    std::this_thread::yield();
                const auto destroy = [&, i] {
                    delete contexts[i].data();
                    deleted[i] = 1;
                };
                // On odd rounds behind the delivery posted before, which then runs.
                if (i % 2)
                    QMetaObject::invokeMethod(owner.context(), destroy, Qt::QueuedConnection);
                else
                    destroy();
            },
            Qt::QueuedConnection);
        // The order of the two statements decides the round. On odd rounds the delivery is posted
        // while the owner is still spinning, and the delete is posted only after the turn is
        // given, so it ends up behind it. On even rounds the turn comes first and the two overlap.
        if (i % 2) {
            promise.setValue(i); // queued before the delete, so it runs
            turn = i;
        } else {
            turn = i;
            promise.setValue(i); // races the delete
        }
    }
    // Drain what is still queued (calls and deferred deletes) on the owner.
    QMetaObject::invokeMethod(owner.context(), [] {}, Qt::BlockingQueuedConnection);
    // One pass is not enough: the last round, 19999, is odd, and its handler may post the delete
    // after the first empty call was queued. The second call is queued only after the first has
    // run, so it comes behind that delete.
    QMetaObject::invokeMethod(owner.context(), [] {}, Qt::BlockingQueuedConnection);

    QCOMPARE(wrongThread.load(), 0);
    QCOMPARE(int(std::count_if(runs.begin(), runs.end(), [](int r) { return r > 1; })), 0);
    // Only odd rounds guarantee a run; on even rounds the continuation may be dropped, so there
    // the check for at most one run has to do.
    for (int i = 1; i < rounds; i += 2)
        QCOMPARE(runs[i], 1);
    QCOMPARE(Tracker::alive.load(), 0); // dropped continuations freed what they held
}

// Each future is taken either before the value is set, and completed by setValue(), or after it,
// and made finished from the stored value. Both ways must end with the same result, and none may
// fall between them.
void TestZolAsync::sharedPromiseSetValueRacesGetFuture()
{
    constexpr int rounds = 2000;
    constexpr int takesPerRound = 4;
    std::vector<QSharedPointer<SharedPromise<int>>> shared;
    for (int i = 0; i < rounds; ++i)
        shared.push_back(QSharedPointer<SharedPromise<int>>::create());
    std::vector<std::vector<Future<int>>> taken(rounds); // written by the taker only
    Rendezvous rendezvous;

    std::thread setter([&] {
        for (int i = 0; i < rounds; ++i) {
            rendezvous.meet(i);
            shared[i]->setValue(int(i));
        }
    });
    std::thread taker([&] {
        for (int i = 0; i < rounds; ++i) {
            rendezvous.meet(i);
            // Several takes per round spread the calls around the moment of setValue(), so some
            // can land on either side of it.
            for (int k = 0; k < takesPerRound; ++k)
                taken[i].push_back(shared[i]->getFuture());
        }
    });
    setter.join();
    taker.join();

    // Both threads have been joined, so every future must be finished by now without any event
    // loop. The status is tested first so that result() is not read from an unfinished one.
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
        for (const Future<int>& f : taken[i]) {
            if (f.status() != Status::Done || f.result().value() != i)
                ++wrong;
        }
    }
    QCOMPARE(wrong, 0);
}

// Supplies main() with a QCoreApplication, which the queued calls and QTRY checks need, and
// without a GUI. The .moc file is included because the Q_OBJECT class is defined in this source
// file rather than in a header.
QTEST_GUILESS_MAIN(TestZolAsync)
#include "tst_zol_async.moc"
