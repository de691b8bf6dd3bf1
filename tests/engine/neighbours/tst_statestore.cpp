// Delayed actions of the state store.

#include <atomic>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include "StateStore.h"

namespace {

// Where and how often one action ran; shared with the action itself.
struct Runs
{
    std::atomic<int> count{0};
    std::atomic<QThread*> thread{nullptr};
};

std::function<void()> recorder(const std::shared_ptr<Runs>& runs)
{
    return [runs]() {
        runs->thread = QThread::currentThread();
        ++runs->count;
    };
}

// An action that runs after every action buffered before it with a shorter
// delay has had its turn: waiting for it shows what did not run.
void waitForSentinel(const QString& id, int delayMs)
{
    auto sentinel = std::make_shared<Runs>();
    StateStore::instance().bufferActionById(id, recorder(sentinel), delayMs, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel->count.load(), 1, 30000);
}

} // namespace

class TestStateStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void laterRequestReplacesAction();
    void runsOnContextThread();
    void runsOnApplicationThreadWithoutContext();
    void notRunWhenContextDestroyed_data();
    void notRunWhenContextDestroyed();
    void negativeDelayNeverFallsDue();

private:
    QThread m_contextThread;
    QObject* m_context = nullptr; // lives on m_contextThread
};

void TestStateStore::initTestCase()
{
    m_contextThread.setObjectName(QStringLiteral("context-thread"));
    m_context = new QObject();
    m_context->moveToThread(&m_contextThread);
    m_contextThread.start();
}

void TestStateStore::cleanupTestCase()
{
    m_contextThread.quit();
    m_contextThread.wait();
    delete m_context;
}

void TestStateStore::laterRequestReplacesAction()
{
    auto first = std::make_shared<Runs>();
    auto second = std::make_shared<Runs>();
    StateStore& store = StateStore::instance();

    store.bufferActionById(QStringLiteral("replace"), recorder(first), 1000, m_context);
    store.bufferActionById(QStringLiteral("replace"), recorder(second), 0, m_context);

    QTRY_COMPARE(second->count.load(), 1);
    // Later than the first action would have fallen due.
    waitForSentinel(QStringLiteral("replace-sentinel"), 1500);
    QCOMPARE(first->count.load(), 0);
    QCOMPARE(second->count.load(), 1);
}

void TestStateStore::runsOnContextThread()
{
    auto runs = std::make_shared<Runs>();
    StateStore::instance().bufferActionById(QStringLiteral("context"), recorder(runs), 10, m_context);
    QTRY_COMPARE(runs->count.load(), 1);
    QCOMPARE(runs->thread.load(), &m_contextThread);
}

void TestStateStore::runsOnApplicationThreadWithoutContext()
{
    auto runs = std::make_shared<Runs>();
    // Buffered from a thread of its own: the action still comes to the application's thread.
    std::thread caller(
        [runs]() { StateStore::instance().bufferActionById(QStringLiteral("no-context"), recorder(runs), 0, nullptr); });
    caller.join();
    QTRY_COMPARE(runs->count.load(), 1);
    QCOMPARE(runs->thread.load(), QCoreApplication::instance()->thread());
}

void TestStateStore::notRunWhenContextDestroyed_data()
{
    QTest::addColumn<int>("delayMs");
    // 0: the context may be gone before the worker even stores the call.
    QTest::newRow("at once") << 0;
    QTest::newRow("while waiting") << 300;
}

void TestStateStore::notRunWhenContextDestroyed()
{
    QFETCH(int, delayMs);
    auto runs = std::make_shared<Runs>();
    auto* context = new QObject();
    StateStore::instance().bufferActionById(QStringLiteral("dead-context"), recorder(runs), delayMs, context);
    delete context;

    waitForSentinel(QStringLiteral("dead-context-sentinel"), delayMs + 200);
    QCOMPARE(runs->count.load(), 0);

    // The entry is gone: a new request for the id runs normally.
    StateStore::instance().bufferActionById(QStringLiteral("dead-context"), recorder(runs), 0, m_context);
    QTRY_COMPARE(runs->count.load(), 1);
}

void TestStateStore::negativeDelayNeverFallsDue()
{
    auto never = std::make_shared<Runs>();
    auto replacement = std::make_shared<Runs>();
    StateStore& store = StateStore::instance();

    store.bufferActionById(QStringLiteral("negative"), recorder(never), -1, m_context);
    waitForSentinel(QStringLiteral("negative-sentinel"), 200);
    QCOMPARE(never->count.load(), 0);

    store.bufferActionById(QStringLiteral("negative"), recorder(replacement), 0, m_context);
    QTRY_COMPARE(replacement->count.load(), 1);
    QCOMPARE(never->count.load(), 0);
}

QTEST_MAIN(TestStateStore)
#include "tst_statestore.moc"
