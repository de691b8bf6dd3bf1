// A configuration push writes the settings file outside the engine's data
// lock: getters on other threads do not wait for the disk, and every write
// still lands, in order.

#include <QtTest>

#include <QFile>
#include <QLockFile>

#include <thread>

#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolSettings.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool pushWebData(const QString& text)
{
    UserInfoCfgSyncInform inform;
    inform.cfgInfo.configText = text.toStdString();
    return ServerProxy::instance().deliver(inform);
}

} // namespace

class TestEngineSettingsPush : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void gettersDoNotWaitForTheSettingsFile();

private:
    CoreEngine* m_engine = nullptr;
};

void TestEngineSettingsPush::initTestCase()
{
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
}

void TestEngineSettingsPush::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineSettingsPush::gettersDoNotWaitForTheSettingsFile()
{
    // The settings file's lock, held here, holds every write of it.
    ZolSettings* const settings = ZolSettings::instance();
    settings->setSetting(QStringLiteral("Test/Start"), 1, true);
    const QString path = settings->fileName();
    {
        QLockFile probeLock(path + QStringLiteral(".lock"));
        QVERIFY(probeLock.lock());
        std::atomic<bool> written{false};
        std::thread probe([&] {
            settings->setSetting(QStringLiteral("Test/Probe"), 2, true);
            written = true;
        });
        QTest::qWait(2000);
        const bool waited = !written.load();
        probeLock.unlock();
        probe.join();
        if (!waited)
            QSKIP("writes of the settings file do not wait for its lock file here");
    }

    const QString first = QStringLiteral(R"({"young":{"num":171},"mark":"first"})");
    const QString second = QStringLiteral(R"({"young":{"num":172},"mark":"second"})");
    QLockFile lock(path + QStringLiteral(".lock"));
    QVERIFY(lock.lock());
    QVERIFY(pushWebData(first));
    QVERIFY(pushWebData(second));
    QVERIFY(ServerProxy::instance().flush());
    // The first push's text is readable while its settings write waits.
    QTRY_COMPARE_WITH_TIMEOUT(m_engine->webData(), first, 20000);
    QVERIFY2(!fileText(path).contains("Number=171"), "the getter waited for the settings write");
    lock.unlock();

    QVERIFY(syncEngine(m_engine, 2));
    QCOMPARE(m_engine->webData(), second);
    // Both pushes wrote, the later last.
    QCOMPARE(int(settings->teenModeNumber()), 172);
    QVERIFY(fileText(path).contains("Number=172"));
}

QTEST_GUILESS_MAIN(TestEngineSettingsPush)
#include "tst_engine_settings_push.moc"
