// The gateway and maintenance replies as the engine's login object takes them.

#include <QtTest>

#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LoginTestSupport.h"
#include "ZolSettings.h"

using namespace logintest;

namespace {

// Handed to CapturedLog::from, so maintenance() and gateway() look at the lines logged under this
// source file and not at the rest of the engine's output.
constexpr char kLoginFile[] = "plugins/agency/CoreEngine/loginobject";

// Wraps the per-language entries in the reply's JSON form. With one entry, notice({{"en",
// entry("x")}}) gives {"maintenance":{"langs":{"en":{"message":"x"}}}}.
QString notice(const QVariantMap& langs)
{
    const QJsonObject root{{"maintenance", QJsonObject{{"langs", QJsonObject::fromVariantMap(langs)}}}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QVariantMap entry(const QString& message)
{
    return QVariantMap{{"message", message}};
}

} // namespace

// Each test delivers a server reply through ServerProxy, waits for the engine with syncEngine, and
// then compares the complete list of signals in m_log. One engine serves all rows, so whatever a
// test changes in the login object has to be put back.
class TestLoginReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void maintenance_data();
    void maintenance();
    void maintenanceDuringReconnection();
    void gateway_data();
    void gateway();

private:
    ZolEngine::CoreEngine* m_engine = nullptr;
    ZolEngine::LoginObject* m_login = nullptr;
    std::unique_ptr<SignalLog> m_log;
};

void TestLoginReplies::initTestCase()
{
    CapturedLog::install();
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    m_log = std::make_unique<SignalLog>(m_login, nullptr);
}

// QtTest runs this before every data row. The tests compare whole signal lists and count log
// lines, so leftovers from the previous row would fail the next one.
void TestLoginReplies::init()
{
    m_log->clear();
    CapturedLog::clear();
}

void TestLoginReplies::maintenance_data()
{
    QTest::addColumn<QString>("webLang");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    // The digit that ends a maintenance line is the signal's flag. It is 1 in these rows and 0 in
    // maintenanceDuringReconnection().
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QString>("warning"); // expected warning of the login object, or empty

    const QString chinese = QString::fromUtf8("系统维护中");
    const QString traditional = QString::fromUtf8("系統維護中");
    const QString all = notice({{"en", entry("Down for maintenance")},
                                {"zh-CN", entry(chinese)},
                                {"zh-TW", entry(traditional)},
                                {"default", entry("maintenance")}});
    const QString mainland = notice({{"zh-CN", entry(chinese)}, {"default", entry("maintenance")}});
    const QString english = notice({{"en", entry("Down for maintenance")}, {"default", entry("maintenance")}});
    // An empty warning is an expectation too: maintenance() then requires that the login object
    // logged no warning at all.
    const QString none;

    QTest::newRow("English") << "en" << 0u << all << QStringList{"maintenance 'Down for maintenance' 1"} << none;
    QTest::newRow("Traditional Chinese") << "zh-TW" << 0u << all
                                         << QStringList{QStringLiteral("maintenance '%1' 1").arg(traditional)} << none;
    // The mainland notice has no zh-TW entry, so the zh-CN text is expected before "default" is
    // considered. The next row removes zh-CN as well and gets "default".
    QTest::newRow("zh-TW takes zh-CN") << "zh-TW" << 0u << mainland
                                       << QStringList{QStringLiteral("maintenance '%1' 1").arg(chinese)} << none;
    QTest::newRow("zh-TW without zh-CN") << "zh-TW" << 0u << english << QStringList{"maintenance 'maintenance' 1"}
                                         << none;
    QTest::newRow("no entry of its own") << "fr" << 0u << mainland << QStringList{"maintenance 'maintenance' 1"}
                                         << none;
    // Valid JSON without "langs" is not a parse failure: the signal still comes, with an empty
    // text and no warning.
    QTest::newRow("no languages") << "en" << 0u << QStringLiteral("{\"maintenance\":{}}")
                                  << QStringList{"maintenance '' 1"} << none;
    // Text from outside that is no JSON: where it stops parsing, not the text.
    QTest::newRow("not JSON") << "en" << 0u << QStringLiteral("{maintenance token=tok-7f3a") << QStringList()
                              << "Parse LB Maintenance failed: unterminated object at 2 of 27";
    // The reply carries the full, valid notice, so the empty signal list shows that a non-zero
    // code alone stops it.
    QTest::newRow("failed reply") << "en" << 5u << all << QStringList() << "request LB Maintenance failed: 5";
}

void TestLoginReplies::maintenance()
{
    QFETCH(QString, webLang);
    QFETCH(uint, code);
    QFETCH(QString, text);
    QFETCH(QStringList, emitted);
    QFETCH(QString, warning);

    ZolSettings::instance()->setWebUseLang(webLang);
    MaintenanceInfo::Response reply;
    reply.SetResponseCode(code);
    reply.maintenanceInfo = text.toStdString();
    QVERIFY(ServerProxy::instance().deliver(reply));
    QVERIFY(syncEngine(m_engine));

    // An exact comparison, so an extra signal fails the row as surely as one that does not come.
    QCOMPARE(m_log->lines(), emitted);
    QList<CapturedLine> warnings;
    for (const CapturedLine& line : CapturedLog::from(QString::fromLatin1(kLoginFile))) {
        if (line.type == QtWarningMsg)
            warnings << line;
    }
    if (warning.isEmpty()) {
        QVERIFY(warnings.isEmpty());
    } else {
        QCOMPARE(warnings.size(), 1);
        // The whole message is compared. For the "not JSON" row it may hold the position 2 and the
        // length 27 of the text, but nothing quoted from it.
        QCOMPARE(warnings.first().message, warning);
    }
}

void TestLoginReplies::maintenanceDuringReconnection()
{
    ZolSettings::instance()->setWebUseLang(QStringLiteral("en"));
    // The reason is what turns the flag of the signal to 0. It is set through the engine thread,
    // so syncEngine comes before the reply is delivered.
    m_login->setLoginReason(ZolEngine::LoginReasonReconnect);
    QVERIFY(syncEngine(m_engine));
    MaintenanceInfo::Response reply;
    reply.maintenanceInfo = notice({{"en", entry("back soon")}}).toStdString();
    QVERIFY(ServerProxy::instance().deliver(reply));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(), QStringList{"maintenance 'back soon' 0"});

    // Back to the user reason, because the login object is shared with the tests that run after
    // this one.
    m_login->setLoginReason(ZolEngine::LoginReasonUser);
    QVERIFY(syncEngine(m_engine));
}

void TestLoginReplies::gateway_data()
{
    QTest::addColumn<uint>("address");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("logged");

    // The address is read from the highest byte down: 0x0A, 0x01, 0x02, 0x03 is 10.1.2.3. The
    // second row ends in 4, which ties its log line to that row.
    QTest::newRow("address") << 0x0A010203u << 0u << "10.1.2.3";
    QTest::newRow("failed reply still signals") << 0x0A010204u << 9u << "10.1.2.4";
}

void TestLoginReplies::gateway()
{
    QFETCH(uint, address);
    QFETCH(uint, code);
    QFETCH(QString, logged);

    LBGateway::Response reply;
    reply.SetResponseCode(code);
    reply.gatewayAddress = IPAddress(address);
    QVERIFY(ServerProxy::instance().deliver(reply));
    QVERIFY(syncEngine(m_engine));

    // Expected for both rows: unlike a maintenance reply, a gateway reply with code 9 still
    // signals.
    QCOMPARE(m_log->lines(), QStringList{"gatewayOK"});
    const QList<CapturedLine> lines = CapturedLog::from(QString::fromLatin1(kLoginFile), logged);
    QCOMPARE(lines.size(), 1);
    // The reply is delivered from the test thread, so the thread name of the log line shows that
    // it was handled on the engine's thread.
    QCOMPARE(lines.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));
}

ZOL_ENGINE_TEST_MAIN(TestLoginReplies)
#include "tst_login_replies.moc"
