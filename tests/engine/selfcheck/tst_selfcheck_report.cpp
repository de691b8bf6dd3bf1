// The self-check report of the real engine after each successful sign-in,
// posted to a local HTTP server. The functions run in order and share the
// session: the first signs in, the others sign in again as reconnections.

#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LocalHttpServer.h"
#include "LoginTestSupport.h"
#include "SecretGuard.h"
#include "ZolBaseUtils.h"
#include "ZolDeviceInfo.h"
#include "ZolLbServerInfo.h"
#include "ZolNetWorkDeviceInfo.h"
#include "ZolSettings.h"
#include "ZolTime.h"

using namespace logintest;
using ZolEngine::LoginObject;

namespace {

const QString kPath = QStringLiteral("/v2/uploadAutoCheck");
const QString kLogFile = QStringLiteral("plugins/agency/CoreEngine/loginobject_selfcheck");
const QString kPassword = QStringLiteral("Pw-5521-secret");
const QString kAppSecret = QStringLiteral("as-77e1d0-secret");
const QString kVersion = QStringLiteral("5.3.2.1");
const QString kServerName = QStringLiteral("self-check server");
const QString kTestPortKey = QStringLiteral("ZOLServerProxy/ServerTestPort");
constexpr quint64 kUid = 4711;
constexpr quint32 kLoopback = 0x7F000001;
constexpr quint32 kGatewayAddress = 0x0A010203; // 10.1.2.3
constexpr int kWaitMs = 20000;

// The keys of a form body, in the order they were sent.
QStringList formKeys(const QByteArray& body)
{
    // A list keeps the sending order and any repeated key, both of which the map returned by
    // form() would lose.
    QStringList keys;
    for (const QByteArray& pair : body.split('&')) {
        // "UID=4711" has its sign at index 3 and gives "UID"; a pair without a sign counts as a
        // key as a whole. An empty body splits into one empty piece, so it gives one empty key
        // rather than an empty list.
        const int equals = pair.indexOf('=');
        keys << QString::fromUtf8(QByteArray::fromPercentEncoding(equals < 0 ? pair : pair.left(equals)));
    }
    return keys;
}

// Turns the type read from the machine running the test into the label the report must carry, so
// the check does not depend on how that machine is connected. Types other than 2 and 3 share the
// last label.
QString netTypeText(int type)
{
    if (type == 3)
        return QStringLiteral("WIFI");
    if (type == 2)
        return QString::fromUtf8("有线");
    return QString::fromUtf8("未知");
}

} // namespace

// A delivered login reply makes the engine build the form on its own thread and post it to m_http;
// the tests wait for the request first and for the logged reply after it. Besides the session, the
// client addresses and the measured server result carry over between functions, so firstSignIn()
// must run before anything is measured.
class TestSelfCheckReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstSignIn();
    void reconnection_data();
    void reconnection();
    void failedReportIsOnlyLogged();
    void noIndependentAddress();

private:
    // Sets both client addresses, the gateway one through its reply.
    void setClientAddresses(quint32 fromGateway, quint32 fromAccess);
    // One successful reconnection login, as the client makes it.
    void reconnect();
    // Waits for the report number `count` since the last clearRequests().
    LocalHttpServer::Request waitForReport(int count = 1);
    // Runs the access client's tests of the server in use against `port`
    // until a first result is in.
    void measureServer(quint16 port, int expectedRate);

    ZolEngine::CoreEngine* m_engine = nullptr;
    LoginObject* m_login = nullptr;
    std::unique_ptr<LocalHttpServer> m_http;
    // Renewed by init() and checked by cleanup(), so each function is searched for the password
    // and the app secret.
    std::unique_ptr<zol::test::SecretGuard> m_guard;
};

// All that the report draws on is set up before the first sign-in, since a successful login sends
// the report at once. The route answers every report with success unless a function puts a
// one-shot reply before it. Both client addresses start out equal, which makes the form name just
// one.
void TestSelfCheckReport::initTestCase()
{
    CapturedLog::install();
    QCoreApplication::setApplicationVersion(kVersion);
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    QVERIFY(m_login);

    m_http = std::make_unique<LocalHttpServer>();
    m_http->setRoute("POST", kPath, LocalHttpServer::Reply::api(1));
    ZolLbServerInfo::setCdnIndependentUrl(m_http->baseUrl());
    const auto client = ZL::AccessClient::getInstance();
    QVERIFY(client);
    client->setServerAddress(ZL::ServerInfo{IPAddress(kLoopback), kServerName.toStdString()});
    setClientAddresses(kGatewayAddress, kGatewayAddress);
}

// The engine is synced before the clearing, so that work left from the previous function cannot
// add requests or log lines afterwards.
void TestSelfCheckReport::init()
{
    m_guard = std::make_unique<zol::test::SecretGuard>(std::initializer_list<QString>{kPassword, kAppSecret});
    QVERIFY(syncEngine(m_engine));
    m_http->clearRequests();
    CapturedLog::clear();
}

void TestSelfCheckReport::cleanup()
{
    // The server has a report once its request is in, but the engine logs the
    // reply later: wait for that, so it cannot reach the next function's log.
    const int reports = m_http->requestsTo(kPath).size();
    // Where no report was sent, as in noIndependentAddress(), this compares 0 with 0 and passes at
    // once.
    QVERIFY2(QTest::qWaitFor([reports] { return CapturedLog::from(kLogFile, "uploadAutoCheck").size() >= reports; },
                             kWaitMs),
             "a report's reply was never logged");
    // Drops the fixed clock set by reconnection(), even if that function stopped at a failed
    // check.
    ZolTime::setTimeFunction(ZolTime::TimeFunction());
    // noIndependentAddress() empties this address.
    ZolLbServerInfo::setCdnIndependentUrl(m_http->baseUrl());
    // Checked after the wait above, so that the line logged for the reply is searched too.
    ZOL_VERIFY_NO_SECRET_IN_LOG(*m_guard);
    m_guard.reset();
}

void TestSelfCheckReport::cleanupTestCase()
{
    // measureServer() writes this key to the settings, where it would otherwise stay after the
    // tests.
    ZolSettings::instance()->removeSettingKey(kTestPortKey);
}

// Call it before the login whose report is to show the addresses. The sync at the end lets the
// engine handle the gateway reply first.
void TestSelfCheckReport::setClientAddresses(quint32 fromGateway, quint32 fromAccess)
{
    LBGateway::Response gateway;
    gateway.gatewayAddress = IPAddress(fromGateway);
    QVERIFY(ServerProxy::instance().deliver(gateway));
    // The stand-in has no reply for the access gateway: store it as the access client does.
    AccessGateway::s_address = IPAddress(fromAccess);
    QVERIFY(syncEngine(m_engine));
}

// Needs a signed-in session. The engine takes up the forced login before the reply is delivered,
// and has handled that reply on return. The reason check makes sure that the report which follows
// belongs to a reconnection and not to a first sign-in.
void TestSelfCheckReport::reconnect()
{
    QVERIFY(m_login->isLogined());
    m_login->onUserForceLogin();
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0, kUid));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonReconnect);
}

// Counts from 1, so report 1 is index 0 of the requests. After a timeout it returns a default
// request, which callers recognise by its empty method.
LocalHttpServer::Request TestSelfCheckReport::waitForReport(int count)
{
    if (!QTest::qWaitFor([this, count] { return m_http->requestsTo(kPath).size() >= count; }, kWaitMs))
        return LocalHttpServer::Request();
    return m_http->requestsTo(kPath).at(count - 1);
}

// The rate is negative until a result exists, which is what the wait looks for. It is the share of
// tests that succeeded, while the report gives the share lost: a rate of 100 becomes "0%" and a
// rate of 0 becomes "100%".
void TestSelfCheckReport::measureServer(quint16 port, int expectedRate)
{
    ZolSettings::instance()->setSetting(kTestPortKey, int(port), true);
    const auto client = ZL::AccessClient::getInstance();
    QVERIFY(client);
    client->startTestServers();
    const bool measured =
        QTest::qWaitFor([&client] { return client->getCurrentServerTestResult().rate >= 0; }, kWaitMs);
    // Stopped before the checks, because a failed one returns from here and would leave the tests
    // running.
    client->stopTestServers();
    QVERIFY(measured);
    QCOMPARE(client->getCurrentServerTestResult().rate, expectedRate);
}

void TestSelfCheckReport::firstSignIn()
{
    // Together with the time taken after the report arrives, this brackets the report's own time,
    // so no exact second is needed.
    const qint64 before = ZolTime::getSecsSinceEpoch();
    m_login->onUserLogin(86, QStringLiteral("selfcheck-user"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0, kUid, kAppSecret));
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_login->isLogined());

    const LocalHttpServer::Request report = waitForReport();
    const qint64 after = ZolTime::getSecsSinceEpoch();
    QCOMPARE(report.method, QByteArray("POST"));
    QVERIFY(report.header("content-type").startsWith("application/x-www-form-urlencoded"));
    QVERIFY(!report.body.contains(kPassword.toUtf8()));
    // The secret came in with the login reply, so the engine holds it by the time it builds the
    // form.
    QVERIFY(!report.body.contains(kAppSecret.toUtf8()));

    // The form goes out in key order; 15 keys while the access client runs.
    QCOMPARE(formKeys(report.body),
             (QStringList{"CPU", "ClientIP", "CloudDisk", "FrameLoss", "Mac", "NetworkDelay", "OperatingSystem",
                          "PelorinVersion", "ServerName", "UID", "deviceModel", "deviceType", "infoSource",
                          "networkType", "reportTime"}));
    const QMap<QString, QString> form = report.form();
    QCOMPARE(form.value("infoSource"), QStringLiteral("6"));
    QCOMPARE(form.value("UID"), QStringLiteral("4711"));
    bool numeric = false;
    const qint64 reportTime = form.value("reportTime").toLongLong(&numeric);
    QVERIFY(numeric);
    QVERIFY2(reportTime >= before && reportTime <= after, qPrintable(form.value("reportTime")));
    QCOMPARE(form.value("OperatingSystem"), ZolDeviceInfo::osDistributionInfo());
    QCOMPARE(form.value("deviceType"), QStringLiteral("1"));
    QCOMPARE(form.value("ServerName"), kServerName);
    // The name given to the access client must also be the one the engine itself reports.
    QCOMPARE(form.value("ServerName"), m_engine->serverName());
    QCOMPARE(form.value("deviceModel"), ZolDeviceInfo::deviceModel());
    QCOMPARE(form.value("CPU"), ZolBaseUtils::getProcessorName());
    // No content-delivery node was chosen.
    QCOMPARE(form.value("CloudDisk"), QStringLiteral(","));
    QCOMPARE(form.value("ClientIP"), QStringLiteral("10.1.2.3"));
    QCOMPARE(form.value("Mac"), m_engine->machineUniqueFlag());
    // The comparison above would also hold if both sides were empty.
    QVERIFY(!form.value("Mac").isEmpty());
    // Nothing measured yet: no delay, and no loss figure rather than 101%.
    QCOMPARE(form.value("NetworkDelay"), QStringLiteral("N/A"));
    // The loss is 100 minus the rate, and an unmeasured rate is negative: with -1 the sum would
    // give 101.
    QCOMPARE(form.value("FrameLoss"), QStringLiteral("N/A"));
    QCOMPARE(form.value("PelorinVersion"), kVersion + QStringLiteral("(Win64)"));
    QCOMPARE(form.value("networkType"), netTypeText(ZolNetWorkDeviceInfo::getNetType()));

    // The reply is logged on the engine thread.
    QVERIFY(QTest::qWaitFor([] { return !CapturedLog::from(kLogFile, "uploadAutoCheck").isEmpty(); }, kWaitMs));
    const QList<CapturedLine> result = CapturedLog::from(kLogFile, "uploadAutoCheck");
    // One report gives one result line, so a second sending would show here.
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().message, QStringLiteral("uploadAutoCheck isSuccess: true errorNo: 1"));
    QCOMPARE(result.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));
    QCOMPARE(CapturedLog::from(kLogFile, "loginUID: 4711").size(), 1);
    // The log names both addresses even though they are equal, while the form merges them into
    // one.
    QCOMPARE(CapturedLog::from(kLogFile, "clientIpFromLB: 10.1.2.3 clientIpFromAccess: 10.1.2.3").size(), 1);
}

// Each row has its own clock value, so a report left over from another row could not match.
void TestSelfCheckReport::reconnection_data()
{
    QTest::addColumn<quint32>("fromAccess");
    QTest::addColumn<QString>("clientIp");
    QTest::addColumn<QString>("measure"); // how the server in use answers its tests
    QTest::addColumn<QString>("frameLoss");
    QTest::addColumn<qint64>("reportTime"); // the fixed clock of the login

    // Rows run in order: the unmeasured ones come before any test.
    QTest::newRow("same addresses, unmeasured") << kGatewayAddress << "10.1.2.3" << "none" << "N/A"
                                                 << qint64(1900000001);
    // 0x0A090807 is 10.9.8.7. As it differs from the gateway's address, both are sent, the
    // gateway's first, with a slash between them.
    QTest::newRow("different addresses") << quint32(0x0A090807) << "10.1.2.3/10.9.8.7" << "none" << "N/A"
                                         << qint64(1900000002);
    // From this row on the access client has a result, so the loss figure is no longer "N/A".
    QTest::newRow("server answers its tests") << kGatewayAddress << "10.1.2.3" << "listening" << "0%"
                                              << qint64(1900000003);
    QTest::newRow("server refuses its tests") << kGatewayAddress << "10.1.2.3" << "refusing" << "100%"
                                              << qint64(1900000004);
}

void TestSelfCheckReport::reconnection()
{
    QFETCH(quint32, fromAccess);
    QFETCH(QString, clientIp);
    QFETCH(QString, measure);
    QFETCH(QString, frameLoss);
    QFETCH(qint64, reportTime);

    // Declared at function level so that it is still listening while measureServer() runs.
    QTcpServer listener;
    if (measure == QLatin1String("listening")) {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // Accepting the connection is enough for a test to succeed, so each socket is discarded
        // unread. The loop takes all pending connections, since one signal may find several
        // waiting.
        connect(&listener, &QTcpServer::newConnection, [&listener] {
            while (QTcpSocket* socket = listener.nextPendingConnection())
                socket->deleteLater();
        });
        measureServer(listener.serverPort(), 100);
    } else if (measure == QLatin1String("refusing")) {
        // A port that was free a moment ago refuses the connects.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // Read before closing, because a server that no longer listens reports port 0.
        const quint16 port = listener.serverPort();
        listener.close();
        measureServer(port, 0);
    }
    const ServerTester::Result measured = ZL::AccessClient::getInstance()->getCurrentServerTestResult();
    // The delay varies from run to run, so the expected text is built from the client's own
    // result: 12 gives "12ms" and a negative delay gives "N/A". The tests have been stopped by
    // now, so the value stays the same until the report is built.
    const QString networkDelay = measured.delay < 0 ? QStringLiteral("N/A") : QStringLiteral("%1ms").arg(measured.delay);
    if (measure == QLatin1String("listening"))
        QVERIFY(measured.delay >= 0);

    setClientAddresses(kGatewayAddress, fromAccess);
    // A fixed clock: each report carries the time of its own login.
    ZolTime::setTimeFunction([reportTime] { return reportTime * 1000 + 250; });
    reconnect();

    const LocalHttpServer::Request report = waitForReport();
    QCOMPARE(formKeys(report.body).size(), 15);
    const QMap<QString, QString> form = report.form();
    QCOMPARE(form.value("UID"), QStringLiteral("4711"));
    QCOMPARE(form.value("reportTime"), QString::number(reportTime));
    QCOMPARE(form.value("ClientIP"), clientIp);
    QCOMPARE(form.value("NetworkDelay"), networkDelay);
    QCOMPARE(form.value("FrameLoss"), frameLoss);
    QCOMPARE(form.value("ServerName"), kServerName);
    QCOMPARE(CapturedLog::from(kLogFile, "loginUID: 4711").size(), 1);
}

void TestSelfCheckReport::failedReportIsOnlyLogged()
{
    // Used up by one request. A repeated report would get the normal success reply and show up in
    // the count below.
    m_http->addOneShot("POST", kPath, LocalHttpServer::Reply::failing(500));
    reconnect();
    // An empty method would mean that the wait ran out without a report.
    QVERIFY(!waitForReport().method.isEmpty());
    QVERIFY(QTest::qWaitFor([] { return !CapturedLog::from(kLogFile, "uploadAutoCheck").isEmpty(); }, kWaitMs));
    QCOMPARE(CapturedLog::from(kLogFile, "uploadAutoCheck").first().message,
             QStringLiteral("uploadAutoCheck isSuccess: false errorNo: 0"));

    // Not repeated, and the session stays signed in.
    QVERIFY(syncEngine(m_engine));
    // Gives a repeated report time to arrive; without the pause the count could be taken too
    // early.
    QTest::qWait(200);
    QCOMPARE(m_http->requestsTo(kPath).size(), 1);
    QVERIFY(m_login->isLogined());
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogined);
}

void TestSelfCheckReport::noIndependentAddress()
{
    // An empty address leaves the report nowhere to go, while the login itself must still succeed.
    ZolLbServerInfo::setCdnIndependentUrl(QString());
    // Counted on the engine thread.
    std::atomic<int> loginOk{0};
    // No receiver object is given, so the lambda runs directly on the thread that emits the
    // signal; hence the atomic counter. The sync at the end of reconnect() ensures that the login
    // has been handled before the count is read.
    const QMetaObject::Connection counting =
        connect(m_login, &LoginObject::signalLoginOK, [&loginOk] { ++loginOk; });
    reconnect();
    // The lambda refers to the local counter, so it must not stay connected after this function
    // returns.
    disconnect(counting);
    QCOMPARE(loginOk.load(), 1);
    QVERIFY(m_login->isLogined());

    QVERIFY(syncEngine(m_engine));
    QTest::qWait(200);
    // Counts requests to any path, so a report sent to a wrong path would be noticed as well.
    QCOMPARE(m_http->requestCount(), 0);
    const QList<CapturedLine> warnings = CapturedLog::from(kLogFile, "self-check report not sent");
    // Leaving the report out is not silent: the engine logs one warning for the login, from its
    // own thread.
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().type, QtWarningMsg);
    QCOMPARE(warnings.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));
}

ZOL_ENGINE_TEST_MAIN(TestSelfCheckReport)
#include "tst_selfcheck_report.moc"
