// The content-delivery address reply as the service sends it: the nodes are
// echo tested against local servers and the chosen one becomes the facade's
// content address; a failure moves the session to another access server.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "EchoServer.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "LocalPorts.h"
#include "LoginTestSupport.h"
#include "SentryUtils.h"

using namespace logintest;
using ZolEngine::LoginObject;

namespace {

// The two halves of a node are tested and reported separately, so each gets its own name and
// address; a test can then give one half a working address and the other a failing one.
QJsonObject node(const QString& staticName, const QString& staticUrl, const QString& dynamicName,
                 const QString& dynamicUrl)
{
    return QJsonObject{{"static", QJsonObject{{"name", staticName}, {"address", staticUrl}}},
                       {"dynamic", QJsonObject{{"name", dynamicName}, {"address", dynamicUrl}}}};
}

// Without livecast addresses the "livecast" array is still present but empty. The log then records
// "livecast " with a trailing blank, which the expected lines spell out.
QString reply(const QJsonArray& nodes, const QStringList& livecast = {})
{
    QJsonArray servers;
    for (const QString& ip : livecast)
        servers.append(QJsonObject{{"server_ip", ip}});
    const QJsonObject root{{"www", QJsonObject{{"value", nodes}}}, {"livecast", servers}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// The text goes out as it is, so a test can also send something that is not JSON. The result tells
// only about the delivery; the selection may still be running, so callers wait on the log or sync
// the engine before they check.
bool deliverAddresses(const QString& text)
{
    CDNAddress::Response response;
    response.addressPort = text.toStdString();
    return ServerProxy::instance().deliver(response);
}

// The hand-off signals in the order emitted, on the emitting thread.
class CdnLog : public SignalLines
{
public:
    // The connections name no context object, so Qt calls each lambda directly inside the emit.
    // That is what keeps the lines in emission order even when the signals come from another
    // thread.
    explicit CdnLog(LoginObject* login)
    {
        m_connections << QObject::connect(login, &LoginObject::signalClouddiskStart, [this] { add("start"); });
        m_connections << QObject::connect(login, &LoginObject::signalClouddiskOK, [this] { add("ok"); });
        m_connections << QObject::connect(login, &LoginObject::signalCdnUpdated, [this] { add("updated"); });
        m_connections << QObject::connect(login, &LoginObject::signalCdnTestFailed, [this] { add("failed"); });
        m_connections << QObject::connect(login, &LoginObject::signalClouddiskError, [this] { add("sslError"); });
        m_connections << QObject::connect(login, &LoginObject::signalLivecastIpListChanged,
                                          [this](const QStringList& list) { add("livecast " + list.join(',')); });
    }

    // Either outcome ends a selection. "sslError" follows "failed", so this can turn true before
    // the last line is written; callers sync the engine before they compare the lines.
    bool ended() const
    {
        const QStringList seen = lines();
        return seen.contains(QStringLiteral("updated")) || seen.contains(QStringLiteral("failed"));
    }
};

} // namespace

// Qt Test runs the slots in the order declared here, and all of them share one engine. The check
// of the untouched state must therefore come first, and the failure test relies on a node chosen
// before it.
class TestLoginCdn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nothingBeforeTheFirstReply();
    void chosenNodeReachesTheFacade();
    void failureMovesToAnotherAccessServer();
    void secureConnectionFailureKeepsTheServer();
    void emptyListFailsFromInsideTheHandOff();
    void newReplyReplacesTheRunningSelection();
    void localServerBecomesTheNode();

private:
    // The reasons pile up over the whole run, so tests note the size first and compare the growth,
    // not the total.
    std::vector<std::string> switches() const { return ZL::AccessClient::getInstance()->switchReasons(); }

    ZolEngine::CoreEngine* m_engine = nullptr;
    LoginObject* m_login = nullptr;
    std::unique_ptr<CdnLog> m_log;
    std::unique_ptr<EchoServer> m_echo;
};

void TestLoginCdn::initTestCase()
{
    CapturedLog::install();
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    // Needs the login object of a started engine. It stays connected for all tests, and only its
    // lines are cleared between them.
    m_log = std::make_unique<CdnLog>(m_login);
    m_echo = std::make_unique<EchoServer>();
}

// Only the recorded lines are reset. The chosen node, the flags and the switch reasons carry over
// from one test to the next.
void TestLoginCdn::init()
{
    m_log->clear();
}

// Valid only while no reply has been delivered to this engine. Before that the page list is an
// empty string, not an empty JSON object.
void TestLoginCdn::nothingBeforeTheFirstReply()
{
    QVERIFY(m_login->cdnList().isEmpty());
    QCOMPARE(m_login->prepareStaicCdnListForJs(), std::string());
    QVERIFY(m_engine->cdnStaticUrl().isEmpty());
    QVERIFY(m_engine->reserveCdnDynamicUrl().isEmpty());
    QVERIFY(!m_login->isCdnSuccessed());
    // The two flags start differently: this one is true until a secure connection fails, the other
    // is false until a node is chosen.
    QVERIFY(m_login->isSslSuccessed());
}

// The first node cannot be reached, so the second is chosen, the third becomes the reserve, and
// the fourth appears only in the lists.
void TestLoginCdn::chosenNodeReachesTheFacade()
{
    const QString base = m_echo->baseUrl();
    const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    // S1 and S2 have a static address with a trailing slash, S3 and S4 do not. All are expected
    // back without one, so "/s2/" is compared as "/s2" and "/static/" as "/static".
    const QJsonArray nodes{node("S1", dead + "/static/", "D1", dead + "/dynamic"),
                           node("S2", base + "/s2/", "D2", base + "/d2"),
                           node("S3", base + "/s3", "D3", base + "/d3"),
                           node("S4", base + "/s4", "D4", base + "/d4")};
    QVERIFY(deliverAddresses(reply(nodes, {"10.0.0.7", "10.0.0.8"})));
    // The echo tests go over sockets and end at no fixed moment, hence the wait. The sync after it
    // lets the engine catch up before the facade is read.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->ended(), 30000);
    QVERIFY(syncEngine(m_engine));

    QCOMPARE(m_log->lines(), (QStringList{"start", "livecast 10.0.0.7,10.0.0.8", "ok", "updated"}));
    QCOMPARE(m_engine->cdnStaticName(), QStringLiteral("S2"));
    QCOMPARE(m_engine->cdnStaticUrl(), base + "/s2");
    QCOMPARE(m_engine->cdnDynamicName(), QStringLiteral("D2"));
    QCOMPARE(m_engine->cdnDynamicUrl(), base + "/d2");
    // The node after the chosen one, untested.
    QCOMPARE(m_engine->reserveCdnStaticName(), QStringLiteral("S3"));
    QCOMPARE(m_engine->reserveCdnStaticUrl(), base + "/s3");
    QCOMPARE(m_engine->reserveCdnDynamicName(), QStringLiteral("D3"));
    QCOMPARE(m_engine->reserveCdnDynamicUrl(), base + "/d3");
    QVERIFY(m_login->isCdnSuccessed());
    QVERIFY(m_login->isSslSuccessed());
    QCOMPARE(m_engine->livecastServerIps(), (QStringList{"10.0.0.7", "10.0.0.8"}));
    // The error reports carry the dynamic address of the chosen node, not the static one.
    QCOMPARE(SentryUtils::cdn(), base + "/d2");

    const QVector<LoginObject::CdnInfo> list = m_login->cdnList();
    // All four nodes stay in the list in reply order, the unreachable first one included.
    QCOMPARE(list.size(), 4);
    QCOMPARE(list.at(0).staticUrl, dead + "/static");
    QCOMPARE(list.at(1).dynamicName, QStringLiteral("D2"));

    const QJsonObject forPages = QJsonDocument::fromJson(QByteArray::fromStdString(m_login->prepareStaicCdnListForJs())).object();
    const QString host = base.mid(QStringLiteral("http://").size());
    QCOMPARE(forPages.value("main").toString(), host + "/s2");
    const QString deadHost = dead.mid(QStringLiteral("http://").size());
    // "spare" holds every node of the reply, so the chosen one stands both here and under "main",
    // and the unreachable one is not left out.
    QCOMPARE(forPages.value("spare").toArray(),
             (QJsonArray{deadHost + "/static", host + "/s2", host + "/s3", host + "/s4"}));
}

// Needs a node chosen by an earlier test: its address is noted first and must still be in use
// after the failure.
void TestLoginCdn::failureMovesToAnotherAccessServer()
{
    const QString before = m_engine->cdnStaticUrl();
    const size_t switched = switches().size();
    const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    // Both halves of the only node point to a closed port, so there is no other node to fall back
    // on and the selection has to fail.
    QVERIFY(deliverAddresses(reply({node("S", dead + "/s", "D", dead + "/d")})));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->ended(), 30000);
    QVERIFY(syncEngine(m_engine));

    QCOMPARE(m_log->lines(), (QStringList{"start", "livecast ", "failed"}));
    QVERIFY(!m_login->isCdnSuccessed());
    QVERIFY(m_login->isSslSuccessed());
    QCOMPARE(switches().size(), switched + 1);
    QCOMPARE(switches().back(), std::string("CDN test failed"));
    // The last chosen node stays in use.
    QCOMPARE(m_engine->cdnStaticUrl(), before);
}

// Only the static half uses TLS; the dynamic half points to the working echo server. One failing
// half is enough to reject the node, and a TLS failure, unlike a refused connection, does not
// count as a reason to switch servers.
void TestLoginCdn::secureConnectionFailureKeepsTheServer()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (OpenSSL 3 is a dependency)");
    const size_t switched = switches().size();
    // TLS towards a plain HTTP port: the handshake fails.
    LocalHttpServer plain;
    // Only the scheme changes. The port stays that of the plain server, so the connection opens
    // and the failure comes from the handshake.
    const QString tls = plain.baseUrl().replace(QStringLiteral("http://"), QStringLiteral("https://"));
    QVERIFY(deliverAddresses(reply({node("S", tls + "/s", "D", m_echo->baseUrl() + "/d")})));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->ended(), 30000);
    QVERIFY(syncEngine(m_engine));

    QCOMPARE(m_log->lines(), (QStringList{"start", "livecast ", "failed", "sslError"}));
    QVERIFY(!m_login->isSslSuccessed());
    QCOMPARE(switches().size(), switched);

    // The next chosen node clears the flag.
    m_log->clear();
    QVERIFY(deliverAddresses(reply({node("S", m_echo->baseUrl() + "/s", "D", m_echo->baseUrl() + "/d")})));
    // The log had to be cleared before this reply: a "failed" left from the first one would end
    // the wait at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->ended(), 30000);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_login->isSslSuccessed());
    QVERIFY(m_login->isCdnSuccessed());
}

// With no node to test nothing goes over the network, so the failure is signalled while the reply
// is being handled. A sync is enough here and no timed wait is needed.
void TestLoginCdn::emptyListFailsFromInsideTheHandOff()
{
    const size_t switched = switches().size();
    // A receiver on the emitting thread reads the new list while the reply is handled.
    QStringList seenByReceiver;
    // The direct connection makes the lambda call back into the login object in the middle of the
    // emit. It fills a local list by reference, so it must be disconnected before this function
    // ends.
    const QMetaObject::Connection direct =
        connect(m_login, &LoginObject::signalCdnTestFailed, m_login, [&] {
            seenByReceiver << QString::number(m_login->cdnList().size())
                           << QString::fromStdString(m_login->prepareStaicCdnListForJs());
        }, Qt::DirectConnection);

    QVERIFY(deliverAddresses(reply({}, {"10.1.1.1"})));
    QVERIFY(syncEngine(m_engine));
    disconnect(direct);

    QCOMPARE(m_log->lines(), (QStringList{"start", "livecast 10.1.1.1", "failed"}));
    // "0" shows that the list of the earlier reply was already replaced when the signal came. If
    // the receiver never ran, value(0) gives an empty string and the check fails without an
    // out-of-range access.
    QCOMPARE(seenByReceiver.value(0), QStringLiteral("0"));
    const QJsonObject forPages = QJsonDocument::fromJson(seenByReceiver.value(1).toUtf8()).object();
    // The page object keeps its "main" key even for an empty list, unlike the empty string before
    // the first reply.
    QVERIFY(forPages.contains("main"));
    QCOMPARE(forPages.value("spare").toArray(), QJsonArray());
    QCOMPARE(switches().size(), switched + 1);

    // Not JSON at all: the same road.
    m_log->clear();
    QVERIFY(deliverAddresses(QStringLiteral("{nodes")));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(), (QStringList{"start", "livecast ", "failed"}));
}

void TestLoginCdn::newReplyReplacesTheRunningSelection()
{
    LocalHttpServer hanging;
    // The selection asks for siteTest.html under the static address and siteTest.php under the
    // dynamic one. Both routes stay unanswered, so the first selection cannot end by itself before
    // the second reply arrives.
    hanging.setRoute("GET", "/s/siteTest.html", LocalHttpServer::Reply::hanging());
    hanging.setRoute("GET", "/d/siteTest.php", LocalHttpServer::Reply::hanging());
    QVERIFY(deliverAddresses(reply({node("H", hanging.url("/s"), "H", hanging.url("/d"))})));
    // Two requests mean that both halves are under test, so the next reply really meets a running
    // selection.
    QTRY_VERIFY_WITH_TIMEOUT(hanging.requestCount() >= 2, 20000);
    QVERIFY(syncEngine(m_engine));

    QVERIFY(deliverAddresses(reply({node("N", m_echo->baseUrl() + "/new", "N", m_echo->baseUrl() + "/newd")})));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->ended(), 30000);
    QVERIFY(syncEngine(m_engine));
    // The replaced selection leaves only its "start" and "livecast " lines. It reports neither
    // success nor failure; the one outcome belongs to the second reply.
    QCOMPARE(m_log->lines(), (QStringList{"start", "livecast ", "start", "livecast ", "ok", "updated"}));
    QCOMPARE(m_engine->cdnStaticUrl(), m_echo->baseUrl() + "/new");
    QCOMPARE(m_login->cdnList().size(), 1);
    QCOMPARE(m_login->cdnList().first().staticName, QStringLiteral("N"));
}

void TestLoginCdn::localServerBecomesTheNode()
{
    LocalHttpServer server;
    QVERIFY(localnode::chooseLocalNode(m_engine, server, "/st", "/dy"));
    QCOMPARE(m_engine->cdnStaticUrl(), server.url("/st"));
    QCOMPARE(m_engine->cdnDynamicUrl(), server.url("/dy"));
    const auto list = m_login->cdnList();
    QCOMPARE(list.size(), 1);
    // Shows that the address was really tested and not merely copied from the reply.
    QVERIFY(!server.requestsTo("/st/siteTest.html").isEmpty());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestLoginCdn)
#include "tst_login_cdn.moc"
