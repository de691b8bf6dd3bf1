// release() while upgrade pushes keep arriving, each carrying configuration
// rules that never end: a queued configuration pass may hold the engine
// thread for its whole budget, so release() must not wait behind a backlog
// of them. release() is final: this is its own executable.

#include <QtTest>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>

#include <atomic>
#include <thread>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "ConditionEvaluator.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ThreadWarnings.h"

using ZolEngine::ConditionEvaluator;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

constexpr char kCheckinFile[] = "plugins/agency/CoreEngine/loginobject_checkin";

// Twelve endless rules: every pass runs out its budget.
std::string endlessRules(int serial)
{
    QJsonArray rules;
    for (int i = 0; i < 12; ++i) {
        rules.append(QJsonObject{{"key", QStringLiteral("loop%1").arg(i)},
                                 {"value", serial},
                                 {"condition", "for (;;) {}"}});
    }
    return QJsonDocument(QJsonObject{{"config", rules}}).toJson(QJsonDocument::Compact).toStdString();
}

bool deliverPush(int serial)
{
    UpgradeInfoUpdatedInform push;
    push.SetResponseCode(0);
    push.upgradeInfo = endlessRules(serial);
    return ServerProxy::instance().deliver(push);
}

} // namespace

class TestLoginConfigFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void releaseDoesNotWaitForQueuedPasses();
};

void TestLoginConfigFlood::initTestCase()
{
    enginetest::ThreadWarnings::install();
    CapturedLog::install();
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.9"));
}

void TestLoginConfigFlood::releaseDoesNotWaitForQueuedPasses()
{
    CoreEngine* const engine = CoreEngine::instance();
    QVERIFY(engine);
    QVERIFY(enginetest::waitForInit());

    // A burst of pushes handled in one go, then a flood that goes on while
    // release() runs.
    constexpr int kBurst = 10;
    QSemaphore held;
    QMetaObject::invokeMethod(engine, [&held] { held.acquire(); }, Qt::QueuedConnection);
    for (int i = 0; i < kBurst; ++i)
        QVERIFY(deliverPush(i));
    QVERIFY(ServerProxy::instance().flush());

    std::atomic<bool> stop{false};
    std::thread flood([&stop] {
        for (int i = kBurst; !stop.load(); ++i) {
            deliverPush(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    held.release();
    // A pass is under way: the evaluator has run its first rule out of time.
    QTRY_VERIFY_WITH_TIMEOUT(!CapturedLog::from(kCheckinFile, QStringLiteral("condition parse failed")).isEmpty(),
                             20000);
    QVERIFY(!CapturedLog::from(kCheckinFile, QStringLiteral("interrupted")).isEmpty());

    QElapsedTimer timer;
    timer.start();
    CoreEngine::release();
    const qint64 releaseMs = timer.elapsed();
    stop = true;
    flood.join();
    QVERIFY(ServerProxy::instance().flush());

    // A hang check, not a speed goal: three pass budgets, where a backlog of
    // passes takes many.
    QVERIFY2(releaseMs < 3 * ConditionEvaluator::kPassBudget, qPrintable(QString::number(releaseMs)));
    QCOMPARE(CoreEngine::instance(), static_cast<CoreEngine*>(nullptr));
    QCOMPARE(enginetest::ThreadWarnings::seen(), QStringList());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestLoginConfigFlood)
#include "tst_login_config_flood.moc"
