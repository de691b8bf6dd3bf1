// The shared state store: delayed actions, the course map, the school
// descriptions and the signals.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include "EngineTestMain.h"
#include "ClassCountDownTimePod.h"
#include "StateStore.h"

class StateStoreTestAccess
{
public:
    // An object living on the store's worker thread.
    static QObject* worker() { return StateStore::instance().m_worker.data(); }
};

namespace {

// Where and how often one action ran; shared with the action itself.
struct Runs
{
    // Atomic because the action runs on the context's thread while the test polls from its own.
    std::atomic<int> count{0};
    std::atomic<QThread*> thread{nullptr};
    // Stays -1 unless the test started `clock` before handing the action over.
    std::atomic<qint64> ranAtMs{-1}; // of `clock`
    QElapsedTimer clock;
};

std::function<void()> recorder(const std::shared_ptr<Runs>& runs)
{
    // The lambda shares ownership of the record, so an action that runs after its test has
    // returned early still writes to live memory.
    return [runs]() {
        runs->thread = QThread::currentThread();
        if (runs->clock.isValid())
            runs->ranAtMs = runs->clock.elapsed();
        // Raised last, so a test that has seen the count change can also rely on the thread and
        // the time stored before it.
        ++runs->count;
    };
}

// An action that runs after every action buffered before it with a shorter
// delay has had its turn: waiting for it shows what did not run.
void waitForSentinel(const QString& id, int delayMs)
{
    // The id has to differ from the one being tested, because a second request for a waiting id
    // replaces the first.
    auto sentinel = std::make_shared<Runs>();
    // With a null context the sentinel runs on the main thread, whose events the wait below
    // processes.
    StateStore::instance().bufferActionById(id, recorder(sentinel), delayMs, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel->count.load(), 1, 30000);
}

// Connects `receiver` to one of the store's pod signals, counting into
// `received`, and emits it once with a null pod on the calling thread.
using PodSignalCase = void (*)(QObject* receiver, std::atomic<int>* received);

// Pod and Rest are deduced from the signal's type, so one helper serves signals with and without
// further arguments. With the receiver on another thread, the default connection type queues the
// call. That works only if the shared pointer type is known to Qt's meta-type system; otherwise
// the call is not delivered and the count stays 0.
template <typename Pod, typename... Rest>
void emitPodSignal(void (StateStore::*signal)(QSharedPointer<Pod>, Rest...), QObject* receiver,
                   std::atomic<int>* received, Rest... rest)
{
    StateStore& store = StateStore::instance();
    const QMetaObject::Connection connection =
        QObject::connect(&store, signal, receiver, [received](QSharedPointer<Pod>, Rest...) { ++*received; });
    emit(store.*signal)(QSharedPointer<Pod>(), rest...);
    // Seeing the count reach 1 means the lambda has finished with `received`, which points to a
    // local variable of the test.
    QTRY_COMPARE_WITH_TIMEOUT(received->load(), 1, 5000);
    QObject::disconnect(connection);
}

// Picked by position: the row numbers in podSignalsReachOtherThreads_data() have to follow this
// order.
const PodSignalCase kPodSignals[] = {
    [](QObject* receiver, std::atomic<int>* received) {
        emitPodSignal(&StateStore::signalWebSwitchNativeTab, receiver, received);
    },
    [](QObject* receiver, std::atomic<int>* received) {
        // Both bools are spelled out, since a call through a member pointer cannot use default
        // arguments.
        emitPodSignal(&StateStore::signalRealTimeUpdate, receiver, received, true, false);
    },
    [](QObject* receiver, std::atomic<int>* received) {
        emitPodSignal(&StateStore::signalClassCountDownTimeChanged, receiver, received);
    },
};

QString signatureOf(const QMetaMethod& method)
{
    return QString::fromLatin1(method.methodSignature());
}

} // namespace

// The store is one object for the whole process, so what one test leaves in it is there for the
// next. The delayed-action tests therefore use ids of their own, and writerAgainstReaders()
// empties the course map before it starts. m_context stands for a client object on a thread with a
// running event loop.
class TestStateStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void debounceRunsTheLastCallOnce();
    void laterRequestReplacesAction();
    void contexts_data();
    void contexts();
    void dueInOneTickRunInKeyOrder();
    void negativeDelayNeverFallsDue();
    void actionBufferingItsOwnIdRunsAgain();

    void courseMapAndBriefs_data();
    void courseMapAndBriefs();
    void directReceiverReadsTheMap();
    void writerAgainstReaders();

    void compactJsonText();
    void signalsInOrder();
    void podSignalsReachOtherThreads_data();
    void podSignalsReachOtherThreads();

private:
    QThread m_contextThread;
    QObject* m_context = nullptr; // lives on m_contextThread
};

void TestStateStore::initTestCase()
{
    m_contextThread.setObjectName(QStringLiteral("context-thread"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    m_context = new QObject();
    m_context->moveToThread(&m_contextThread);
    m_contextThread.start();
}

void TestStateStore::cleanupTestCase()
{
    // The thread is stopped and waited for before the object living on it is deleted, so no event
    // can be in delivery to it at that moment.
    m_contextThread.quit();
    m_contextThread.wait();
    delete m_context;
}

void TestStateStore::debounceRunsTheLastCallOnce()
{
    // With calls about 40 ms apart and a delay of 300 ms, the three actions would fall due near
    // 300, 340 and 380 ms if each call kept its own timer. Each call comes well before the
    // previous one is due.
    std::vector<std::shared_ptr<Runs>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(std::make_shared<Runs>());
        runs.back()->clock.start();
        StateStore::instance().bufferActionById(QStringLiteral("debounce"), recorder(runs.back()), 300, m_context);
        if (i < 2)
            QThread::msleep(40);
    }
    QTRY_COMPARE_WITH_TIMEOUT(runs[2]->count.load(), 1, 10000);
    // Requested after the third action has run and due 600 ms later, long after the first two
    // would have had their turn.
    waitForSentinel(QStringLiteral("debounce-sentinel"), 600);
    QCOMPARE(runs[0]->count.load(), 0);
    QCOMPARE(runs[1]->count.load(), 0);
    QCOMPARE(runs[2]->count.load(), 1);
    // Counted from the last call, which started its clock before calling.
    QVERIFY2(runs[2]->ranAtMs.load() >= 300, qPrintable(QString::number(runs[2]->ranAtMs.load())));
    // The action has to run on its context's thread, not on the store's worker or the calling
    // thread.
    QCOMPARE(runs[2]->thread.load(), &m_contextThread);
}

void TestStateStore::laterRequestReplacesAction()
{
    auto first = std::make_shared<Runs>();
    auto second = std::make_shared<Runs>();
    StateStore& store = StateStore::instance();

    // The long delay keeps this action waiting when the second request comes in. Unlike in the
    // debounce test, the replacement has a shorter delay than what it replaces.
    store.bufferActionById(QStringLiteral("replace"), recorder(first), 1000, m_context);
    store.bufferActionById(QStringLiteral("replace"), recorder(second), 0, m_context);

    QTRY_COMPARE(second->count.load(), 1);
    // Later than the first action would have fallen due.
    waitForSentinel(QStringLiteral("replace-sentinel"), 1500);
    QCOMPARE(first->count.load(), 0);
    QCOMPARE(second->count.load(), 1);
}

void TestStateStore::contexts_data()
{
    // The word chooses the branch in contexts() that builds the context object; `runs` says
    // whether the action is expected at all.
    QTest::addColumn<QString>("context");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("runs");

    QTest::newRow("alive on another thread") << "other" << 10 << true;
    // 0: the context may be gone before the worker even stores the call.
    QTest::newRow("destroyed at once") << "destroyed" << 0 << false;
    // The 300 ms delay gives the worker time to store the call, although the context is already
    // deleted by the time it falls due.
    QTest::newRow("destroyed while waiting") << "destroyed" << 300 << false;
    QTest::newRow("none: the main thread") << "none" << 10 << true;
    QTest::newRow("none, from another thread") << "none-from-thread" << 10 << true;
    QTest::newRow("on the worker: inside the tick") << "worker" << 10 << true;
}

void TestStateStore::contexts()
{
    QFETCH(QString, context);
    QFETCH(int, delayMs);
    QFETCH(bool, runs);

    auto record = std::make_shared<Runs>();
    // Both "destroyed" rows get the same id, which works because the first has used up its entry
    // before the second begins.
    const QString id = QStringLiteral("context-") + context;
    // Stays null for a destroyed context, where no run is expected and the thread is not compared.
    QThread* expected = nullptr;
    if (context == QLatin1String("other")) {
        StateStore::instance().bufferActionById(id, recorder(record), delayMs, m_context);
        expected = &m_contextThread;
    } else if (context == QLatin1String("destroyed")) {
        auto* gone = new QObject();
        StateStore::instance().bufferActionById(id, recorder(record), delayMs, gone);
        delete gone;
    } else if (context == QLatin1String("none")) {
        StateStore::instance().bufferActionById(id, recorder(record), delayMs, nullptr);
        expected = QCoreApplication::instance()->thread();
    } else if (context == QLatin1String("none-from-thread")) {
        // This thread has no event loop and ends before the action is due, so a missing context
        // has to mean the main thread and not the caller's.
        std::thread caller([&] { StateStore::instance().bufferActionById(id, recorder(record), delayMs, nullptr); });
        caller.join();
        expected = QCoreApplication::instance()->thread();
    } else {
        QObject* const worker = StateStoreTestAccess::worker();
        StateStore::instance().bufferActionById(id, recorder(record), delayMs, worker);
        expected = worker->thread();
    }

    if (runs) {
        // Waiting this way keeps the main thread's events running, which the rows with no context
        // need for their action to be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(record->count.load(), 1, 10000);
        QCOMPARE(record->thread.load(), expected);
    }
    // For a destroyed context there is nothing to wait for, so the sentinel marks the time: with a
    // delay of 300 it is due after 500 ms. For the other rows it would also bring a second run to
    // light.
    waitForSentinel(id + QStringLiteral("-sentinel"), delayMs + 200);
    QCOMPARE(record->count.load(), runs ? 1 : 0);

    // The entry is gone either way: a new request for the id runs normally.
    auto again = std::make_shared<Runs>();
    StateStore::instance().bufferActionById(id, recorder(again), 0, m_context);
    QTRY_COMPARE(again->count.load(), 1);
}

void TestStateStore::dueInOneTickRunInKeyOrder()
{
    QMutex lock;
    QStringList order;
    // The key is captured by value because the returned action outlives this call; the lock and
    // the list are locals that outlive both actions, as the test waits for them.
    const auto note = [&](const QString& key) {
        return [&lock, &order, key]() {
            QMutexLocker locker(&lock);
            order << key;
        };
    };
    // Both fall due while the worker is held busy by an action that runs
    // inside an earlier tick, so the next tick finds both due at once.
    StateStore::instance().bufferActionById(QStringLiteral("order-k2"), note(QStringLiteral("k2")), 200, nullptr);
    StateStore::instance().bufferActionById(QStringLiteral("order-k1"), note(QStringLiteral("k1")), 200, nullptr);
    // The blocking action is due at once and sleeps for 400 ms, twice the delay of the other two,
    // so both are overdue when the worker gets free.
    StateStore::instance().bufferActionById(
        QStringLiteral("order-block"), [] { QThread::msleep(400); }, 0, StateStoreTestAccess::worker());
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 10000);
    QCOMPARE(order, (QStringList{"k1", "k2"}));
}

void TestStateStore::negativeDelayNeverFallsDue()
{
    auto never = std::make_shared<Runs>();
    auto replacement = std::make_shared<Runs>();
    StateStore& store = StateStore::instance();

    // A delay of -1 is not treated as "at once": the request stays waiting without running, and
    // the sentinel gives it 200 ms to prove otherwise.
    store.bufferActionById(QStringLiteral("negative"), recorder(never), -1, m_context);
    waitForSentinel(QStringLiteral("negative-sentinel"), 200);
    QCOMPARE(never->count.load(), 0);

    // A request that never falls due can still be replaced under its id, and the new action then
    // follows its own delay.
    store.bufferActionById(QStringLiteral("negative"), recorder(replacement), 50, m_context);
    QTRY_COMPARE(replacement->count.load(), 1);
    QCOMPARE(never->count.load(), 0);
}

void TestStateStore::actionBufferingItsOwnIdRunsAgain()
{
    auto runs = std::make_shared<Runs>();
    QObject* const worker = StateStoreTestAccess::worker();
    // Declared before it is assigned so that the lambda can refer to it. A capture by value would
    // copy the still empty function. The reference stays good because the test waits for the
    // second run before it returns.
    std::function<void()> action;
    // Runs inside the tick (its context is the worker) and asks for itself again once.
    action = [runs, worker, &action]() {
        // The new request is made while the tick is still dealing with the entry of the same id.
        // Were that entry removed only after the action returned, the new request could be lost
        // with it and the count would stop at 1.
        if (++runs->count == 1)
            StateStore::instance().bufferActionById(QStringLiteral("again"), action, 0, worker);
    };
    StateStore::instance().bufferActionById(QStringLiteral("again"), action, 0, worker);
    QTRY_COMPARE_WITH_TIMEOUT(runs->count.load(), 2, 10000);
    // Rules out a third run: the second sees a count of 2 and does not ask again.
    waitForSentinel(QStringLiteral("again-sentinel"), 100);
    QCOMPARE(runs->count.load(), 2);
}

void TestStateStore::courseMapAndBriefs_data()
{
    // The rows build on each other through the store and must run in this order. "upsert same"
    // expects no signal only because the row before it stored c1=s1; run alone on an empty map it
    // would emit once.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QString>("mapAfter"); // "course=school;..." in key order

    QTest::newRow("upsert new") << "upsert" << "c1=s1" << 1 << "c1=s1";
    QTest::newRow("upsert same") << "upsert" << "c1=s1" << 0 << "c1=s1";
    QTest::newRow("upsert changed") << "upsert" << "c1=s2" << 1 << "c1=s2";
    QTest::newRow("upsert second") << "upsert" << "c2=s9" << 1 << "c1=s2;c2=s9";
    // The pairs are given in the opposite order to the stored ones. QMap sorts by key, so the maps
    // are equal and no signal is due.
    QTest::newRow("set equal") << "set" << "c2=s9;c1=s2" << 0 << "c1=s2;c2=s9";
    QTest::newRow("set different") << "set" << "c3=s3" << 1 << "c3=s3";
    QTest::newRow("set empty") << "set" << "" << 1 << "";
}

namespace {

QMap<QString, QString> parseMap(const QString& text)
{
    // "c1=s2;c2=s9" becomes {c1: s2, c2: s9}. Empty text yields an empty map, because empty parts
    // are skipped. The value is all that follows the first '='.
    QMap<QString, QString> map;
    for (const QString& pair : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        map.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return map;
}

} // namespace

void TestStateStore::courseMapAndBriefs()
{
    QFETCH(QString, step);
    QFETCH(QString, argument);
    QFETCH(int, emitted);
    QFETCH(QString, mapAfter);

    StateStore& store = StateStore::instance();
    // Made anew for each row before the step, so it counts the signals of that step alone.
    QSignalSpy changed(&store, &StateStore::courseSchoolIdChanged);
    if (step == QLatin1String("upsert")) {
        const QMap<QString, QString> pair = parseMap(argument);
        store.upsertCourseSchoolId(pair.firstKey(), pair.first());
    } else {
        store.setCourseSchoolId(parseMap(argument));
    }
    QCOMPARE(changed.count(), emitted);
    QCOMPARE(store.courseSchoolId(), parseMap(mapAfter));

    // The school descriptions, independent of the course map.
    store.setSchoolInfoBrief(QString(), 1);
    // The state is read from the number inside the storage_info object, written as 2 or as "2".
    // Text that does not parse, an array, a storage_info that is no object, or the field at the
    // top level all give 0.
    const struct
    {
        quint64 school;
        QString brief;
        int state;
    } briefs[] = {
        {100, QString(), 0}, // missing: never set
        {101, QStringLiteral("{not json"), 0},
        {102, QStringLiteral("[1,2]"), 0},
        {103, QStringLiteral(R"({"storage_info":{"school_storage_state":2}})"), 2},
        {104, QStringLiteral(R"({"storage_info":{"school_storage_state":"2"}})"), 2},
        {105, QStringLiteral(R"({"storage_info":{"school_storage_state":1}})"), 1},
        {106, QStringLiteral(R"({"storage_info":"2"})"), 0},
        {107, QStringLiteral(R"({"school_storage_state":2})"), 0},
    };
    for (const auto& row : briefs) {
        if (row.school != 100)
            store.setSchoolInfoBrief(row.brief, row.school);
        QCOMPARE(store.getSchoolInfoBrief(row.school), row.brief);
        QCOMPARE(store.getSchoolStorageState(row.school), row.state);
        // Only state 2 counts as limited; school 105 with state 1 does not.
        QCOMPARE(store.isSchoolStorageLimited(row.school), row.state == 2);
    }
    // Replaced, not merged.
    store.setSchoolInfoBrief(QStringLiteral("{}"), 103);
    // School 103 had state 2 from the loop; merging "{}" into the old text would have kept it. The
    // loop sets it back to 2 for the next data row.
    QCOMPARE(store.getSchoolStorageState(103), 0);
}

void TestStateStore::directReceiverReadsTheMap()
{
    StateStore& store = StateStore::instance();
    QMap<QString, QString> seen;
    // A direct connection runs the lambda inside upsertCourseSchoolId(). Reading the map there
    // would hang if the signal were emitted under a non-recursive lock, and would miss the new
    // pair if it were emitted before the change.
    const QMetaObject::Connection connection = connect(
        &store, &StateStore::courseSchoolIdChanged, this, [&] { seen = store.courseSchoolId(); },
        Qt::DirectConnection);
    store.upsertCourseSchoolId(QStringLiteral("direct"), QStringLiteral("s"));
    disconnect(connection);
    QCOMPARE(seen.value(QStringLiteral("direct")), QStringLiteral("s"));

    // The reference form of the old interface still compiles and reads a whole map.
    const auto& map = StateStore::instance().courseSchoolId();
    // Binding to a const reference is fine for a returned value too, since it extends the
    // temporary's life to the end of the scope.
    QCOMPARE(map.value(QStringLiteral("direct")), QStringLiteral("s"));
}

void TestStateStore::writerAgainstReaders()
{
    StateStore& store = StateStore::instance();
    // Earlier tests leave pairs such as direct=s, which would break the rule that key and value
    // are equal.
    store.setCourseSchoolId({});
    std::atomic<bool> stop{false};
    // The readers only count mismatches; the check itself is made on the test's thread once they
    // have ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Works on a snapshot: the writer may change the store's map while this loop goes
                // through it.
                const QMap<QString, QString> map = store.courseSchoolId();
                // Every map the writer stores is whole: its keys name their values.
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    if (it.key() != it.value())
                        ++bad;
                const QString brief = store.getSchoolInfoBrief(7);
                if (!brief.isEmpty() && !brief.startsWith(QLatin1Char('{')))
                    ++bad;
                // The results of these two calls are dropped; they are here to read at the same
                // time as the writer writes.
                store.getSchoolStorageState(7);
                store.getGreyUpdateDownloadUrl();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The keys run from 0 to 49. After each replacement at a multiple of 100, the next 49
        // upserts add new pairs and the 50 after them repeat known ones, so both paths are taken.
        const QString key = QString::number(i % 50);
        store.upsertCourseSchoolId(key, key);
        if (i % 100 == 0)
            store.setCourseSchoolId({{key, key}});
        store.setSchoolInfoBrief(QStringLiteral(R"({"storage_info":{"school_storage_state":%1}})").arg(i % 3), 7);
        store.setGreyUpdateDownloadUrl(QStringLiteral("https://example.invalid/%1").arg(i));
    }
    // The readers use this function's locals by reference, so they are stopped and joined before
    // it returns.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    QCOMPARE(bad.load(), 0);
    // The last round has i = 1999, so the final write is the one that remains.
    QCOMPARE(store.getGreyUpdateDownloadUrl(), QStringLiteral("https://example.invalid/1999"));
}

void TestStateStore::compactJsonText()
{
    const QJsonArray devices{QJsonObject{{"uid", 7}, {"name", "a b"}}, 2, "x"};
    // QJsonObject keeps its keys sorted, so name comes before uid although uid was given first.
    // Compact form drops the spaces between tokens but not the one inside "a b".
    QCOMPARE(jsonArrayToString(devices), QStringLiteral(R"([{"name":"a b","uid":7},2,"x"])"));
    QCOMPARE(jsonArrayToString(QJsonArray()), QStringLiteral("[]"));

    ClassCountDownTimePod pod(1, 2, 3);
    pod.userDeviceInfos = devices;
    // The trailing comma in the expected text pins the separator after the field as well.
    QVERIFY2(pod.toString().contains(QStringLiteral(R"(userDeviceInfos:[{"name":"a b","uid":7},2,"x"],)")),
             qPrintable(pod.toString()));
}

void TestStateStore::signalsInOrder()
{
    // signalRealTimeUpdate appears three times because moc adds an entry for each default argument
    // that can be left out. The list is compared as a whole, so a signal added, removed or moved
    // in the class fails the test.
    const QStringList expected{
        "courseSchoolIdChanged()",
        "signalRealTimeUpdate(QSharedPointer<AppendixDataPod>,bool,bool)",
        "signalRealTimeUpdate(QSharedPointer<AppendixDataPod>,bool)",
        "signalRealTimeUpdate(QSharedPointer<AppendixDataPod>)",
        "signalSwitchCourseListAndCreateActivity()",
        "signalWebSwitchNativeTab(QSharedPointer<OpaqueCommonPod>)",
        "signalClusterInfoChanged(qulonglong)",
        "signalClassCountDownTimeChanged(QSharedPointer<ClassCountDownTimePod>)",
        "signalGetClassCountDownTimeInfo(qulonglong,qulonglong,qulonglong)",
        "signalForceClose(QString)",
        "signalLMSActivityDetailClicked(int,qulonglong)",
        "signalLocalRecordVideoGenerated(qulonglong)",
        "signalLmsBridgeDestroyed(QString)",
        "testSignal(qulonglong)",
    };
    const QMetaObject& meta = StateStore::staticMetaObject;
    QStringList actual;
    // Starts past the methods inherited from QObject, so destroyed() and the like do not show up.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            actual << signatureOf(meta.method(i));
    QCOMPARE(actual, expected);
    // No slots.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        QVERIFY(meta.method(i).methodType() != QMetaMethod::Slot);
}

// A client that uses the store alone: its signals reach a receiver on another
// thread through an ordinary connection, whatever else the process made.
void TestStateStore::podSignalsReachOtherThreads_data()
{
    // The number is an index into kPodSignals; the row name is just a label and has to be kept in
    // step by hand.
    QTest::addColumn<int>("row");
    QTest::newRow("signalWebSwitchNativeTab") << 0;
    QTest::newRow("signalRealTimeUpdate") << 1;
    QTest::newRow("signalClassCountDownTimeChanged") << 2;
}

void TestStateStore::podSignalsReachOtherThreads()
{
    QFETCH(int, row);
    std::atomic<int> received{0};
    // m_context lives on the running context thread while the signal is emitted here, so delivery
    // has to cross threads.
    kPodSignals[row](m_context, &received);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestStateStore)
#include "tst_state_store.moc"
