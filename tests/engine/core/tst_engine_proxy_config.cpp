// The server proxy's settings as the engine keeps them, the access client's
// start and the program clock.

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <string>
#include <vector>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxy/Configuration.h"
#include "ServerProxy/GetServerTime.h"
#include "ServerProxy/ServerProxy.h"
#include "ServerProxyQt/QtVariant.h"
#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolSettings.h"
#include "ZolTime.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ConfigValue;
using zol::serverproxy::ServerProxy;
using zol::serverproxy::qt::toQVariant;

namespace {

// Runs `job` on the proxy thread, as the proxy calls its configuration.
bool onProxyThread(std::function<void()> job)
{
    // If post() refuses the job, flush() is skipped and the result is false. Callers let the job
    // write to their locals by reference and read them right afterwards, so flush() may return
    // only once the job has run.
    return ServerProxy::instance().post(std::move(job)) && ServerProxy::instance().flush();
}

ZolSettings* store()
{
    return ZolSettings::instance(QString());
}

// Holds normalised keys next to raw forms such as "A/ZOLServerProxy/B". init() removes them all,
// and the write test uses the list to show that a value landed under one key and no other. A new
// data row with another key needs its key added here.
const QStringList kProbeKeys = {
    QStringLiteral("ZOLServerProxy/Server/Port"), QStringLiteral("Server/Port"), QStringLiteral("ZOLServerProxy/A/B"),
    QStringLiteral("A/ZOLServerProxy/B"), QStringLiteral("ZOLServerProxy/X"), QStringLiteral("ZOLServerProxy/Other"),
};

} // namespace

// One engine serves the whole run, while init() empties the load-balancer values, the background
// configuration and the probed settings before each test. The tests then fill just the sources
// they need and question Configuration, mostly on the proxy thread.
class TestEngineProxyConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void writeAndRemoveNormaliseTheKey_data();
    void writeAndRemoveNormaliseTheKey();
    void readChain_data();
    void readChain();
    void overrideAsksTheLoadBalancerForTheBareKey_data();
    void overrideAsksTheLoadBalancerForTheBareKey();
    void readsFromManyThreads();
    void accessClientStartedWithTheStartUpTexts();
    void clockFollowsTheServerTime();

private:
    // Not deleted here: obtained in initTestCase() and given up through CoreEngine::release() in
    // cleanupTestCase().
    CoreEngine* m_engine = nullptr;
};

void TestEngineProxyConfig::initTestCase()
{
    CapturedLog::install();
    // Set before the engine is made, because the access client's start-up version is later
    // compared with this text.
    QCoreApplication::setApplicationVersion(QStringLiteral("5.6.7.8"));
    // Planted before the proxy starts asking, so a read that reaches the settings has just one
    // right answer. The key is not in kProbeKeys, so init() leaves it alone.
    store()->setSetting(QStringLiteral("ZOLServerProxy/Boot/Value"), QStringLiteral("from-settings"), true);

    // The proxy reads its settings while the engine is being made.
    std::atomic<bool> constructed{false};
    // Counted but not checked: whether a read gets in before the engine has connected the settings
    // is a matter of timing. Both the proxy's default and the stored text are valid answers;
    // anything else counts as wrong.
    std::atomic<int> beforeBridge{0};
    std::atomic<int> throughBridge{0};
    std::atomic<int> wrong{0};
    // Keeps the proxy thread reading for as long as the engine is under construction. The loop
    // ends once the engine exists and at least one read has returned the stored text, so
    // construction and reads really overlap.
    QVERIFY(ServerProxy::instance().post([&] {
        do {
            const QString value =
                toQVariant(Configuration::instance().read("Boot/Value", std::string("proxy-default"))).toString();
            if (value == QLatin1String("proxy-default"))
                beforeBridge.fetch_add(1);
            else if (value == QLatin1String("from-settings"))
                throughBridge.fetch_add(1);
            else
                wrong.fetch_add(1);
        } while (!constructed.load() || throughBridge.load() == 0);
    }));
    m_engine = CoreEngine::instance();
    constructed = true;
    // Waits for the loop to finish, so the counters are final and the locals it captured by
    // reference are still alive while it runs.
    QVERIFY(ServerProxy::instance().flush());
    QVERIFY(m_engine);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(throughBridge.load() > 0);
    QVERIFY(waitForInit());
}

void TestEngineProxyConfig::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineProxyConfig::init()
{
    // Removing the settings alone would not do: a value left in either of the other two sources
    // could also answer a read.
    ZolLbServerInfo::clear();
    store()->clearBackgroundConfig();
    for (const QString& key : kProbeKeys)
        store()->removeSettingKey(key);
}

void TestEngineProxyConfig::writeAndRemoveNormaliseTheKey_data()
{
    QTest::addColumn<QString>("proxyKey");
    QTest::addColumn<QString>("settingsKey");
    QTest::newRow("bare") << "Server/Port"
                          << "ZOLServerProxy/Server/Port";
    // A key that already carries the prefix must not receive a second one.
    QTest::newRow("prefixed") << "ZOLServerProxy/Server/Port"
                              << "ZOLServerProxy/Server/Port";
    QTest::newRow("prefix in other case") << "zolserverproxy/Server/Port"
                                          << "ZOLServerProxy/Server/Port";
    // The prefix is taken out wherever it stands and put back in front: "A/ZOLServerProxy/B"
    // becomes "A/B", then "ZOLServerProxy/A/B".
    QTest::newRow("prefix in the middle") << "A/ZOLServerProxy/B"
                                          << "ZOLServerProxy/A/B";
    // Both prefixes go, whatever their case, leaving "X", and a single one in the standard
    // spelling is added.
    QTest::newRow("prefix twice") << "ZOLSERVERPROXY/ZolServerProxy/X"
                                  << "ZOLServerProxy/X";
}

void TestEngineProxyConfig::writeAndRemoveNormaliseTheKey()
{
    QFETCH(QString, proxyKey);
    QFETCH(QString, settingsKey);
    const std::string key = proxyKey.toStdString();
    QVERIFY(onProxyThread([key] { Configuration::instance().write(key, ConfigValue(std::string("written"))); }));
    QCOMPARE(store()->getSetting(settingsKey).toString(), QStringLiteral("written"));
    // Catches a write that stored the raw key as well as, or instead of, the normalised one.
    for (const QString& other : kProbeKeys) {
        if (other != settingsKey)
            QVERIFY2(!store()->containsSetting(other), qPrintable(other));
    }
    // Read back through the proxy, whatever form of the key it uses.
    ConfigValue read;
    // The default is an empty value, so "written" can come only from the store.
    QVERIFY(onProxyThread([&read, key] { read = Configuration::instance().read(key, ConfigValue()); }));
    QCOMPARE(toQVariant(read).toString(), QStringLiteral("written"));

    QVERIFY(onProxyThread([key] { Configuration::instance().remove(key); }));
    QVERIFY(!store()->containsSetting(settingsKey));
}

void TestEngineProxyConfig::readChain_data()
{
    // Three sources in the order they are asked: load balancer, local settings, background
    // configuration. An empty key in a row means that source is left unfilled.
    QTest::addColumn<QString>("lbKey");
    QTest::addColumn<QVariant>("lbValue");
    QTest::addColumn<QString>("localKey");
    QTest::addColumn<QVariant>("localValue");
    QTest::addColumn<QString>("netKey");
    QTest::addColumn<QVariant>("netValue");
    QTest::addColumn<QString>("readKey");
    QTest::addColumn<QVariant>("proxyDefault");
    QTest::addColumn<QVariant>("expected");

    const QString bare = QStringLiteral("Server/Port");
    const QString prefixed = QStringLiteral("ZOLServerProxy/Server/Port");
    const QVariant none;
    // Both sources hold the port, 1111 and "2222"; the load balancer's 1111 must come back, not
    // the default 1.
    QTest::newRow("load balancer wins over the settings")
        << bare << QVariant(qlonglong(1111)) << prefixed << QVariant(QStringLiteral("2222")) << QString() << none
        << bare << QVariant(qlonglong(1)) << QVariant(qlonglong(1111));
    QTest::newRow("local setting") << QString() << none << prefixed << QVariant(QStringLiteral("2222")) << QString()
                                   << none << bare << QVariant(qlonglong(1)) << QVariant(QStringLiteral("2222"));
    QTest::newRow("local setting for the prefixed key")
        << QString() << none << prefixed << QVariant(QStringLiteral("2222")) << QString() << none << prefixed
        << QVariant(qlonglong(1)) << QVariant(QStringLiteral("2222"));
    // Stored with the prefix but read as "Server/Port", so the key is normalised for the
    // background configuration too.
    QTest::newRow("background configuration after the local one")
        << QString() << none << QString() << none << prefixed << QVariant(QStringLiteral("3333")) << bare
        << QVariant(qlonglong(1)) << QVariant(QStringLiteral("3333"));
    QTest::newRow("nothing anywhere: the proxy's default")
        << QString() << none << QString() << none << QString() << none << bare << QVariant(qlonglong(1))
        << QVariant(qlonglong(1));
    QTest::newRow("nothing and no default") << QString() << none << QString() << none << QString() << none << bare
                                            << QVariant() << QVariant();
    QTest::newRow("load balancer asked with the prefixed key as given")
        << prefixed << QVariant(QStringLiteral("lb-prefixed")) << QString() << none << QString() << none << prefixed
        << QVariant(qlonglong(1)) << QVariant(QStringLiteral("lb-prefixed"));
    // The load balancer is asked for the key exactly as given. "lb-bare" sits under "Server/Port",
    // so a read of "ZOLServerProxy/Server/Port" passes it by and finds "2222" in the settings.
    QTest::newRow("bare load-balancer value does not answer the prefixed key")
        << bare << QVariant(QStringLiteral("lb-bare")) << prefixed << QVariant(QStringLiteral("2222")) << QString()
        << none << prefixed << QVariant(qlonglong(1)) << QVariant(QStringLiteral("2222"));
    // The same miss with nothing behind it: the read runs through all the sources and ends at
    // "fallback".
    QTest::newRow("bare load-balancer value, no setting: the default")
        << bare << QVariant(QStringLiteral("lb-bare")) << QString() << none << QString() << none << prefixed
        << QVariant(QStringLiteral("fallback")) << QVariant(QStringLiteral("fallback"));
}

void TestEngineProxyConfig::readChain()
{
    QFETCH(QString, lbKey);
    QFETCH(QVariant, lbValue);
    QFETCH(QString, localKey);
    QFETCH(QVariant, localValue);
    QFETCH(QString, netKey);
    QFETCH(QVariant, netValue);
    QFETCH(QString, readKey);
    QFETCH(QVariant, proxyDefault);
    QFETCH(QVariant, expected);
    if (!lbKey.isEmpty())
        ZolLbServerInfo::setRawValue(lbKey, lbValue);
    if (!localKey.isEmpty())
        store()->setSetting(localKey, localValue, true);
    if (!netKey.isEmpty())
        store()->setBackgroundConfig(netKey, netValue);

    const std::string key = readKey.toStdString();
    // An invalid QVariant has to survive the trip to ConfigValue and back, since the row without a
    // default expects an invalid result.
    const ConfigValue fallback = zol::serverproxy::qt::fromQVariant(proxyDefault);
    ConfigValue read;
    QVERIFY(onProxyThread([&] { read = Configuration::instance().read(key, fallback); }));
    QCOMPARE(toQVariant(read), expected);
}

void TestEngineProxyConfig::overrideAsksTheLoadBalancerForTheBareKey_data()
{
    QTest::addColumn<QString>("lbKey");
    QTest::addColumn<QString>("askedKey");
    QTest::addColumn<bool>("overridden");
    QTest::newRow("bare key") << "Server/Port"
                              << "Server/Port" << true;
    // Unlike read(), the override question strips the prefix before it asks the load balancer, so
    // the bare value answers here.
    QTest::newRow("prefixed key") << "Server/Port"
                                  << "ZOLServerProxy/Server/Port" << true;
    QTest::newRow("prefix in other case") << "Server/Port"
                                          << "zolserverproxy/Server/Port" << true;
    // The value is stored under the full "ZOLServerProxy/Other", but the question is put for
    // "Other", so nothing is found.
    QTest::newRow("only a prefixed value") << "ZOLServerProxy/Other"
                                           << "ZOLServerProxy/Other" << false;
    QTest::newRow("no value") << QString() << "Server/Port" << false;
}

void TestEngineProxyConfig::overrideAsksTheLoadBalancerForTheBareKey()
{
    QFETCH(QString, lbKey);
    QFETCH(QString, askedKey);
    QFETCH(bool, overridden);
    if (!lbKey.isEmpty())
        ZolLbServerInfo::setRawValue(lbKey, QStringLiteral("9"));
    // A local setting does not count as an override.
    store()->setSetting(QStringLiteral("ZOLServerProxy/Server/Port"), QStringLiteral("7"), true);
    const std::string key = askedKey.toStdString();
    // Starts as the opposite of the expected answer, so a job that left it untouched would fail
    // the comparison.
    bool answer = !overridden;
    QVERIFY(onProxyThread([&] { answer = Configuration::instance().isOverriddenByIni(key); }));
    QCOMPARE(answer, overridden);
}

// Calls Configuration straight from four threads instead of through onProxyThread(), with a fixed
// setting and no writer, so each read has one right answer.
void TestEngineProxyConfig::readsFromManyThreads()
{
    store()->setSetting(QStringLiteral("ZOLServerProxy/Server/Port"), QStringLiteral("2222"), true);
    constexpr int kReaders = 4;
    constexpr int kReads = 2000;
    std::atomic<int> wrong{0};
    std::vector<QThread*> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(QThread::create([&wrong, i] {
            for (int n = 0; n < kReads; ++n) {
                // Alternates the two forms of the key and shifts them by thread: at n = 0 reader 0
                // asks for the prefixed key and reader 1 for the bare one, so both forms are in
                // use at once.
                const std::string key = (n + i) % 2 ? "Server/Port" : "ZOLServerProxy/Server/Port";
                if (toQVariant(Configuration::instance().read(key, qint64(1))).toString() != QLatin1String("2222"))
                    wrong.fetch_add(1);
                // init() emptied the load balancer, and a local setting is no override, so true is
                // wrong here.
                if (Configuration::instance().isOverriddenByIni(key))
                    wrong.fetch_add(1);
            }
        }));
        readers.back()->start();
    }
    for (QThread* reader : readers) {
        // QThread::create() hands ownership to the caller, and a QThread must not be destroyed
        // while it runs, hence the wait before the delete.
        QVERIFY(reader->wait(60000));
        delete reader;
    }
    QCOMPARE(wrong.load(), 0);
}

void TestEngineProxyConfig::accessClientStartedWithTheStartUpTexts()
{
    const std::shared_ptr<ZL::AccessClient> client = ZL::AccessClient::getInstance();
    QVERIFY(client);
    QVERIFY(client->isStarted());
    QCOMPARE(QString::fromStdString(client->startVersion()), QStringLiteral("5.6.7.8"));
    QCOMPARE(QString::fromStdString(client->startMachineId()), ZolBaseUtils::getMachineUniqueFlag());
    // Built with the same compact JSON format the client is expected to have received, since the
    // comparison is byte for byte.
    const QByteArray expectedExtra =
        QJsonDocument(QJsonObject{{QStringLiteral("localHostName"), QHostInfo::localHostName()}})
            .toJson(QJsonDocument::Compact);
    QCOMPARE(QByteArray::fromStdString(client->startExtra()), expectedExtra);
    QVERIFY(!expectedExtra.contains(' '));

    // Changed after the start, to show that the engine's server name follows the client's current
    // address.
    client->setServerAddress({IPAddress(0x0A000001), "access-7"});
    QCOMPARE(m_engine->serverName(), QStringLiteral("access-7"));
}

void TestEngineProxyConfig::clockFollowsTheServerTime()
{
    // A server clock two days ahead of this machine's.
    const qint64 twoDays = qint64(2) * 24 * 3600 * 1000;
    // The offset is in milliseconds, 172800000 for two days.
    GetServerTime::setOffset(twoDays);
    const qint64 local = QDateTime::currentMSecsSinceEpoch();
    const qint64 program = ZolTime::getMSecsSinceEpoch();
    // The two clocks are read one after the other, so a minute either way is allowed: differences
    // from 172740000 to 172860000 pass.
    QVERIFY2(program - local >= twoDays - 60000 && program - local <= twoDays + 60000,
             qPrintable(QString::number(program - local)));
    const qint64 seconds = ZolTime::getSecsSinceEpoch();
    QVERIFY(seconds >= (local + twoDays) / 1000 - 60);

    // Given in milliseconds and read back in seconds: 1614834367000 becomes 1614834367. The clock
    // runs on after being set, so up to 60 seconds more are accepted.
    GetServerTime::setServerTime(quint64(1614834367000)); // 2021-03-04T05:06:07Z
    const qint64 pinned = ZolTime::getSecsSinceEpoch();
    QVERIFY2(pinned >= 1614834367 && pinned <= 1614834367 + 60, qPrintable(QString::number(pinned)));
    // Takes the shift away again, so that what follows in this process does not run on the pinned
    // date.
    GetServerTime::setOffset(0);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineProxyConfig)
#include "tst_engine_proxy_config.moc"
