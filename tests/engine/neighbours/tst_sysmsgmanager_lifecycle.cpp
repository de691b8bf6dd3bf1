// The system-message manager on its own, without the engine: its thread,
// its subscriptions and its release.

#include <atomic>
#include <thread>
#include <vector>

#include <QPointer>
#include <QThread>
#include <QtTest>

#include "EngineTestMain.h"
#include "QtLogCapture.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "sysmsgmanager.h"

using zol::serverproxy::ServerProxy;

// Checks a process-wide manager that lives on a named thread of its own, from the first instance()
// call through init and pushed messages to release(). The functions share that one manager and
// depend on their order: the first leaves it initialised for the push function, and the third
// releases it, so that the concurrent function starts with none. Results are read from message
// creators, captured log lines and guarded pointers.
class TestSysMsgManagerLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void subscribesOnlyInInit();
    void pushReachesManagerThread();
    void releaseJoinsAndAllowsNewManager();
    void concurrentFirstCallsMakeOneManager();
    void cleanupTestCase();

private:
    void runInit(SysMsgManager* manager);
};

// The queued init and the blocking empty call both go to the manager's event queue, so init has
// returned by the time this helper does. Call it from another thread than the manager's: a
// blocking queued call to one's own thread deadlocks.
void TestSysMsgManagerLifecycle::runInit(SysMsgManager* manager)
{
    QVERIFY(QMetaObject::invokeMethod(manager, "init", Qt::QueuedConnection));
    // Anything posted after init runs after it.
    QVERIFY(QMetaObject::invokeMethod(manager, []() {}, Qt::BlockingQueuedConnection));
}

void TestSysMsgManagerLifecycle::subscribesOnlyInInit()
{
    // The creators for these ids must be absent before init and present after it. That holds only
    // while no earlier function has initialised a manager, which is why this function comes first.
    const unsigned int ids[] = {DeleteSystemMessage::Response::kMessageId,
                                GetLatestSystemMessage::Response::kMessageId, SystemMsgInform::kMessageId,
                                SystemNoticeInform::kMessageId};
    QCOMPARE(ids[0], 0x03090002u);
    QCOMPARE(ids[3], 0x03090009u);

    SysMsgManager* manager = SysMsgManager::instance();
    QVERIFY(manager);
    QCOMPARE(SysMsgManager::instance(), manager);
    QCOMPARE(manager->thread()->objectName(), QStringLiteral("QThread-SysMsgManager"));
    QVERIFY(manager->thread()->isRunning());
    QVERIFY(manager->thread() != QThread::currentThread());

    for (unsigned int id : ids)
        QVERIFY2(!MessageProcessor::findCreator(id), qPrintable(QString::number(id, 16)));
    runInit(manager);
    for (unsigned int id : ids)
        QVERIFY2(MessageProcessor::findCreator(id), qPrintable(QString::number(id, 16)));
}

void TestSysMsgManagerLifecycle::pushReachesManagerThread()
{
    SysMsgManager* manager = SysMsgManager::instance();
    QtLogCapture log;

    SystemMsgInform inform;
    inform.channelType = 2;
    inform.msg.msgId = 77;
    QVERIFY(ServerProxy::instance().deliver(inform));
    SystemNoticeInform notice;
    notice.channelType = 2;
    QVERIFY(ServerProxy::instance().deliver(notice));

    // The notice was delivered last, so once its line is logged the line of the inform before it
    // must be there too, and the checks below need no wait of their own.
    QTRY_COMPARE(log.containing("0x03090009 Recv SystemNoticeInform").size(), 1);
    const QList<QtLogLine> informLines = log.containing("0x03090008 Recv SystemMessageInform");
    QCOMPARE(informLines.size(), 1);
    QCOMPARE(informLines.first().threadName, manager->thread()->objectName());
    QCOMPARE(log.containing("0x03090009 Recv SystemNoticeInform").first().threadName,
             QStringLiteral("QThread-SysMsgManager"));
}

void TestSysMsgManagerLifecycle::releaseJoinsAndAllowsNewManager()
{
    // Guarded pointers turn null when their objects are destroyed, so they can still be examined
    // after release(), where raw pointers would dangle.
    QPointer<SysMsgManager> manager = SysMsgManager::instance();
    QPointer<QThread> thread = manager->thread();
    std::atomic<bool> finished{false};
    // The direct connection sets the flag on the ending thread itself. A queued one would need
    // this thread's event loop, which does not run between release() and the check.
    connect(thread.data(), &QThread::finished, thread.data(), [&finished]() { finished = true; },
            Qt::DirectConnection);

    SysMsgManager::release();
    QVERIFY(finished);
    QVERIFY(thread.isNull());
    QVERIFY(manager.isNull());
    SysMsgManager::release(); // nothing left to release

    // Its subscriptions went with it: a push reaches nobody.
    {
        QtLogCapture log;
        SystemMsgInform inform;
        QVERIFY(ServerProxy::instance().deliver(inform));
        // No log line is expected here, so there is none to wait for; the flush comes before the
        // count instead.
        QVERIFY(ServerProxy::instance().flush());
        QCOMPARE(log.containing("Recv SystemMessageInform").size(), 0);
    }

    SysMsgManager* fresh = SysMsgManager::instance();
    QVERIFY(fresh);
    QVERIFY(fresh->thread()->isRunning());
    QCOMPARE(fresh->thread()->objectName(), QStringLiteral("QThread-SysMsgManager"));
    // A new manager needs its own init.
    runInit(fresh);
    QtLogCapture log;
    SystemMsgInform inform;
    QVERIFY(ServerProxy::instance().deliver(inform));
    QTRY_COMPARE(log.containing("0x03090008 Recv SystemMessageInform").size(), 1);
    SysMsgManager::release();
}

void TestSysMsgManagerLifecycle::concurrentFirstCallsMakeOneManager()
{
    constexpr int kThreads = 8;
    std::vector<SysMsgManager*> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i]() {
            // The threads spin until all eight have been created, so that their first calls
            // overlap instead of running one after another.
            while (!go.load())
                std::this_thread::yield();
            // Each thread writes its own element of a vector that keeps its size, and the joins
            // come before the reads, so no lock is needed.
            seen[i] = SysMsgManager::instance();
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();

    QVERIFY(seen.front());
    for (SysMsgManager* manager : seen)
        QCOMPARE(manager, seen.front());
    QCOMPARE(SysMsgManager::instance(), seen.front());
    SysMsgManager::release();
}

void TestSysMsgManagerLifecycle::cleanupTestCase()
{
    // Covers a function that failed before its own release; releasing twice is allowed, as the
    // third function shows.
    SysMsgManager::release();
}

ZOL_ENGINE_TEST_MAIN(TestSysMsgManagerLifecycle)
#include "tst_sysmsgmanager_lifecycle.moc"
