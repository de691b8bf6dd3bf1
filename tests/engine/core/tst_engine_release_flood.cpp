// release() under a sustained flood of configuration pushes, each of which
// costs the engine a settings write: it returns whatever is still queued.

#include <QtTest>

#include <atomic>
#include <thread>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ThreadWarnings.h"
#include "ZolSettings.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

class TestEngineReleaseFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void releaseReturnsUnderAFlood();
};

void TestEngineReleaseFlood::initTestCase()
{
    ThreadWarnings::install();
}

void TestEngineReleaseFlood::releaseReturnsUnderAFlood()
{
    // Far more queued than the engine works off in the test's time: a large
    // settings file makes every push slow.
    constexpr quint64 kBacklog = 20000;
    ZolSettings::instance()->setSetting(QStringLiteral("Test/Padding"), QString(4 << 20, QLatin1Char('x')), true);

    CoreEngine* const engine = CoreEngine::instance();
    QVERIFY(engine);
    QVERIFY(waitForInit());
    std::atomic<quint64> handled{0};
    // Without a context object: counted on the engine thread.
    connect(engine, &CoreEngine::signalUserConfigDataChanged, [&handled] { handled.fetch_add(1); });

    ServerProxy::instance().resetStats();
    std::atomic<bool> stop{false};
    std::atomic<quint64> submitted{0};
    std::thread flood([&] {
        for (quint64 i = 0; !stop.load(); ++i) {
            // The proxy's own queue stays short; the engine's grows.
            if (submitted.load() > ServerProxy::instance().stats().delivered + 256) {
                std::this_thread::yield();
                continue;
            }
            UserInfoCfgSyncInform push;
            push.cfgInfo.configText = QStringLiteral(R"({"young":{"num":%1}})").arg(i % 200).toStdString();
            ServerProxy::instance().deliver(push);
            submitted.fetch_add(1);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(ServerProxy::instance().stats().delivered >= handled.load() + kBacklog, 120000);

    CoreEngine::release();
    const quint64 afterRelease = handled.load();
    stop = true;
    flood.join();
    QVERIFY(ServerProxy::instance().flush());

    QCOMPARE(CoreEngine::instance(), static_cast<CoreEngine*>(nullptr));
    QCOMPARE(handled.load(), afterRelease);
    QCOMPARE(ThreadWarnings::seen(), QStringList());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineReleaseFlood)
#include "tst_engine_release_flood.moc"
