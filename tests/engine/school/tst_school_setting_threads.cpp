// The first getInstance() made on a worker thread: the manager still lives
// on the main thread, so a start asked for on the worker is sent once, from
// there, instead of being handed back to itself for ever.

#include <QtTest>

#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "SchoolTestSupport.h"

using namespace schooltest;
using Org::SchoolSettingManager;

class TestSchoolSettingThreads : public QObject
{
    Q_OBJECT

private slots:
    void firstInstanceOnWorker();
};

void TestSchoolSettingThreads::firstInstanceOnWorker()
{
    CapturedLog::install();
    LocalHttpServer http;
    useApi(http.baseUrl());
    http.setRoute("POST", kSettingPath, LocalHttpServer::Reply::api(1, QString(), QJsonObject{{"77", QJsonObject()}}));

    std::atomic<SchoolSettingManager*> made{nullptr};
    std::atomic<bool> missed{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        SchoolSettingManager* const manager = SchoolSettingManager::getInstance();
        made = manager;
        missed = !manager->getShoolSettingInfo(77);
    }));
    worker->start();
    QVERIFY(worker->wait(kWaitMs));
    SchoolSettingManager* const manager = made;
    QVERIFY(manager);
    QVERIFY(missed);
    QCOMPARE(manager->thread(), QThread::currentThread());
    QTimer* const timer = manager->findChild<QTimer*>();
    QVERIFY(timer);
    QCOMPARE(timer->thread(), QThread::currentThread());

    QVERIFY(QTest::qWaitFor([manager] { return manager->canShowClassCount(ServerProxy::ClassType(0), 77, true); },
                            kWaitMs));
    QCOMPARE(sentSchoolUids(http), QList<QJsonArray>{QJsonArray{77}});
    QCOMPARE(CapturedLog::containing("start request schoolInfo 77").size(), 1);
    QVERIFY(timer->isActive());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestSchoolSettingThreads)
#include "tst_school_setting_threads.moc"
