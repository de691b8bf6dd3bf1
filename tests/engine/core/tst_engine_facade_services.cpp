// The facade's own services: client settings, the start record, requests,
// the crash-file upload, client addresses and the cache space.

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolSettings.h"
#include "ZolTrack.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

// Calls the CoreEngine facade directly, feeds it server messages through ServerProxy and reads the
// requests it sends from the proxy's journal. One engine, made in initTestCase() after the
// settings it needs, serves all tests and is released at the end. State therefore carries over
// from test to test, and those that count requests clear the journal first. Work that ends on the
// engine's thread is awaited with syncEngine() before its result is read.
class TestEngineFacadeServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void avDelaySignalsOnlyChanges();
    void startRecordReachesTracking();
    void requestsToTheServers();
    void crashFileUpload_data();
    void crashFileUpload();
    void crashFileThatCannotBePackedSendsNothing();
    void clientAddresses();
    void cacheSpace();
    void processorName();

private:
    CoreEngine* m_engine = nullptr;
    // Holds the cache folder and the crash file; QTemporaryDir deletes the directory with its
    // content when the test object goes.
    QTemporaryDir m_dir;
};

void TestEngineFacadeServices::initTestCase()
{
    // Has to come before the engine is made, or the lines of its start would be missing from the
    // capture.
    CapturedLog::install();
    QVERIFY(m_dir.isValid());
    ZolSettings::instance()->setUiLang(QStringLiteral("en"));
    // The cache folder does not exist yet; the limit is 1 MiB.
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/CacheDirectory"),
                                        m_dir.filePath(QStringLiteral("cache/web")), true);
    // 1 << 20 is 1048576 bytes, the same figure cacheSpace() uses as its limit; the two have to
    // change together.
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/MaximumCacheSize"), qint64(1) << 20, true);
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    // instance() can return before init has run on the engine's thread, so the tests wait, for up
    // to 30 seconds, until the access client has started.
    QVERIFY(waitForInit());
}

void TestEngineFacadeServices::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineFacadeServices::avDelaySignalsOnlyChanges()
{
    QSignalSpy spy(m_engine, &CoreEngine::avDelayChanged);
    QCOMPARE(m_engine->getAvDelay(), 500);
    // Setting the value already in force must not signal. The sequence 500, 300, 300 therefore
    // gives one signal, for the first 300.
    m_engine->setAvDelay(500);
    QCOMPARE(spy.count(), 0);
    m_engine->setAvDelay(300);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), 300);
    m_engine->setAvDelay(300);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(m_engine->getAvDelay(), 300);

    QVERIFY(!m_engine->isAutoStartRecord());
    m_engine->setAutoStartRecord(true);
    QVERIFY(m_engine->isAutoStartRecord());
}

void TestEngineFacadeServices::startRecordReachesTracking()
{
    ZolTrack::AppStartTrackInfo lms;
    lms.type = ZolTrack::WebCallLMS;
    lms.url = QStringLiteral("https://lms.test/open");
    lms.params = QStringLiteral("a=1");
    lms.source = QStringLiteral("lms");
    m_engine->resetWebCallInfoLMS(lms);
    // The second call changes only the type: the checks below expect WebCallUrl together with the
    // url, params and source given by the LMS call before it.
    m_engine->resetWebCallInfo(ZolTrack::WebCallUrl);

    LBGateway::Response gateway;
    // One byte per part of the address: C0 is 192, A8 is 168, then 01 and 05, which gives
    // 192.168.1.5.
    gateway.gatewayAddress = IPAddress(0xC0A80105);
    QVERIFY(ServerProxy::instance().deliver(gateway));
    // deliver() does not wait for the handler. This flushes the proxy and then runs an empty call
    // on the engine's thread, so the address has been set when it is read below.
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_engine->clientIp(), QStringLiteral("192.168.1.5"));
    QCOMPARE(ZolTrack::instance()->clientIp(), QStringLiteral("192.168.1.5"));
    const ZolTrack::AppStartTrackInfo tracked = ZolTrack::instance()->appStartTrackInfo();
    QCOMPARE(int(tracked.type), int(ZolTrack::WebCallUrl));
    QCOMPARE(tracked.url, lms.url);
    QCOMPARE(tracked.params, lms.params);
    QCOMPARE(tracked.source, lms.source);
}

void TestEngineFacadeServices::requestsToTheServers()
{
    ServerProxy::instance().journal().clear();
    QCOMPARE(m_engine->requestLoginReady(), 0);
    m_engine->requestClassTimeStatistics(11, 22, 33);
    const QList<SentRequest> sent = ServerProxy::instance().journal().requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).name, QStringLiteral("LoginComplete"));
    QCOMPARE(sent.at(1).name, QStringLiteral("GetClassTimeStatistics"));
    QCOMPARE(sent.at(1).fields.value(QStringLiteral("id1")).toULongLong(), 11ull);
    QCOMPARE(sent.at(1).fields.value(QStringLiteral("id2")).toULongLong(), 22ull);
    QCOMPARE(sent.at(1).fields.value(QStringLiteral("id3")).toULongLong(), 33ull);
    QCOMPARE(CapturedLog::from(kFacadeFile, QStringLiteral("request time statistics")).size(), 1);
}

void TestEngineFacadeServices::crashFileUpload_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("description");
    QTest::newRow("short") << "1.2.3.4"
                           << "2021-03-04 05:06:07 1.2.3.4";
    QTest::newRow("cut at 32 characters") << "1.2.3.4-beta.long"
                                          << "2021-03-04 05:06:07 1.2.3.4-beta";
}

void TestEngineFacadeServices::crashFileUpload()
{
    QFETCH(QString, version);
    QFETCH(QString, description);
    QCoreApplication::setApplicationVersion(version);
    const QString path = m_dir.filePath(QStringLiteral("crash.dmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'c'));
    // The buffered bytes must be on disk before the time is set; written later, by close(), they
    // would give the file a new modification time.
    QVERIFY(file.flush());
    // The description is expected to start with this modification time, not with the time of the
    // upload.
    QVERIFY(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
    file.close();

    ServerProxy::instance().journal().clear();
    QCOMPARE(m_engine->requestUploadCrashFile(path), 0);
    const QList<SentRequest> sent = ServerProxy::instance().journal().requests();
    QCOMPARE(sent.size(), 1);
    const QVariantMap fields = sent.first().fields;
    QCOMPARE(sent.first().name, QStringLiteral("CollectClientStatisticLog"));
    QCOMPARE(fields.value(QStringLiteral("logType")).toInt(), 0);
    QCOMPARE(fields.value(QStringLiteral("name")).toString(), QStringLiteral("zipfile"));
    QCOMPARE(fields.value(QStringLiteral("extension")).toString(), QStringLiteral("dmp"));
    QCOMPARE(fields.value(QStringLiteral("description")).toString(), description);
    QCOMPARE(fields.value(QStringLiteral("flag1")).toInt(), 0);
    QCOMPARE(fields.value(QStringLiteral("flag2")).toInt(), 1);
    QCOMPARE(fields.value(QStringLiteral("flag3")).toInt(), 0);
    const QByteArray archive = fields.value(QStringLiteral("content")).toByteArray();
    // ZIP archives begin with these two letters, so the content was packed and is not the raw
    // dump, which holds only 'c'.
    QVERIFY(archive.startsWith("PK"));
}

void TestEngineFacadeServices::crashFileThatCannotBePackedSendsNothing()
{
    ServerProxy::instance().journal().clear();
    // The call returns 0 here as well, so its result does not tell whether anything was sent; only
    // the journal does.
    QCOMPARE(m_engine->requestUploadCrashFile(m_dir.filePath(QStringLiteral("missing.dmp"))), 0);
    QCOMPARE(ServerProxy::instance().journal().count(), 0);
}

void TestEngineFacadeServices::clientAddresses()
{
    LBGateway::Response::s_address = IPAddress(0x0A000001);
    AccessGateway::s_address = IPAddress(0x0A000002);
    ZL::GetGatewayToMedia::s_address = IPAddress(0xC0A80003);
    QCOMPARE(m_engine->clientIpFromLB(), QStringLiteral("10.0.0.1"));
    QCOMPARE(m_engine->clientIpFromAccess(), QStringLiteral("10.0.0.2"));
    QCOMPARE(m_engine->clientIpFromMedia(), QStringLiteral("192.168.0.3"));
}

void TestEngineFacadeServices::cacheSpace()
{
    const QString folder = m_dir.filePath(QStringLiteral("cache/web"));
    const qint64 limit = qint64(1) << 20;
    // The expected figures are the limit minus the used bytes, which holds only while the volume
    // itself has more room than that. On a fuller disk the test stops here with a clear message.
    QVERIFY2(QStorageInfo(m_dir.path()).bytesAvailable() >= 4 * limit, "less than 4 MiB free for the cache checks");

    // No folder yet: the nearest existing parent's volume, nothing used.
    QVERIFY(!QDir(folder).exists());
    QCOMPARE(m_engine->getCacheVolumeAvailableBytes(), limit);

    // The folder made later is measured itself.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QFile used(folder + QStringLiteral("/sub/entry"));
    QVERIFY(used.open(QIODevice::WriteOnly));
    used.write(QByteArray(1000, 'x'));
    used.close();
    // 1048576 - 1000 = 1047576. The file lies in a subfolder, so the measuring has to descend, and
    // it counts file sizes instead of occupied disk blocks.
    QCOMPARE(m_engine->getCacheVolumeAvailableBytes(), limit - 1000);

    // A cache larger than the limit leaves nothing.
    QFile big(folder + QStringLiteral("/big"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(3 * limit));
    big.close();
    // 3145728 + 1000 bytes are used against a limit of 1048576; the answer stops at 0 and does not
    // turn negative.
    QCOMPARE(m_engine->getCacheVolumeAvailableBytes(), qint64(0));
}

void TestEngineFacadeServices::processorName()
{
    const QString name = m_engine->getProcessorName();
    QCOMPARE(name, name.simplified());
    QFile cpuInfo(QStringLiteral("/proc/cpuinfo"));
    // A name is demanded only where the system lists one; on other machines an empty name passes.
    if (cpuInfo.open(QIODevice::ReadOnly) && cpuInfo.readAll().contains("model name"))
        QVERIFY(!name.isEmpty());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineFacadeServices)
#include "tst_engine_facade_services.moc"
