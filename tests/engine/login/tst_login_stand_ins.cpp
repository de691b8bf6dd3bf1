// The base-library helpers of the sign-in, and the access client's speed
// tests against loopback servers.

#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>

#include "EngineTestMain.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxy/Configuration.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "SettingLocalAccount.h"
#include "ZolSettings.h"
#include "ZolSimpleGreyConfigs.h"
#include "ZolUtilsHelper.h"

using zol::serverproxy::ServerProxy;

// Checks sign-in helpers, then measures real TCP connections on loopback. Table rows feed the
// telephone and language checks; the other slots build their own data. The settings, grey configs,
// configuration and proxy are reached through instance(), so what one slot leaves there is visible
// to the next, and several slots reset values at their end. The speed test delivers a server list,
// starts a run and polls until one server answers and the other fails.
class TestLoginStandIns : public QObject
{
    Q_OBJECT

private slots:
    void telephone_data();
    void telephone();
    void webUseLang_data();
    void webUseLang();
    void localAccounts();
    void greyConfigs();
    void serverTests();
};

// The accepted form is eleven digits with a leading 1 and nothing around them.
void TestLoginStandIns::telephone_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("telephone");
    QTest::newRow("mobile") << "13800138000" << true;
    QTest::newRow("ten digits") << "1380013800" << false;
    QTest::newRow("twelve digits") << "138001380001" << false;
    QTest::newRow("not beginning with 1") << "23800138000" << false;
    QTest::newRow("with zone") << "+8613800138000" << false;
    QTest::newRow("space around") << " 13800138000" << false;
    // A regular expression ending in $ also matches before a final newline, so this row catches a
    // pattern anchored that way.
    QTest::newRow("trailing newline") << "13800138000\n" << false;
    QTest::newRow("name") << "alice" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLoginStandIns::telephone()
{
    QFETCH(QString, text);
    QFETCH(bool, telephone);
    QCOMPARE(ZolUtilsHelper::isTelephone(text), telephone);
}

void TestLoginStandIns::webUseLang_data()
{
    QTest::addColumn<QString>("uiLang");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("webLang");
    QTest::newRow("Chinese") << "zh" << QString() << "zh-CN";
    QTest::newRow("Chinese, Taiwan") << "zh_TW" << QString() << "zh-TW";
    QTest::newRow("Chinese, Hong Kong") << "zh_HK" << QString() << "zh-TW";
    QTest::newRow("English") << "en" << QString() << "en";
    // A stored language is returned unchanged; the UI language is mapped only when none is stored.
    QTest::newRow("stored wins") << "zh" << "fr" << "fr";
}

void TestLoginStandIns::webUseLang()
{
    QFETCH(QString, uiLang);
    QFETCH(QString, stored);
    QFETCH(QString, webLang);
    ZolSettings* const settings = ZolSettings::instance();
    settings->setUiLang(uiLang);
    settings->setWebUseLang(stored);
    QCOMPARE(settings->getWebUseLang(), webLang);
    settings->setWebUseLang(QString());
    settings->setUiLang(QString());
}

void TestLoginStandIns::localAccounts()
{
    // The first uid is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
    // exactly.
    QVector<UserAccountInfo> accounts{{QStringLiteral("13800138000"), 18446744073709551615ull},
                                      {QString::fromUtf8("张三@example.org"), 7}};
    QVERIFY(SettingLocalAccount::saveLocalAccount(accounts));
    // Starting with one entry shows that reading replaces the content: appending would give 3, not
    // 2.
    QVector<UserAccountInfo> read{{QStringLiteral("stale"), 1}};
    QVERIFY(SettingLocalAccount::readLocalAccount(read));
    QCOMPARE(read.size(), 2);
    QCOMPARE(read.at(0).account, accounts.at(0).account);
    QCOMPARE(read.at(0).uid, accounts.at(0).uid);
    QCOMPARE(read.at(1).account, accounts.at(1).account);
    QCOMPARE(read.at(1).uid, quint64(7));

    // With truncated JSON the reader must return false and also empty the vector, which still
    // holds the two accounts read above.
    ZolSettings::instance()->setSetting(QStringLiteral("LocalAccount/List"), QStringLiteral("[{"), true);
    QVERIFY(!SettingLocalAccount::readLocalAccount(read));
    QVERIFY(read.isEmpty());
}

void TestLoginStandIns::greyConfigs()
{
    ZolSimpleGreyConfigs* const configs = ZolSimpleGreyConfigs::instance();
    QVERIFY(!configs->isInitied());
    configs->insertConfig(QStringLiteral("ShowTodo"), true);
    configs->setInitied(true);
    QCOMPARE(configs->getConfig(QStringLiteral("ShowTodo")).toBool(), true);
    QCOMPARE(configs->getConfig(QStringLiteral("missing"), 3).toInt(), 3);
    QVERIFY(configs->isInitied());
    // Clearing resets the initialised flag as well as the values.
    configs->clear();
    QVERIFY(!configs->containsConfig(QStringLiteral("ShowTodo")));
    QVERIFY(!configs->isInitied());
}

void TestLoginStandIns::serverTests()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, which is known only once listen has succeeded.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, [&server] {
        // One signal may cover several waiting connections, so the queue is drained until it
        // returns null.
        while (QTcpSocket* socket = server.nextPendingConnection())
            socket->deleteLater();
    });
    const qint64 port = server.serverPort();
    Configuration::instance().setReadConfigFunction(
        [port](const std::string& key, const Configuration::ConfigValue& defaultValue) {
            return key == "ServerTestPort" ? Configuration::ConfigValue(port) : defaultValue;
        });

    auto client = std::make_shared<ZL::AccessClient>();
    QVERIFY(client->getServerTestResult().empty());
    QCOMPARE(client->getCurrentServerTestResult().rate, -1);

    constexpr unsigned int up = 0x7F000001;
    constexpr unsigned int down = 0x7F000003;
    AccessAdressList::Response list;
    list.serviceGroups.resize(2);
    list.serviceGroups[0].id = down;
    list.serviceGroups[0].name = "down";
    list.serviceGroups[1].id = up;
    list.serviceGroups[1].name = "up";
    // The list has to reach the client before the run starts, because the two results expected
    // below come from it.
    QVERIFY(ServerProxy::instance().deliver(list));
    QVERIFY(ServerProxy::instance().flush());
    client->setServerAddress(ZL::ServerInfo{IPAddress(up), "up"});

    client->startTestServers();
    QVERIFY(client->isTestingServers());
    // Taken right after the start: both servers must already have an entry, whether or not a
    // connection has finished.
    const auto results = client->getServerTestResult();
    QCOMPARE(results.size(), size_t(2));
    // The list named 0x7F000003 first, so the results do not keep its order; the smaller id leads.
    QCOMPARE(results.begin()->first, up);
    QCOMPARE(results.at(down).name, std::string("down"));

    // The waiting macro keeps the event loop turning, which the listening server in this thread
    // needs to accept connections.
    QTRY_VERIFY_WITH_TIMEOUT(client->getServerTestResult().at(up).rate == 100
                                 && client->getServerTestResult().at(down).rate == 0,
                             20000);
    // A loopback connection can take less than one unit of time, so 0 is valid; -1 marks a server
    // without a measured delay.
    QVERIFY(client->getServerTestResult().at(up).delay >= 0);
    QCOMPARE(client->getServerTestResult().at(down).delay, -1);
    const ServerTester::Result current = client->getCurrentServerTestResult();
    QCOMPARE(current.rate, 100);
    QCOMPARE(current.name, std::string("up"));

    client->stopTestServers();
    QVERIFY(!client->isTestingServers());
    QVERIFY(ServerProxy::instance().flush());
    // Stopping ends the run but keeps its results readable.
    QCOMPARE(client->getServerTestResult().at(up).rate, 100);

    // A server that is not in the list is still measured when it is the one in use.
    client->setServerAddress(ZL::ServerInfo{IPAddress(0x7F000004), "current"});
    client->startTestServers();
    QCOMPARE(client->getServerTestResult().size(), size_t(3));
    QCOMPARE(client->getCurrentServerTestResult().name, std::string("current"));
    QTRY_COMPARE_WITH_TIMEOUT(client->getCurrentServerTestResult().rate, 0, 20000);
    client.reset(); // stops the tests on its way out
    QVERIFY(ServerProxy::instance().flush());
    // The reader holds this server's port, which is of no use once the slot returns.
    Configuration::instance().setReadConfigFunction({});
}

ZOL_ENGINE_TEST_MAIN(TestLoginStandIns)
#include "tst_login_stand_ins.moc"
