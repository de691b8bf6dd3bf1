// Choosing a content-delivery node from an address reply, against local
// servers; host look-ups are answered by FakeHostLookup.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

#include "EngineTestMain.h"
#include "EchoServer.h"
#include "FakeHostLookup.h"
#include "LocalHttpServer.h"
#include "ZolBaseUtils.h"
#include "cdnlistcontrol.h"
#include "cdnnode.h"
#include "checkclouddisk.h"

using ZolEngine::CdnListControl;
using ZolEngine::CdnNode;
using ZolEngine::CheckClouddisk;

namespace {

// Doubles as the time-out that a passing node should never reach and as the limit for waits.
// selection_data() uses kLongMs + 1 for the second sweep, so an interval taken from the wrong
// sweep shows up in the comparison.
constexpr int kLongMs = 20000;

// What both sites of a node do.
enum NodeKind {
    Good,    // echo
    Slow,    // never answers
    Failing, // 404
    Https,   // https to a plain HTTP server: the handshake fails
};

// Everything a selection reports, in order.
struct Recorder
{
    // Must be built before setCdnAddressList(), which reports the livecast list, and for some
    // replies the failure too, before it returns. The context member is the receiver of each
    // connection, so the lambdas stop being called once the recorder is gone.
    explicit Recorder(CdnListControl* control)
    {
        QObject::connect(control, &CdnListControl::livecastIpListChanged, &context, [this](const QStringList& list) {
            events << QStringLiteral("livecast:") + list.join(QLatin1Char(','));
            livecast = list;
        });
        QObject::connect(control, &CdnListControl::cloudDiskSelected, &context, [this](const CdnNode& node) {
            events << QStringLiteral("selected");
            selected = node;
        });
        QObject::connect(control, &CdnListControl::reserveCdnCreated, &context, [this](const CdnNode& node) {
            events << QStringLiteral("reserve");
            reserve = node;
        });
        QObject::connect(control, &CdnListControl::cloudDiskFailed, &context,
                         [this] { events << QStringLiteral("failed"); });
        QObject::connect(control, &CdnListControl::signalHttpsError, &context, [this](const QString& host, int code) {
            events << QStringLiteral("https:%1:%2").arg(host).arg(code);
        });
    }

    // "selected" alone does not count as the end, because a successful selection still has its
    // reserve to report after it.
    bool ended() const { return events.contains(QLatin1String("reserve")) || events.contains(QLatin1String("failed")); }

    QObject context;
    QStringList events;
    QStringList livecast;
    CdnNode selected;
    CdnNode reserve;
};

// The node tests a selection starts: the static URL and the time-out of each.
class NodeTestProbe : public QObject
{
public:
    // Only children added after this point are seen, so the probe has to exist before the address
    // list is set.
    explicit NodeTestProbe(CdnListControl* control) { control->installEventFilter(this); }

    QStringList urls;
    QList<int> intervals;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends ChildAdded from the QObject constructor of the child, when a cast to the
        // derived class would still fail.
        if (event->type() == QEvent::ChildAdded) {
            // Still being built: look once it has started.
            QPointer<QObject> child = static_cast<QChildEvent*>(event)->child();
            // The queued call runs from the event loop, so urls and intervals lag behind the
            // control. The QPointer turns null if the child is deleted first, and the cast below
            // then gives null as well.
            QMetaObject::invokeMethod(
                this,
                [this, child] {
                    auto* test = qobject_cast<CheckClouddisk*>(child.data());
                    // The control may have children of other types, and these are skipped along
                    // with deleted ones.
                    if (!test)
                        return;
                    urls << test->node().staticUrl;
                    const QList<QTimer*> timers = test->findChildren<QTimer*>();
                    // A test without a timer is entered as -1, which keeps both lists the same
                    // length and makes the comparison fail instead of crashing.
                    intervals << (timers.isEmpty() ? -1 : timers.first()->interval());
                },
                Qt::QueuedConnection);
        }
        // The base class returns false, so the control still receives its own event.
        return QObject::eventFilter(watched, event);
    }
};

// Builds {"www":{"value":[nodes]},"livecast":[...]}. With an empty livecast list the key is left
// out altogether, and the control is still expected to report an empty list.
QByteArray replyText(const QJsonArray& nodes, const QJsonArray& livecast = QJsonArray())
{
    QJsonObject reply;
    reply.insert(QStringLiteral("www"), QJsonObject{{QStringLiteral("value"), nodes}});
    if (!livecast.isEmpty())
        reply.insert(QStringLiteral("livecast"), livecast);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// The same shape serves as one entry of a reply and as the whole content of the site file.
QJsonObject nodeObject(const QString& staticName, const QString& staticUrl, const QString& dynamicName,
                       const QString& dynamicUrl)
{
    return QJsonObject{
        {QStringLiteral("static"), QJsonObject{{QStringLiteral("name"), staticName}, {QStringLiteral("address"), staticUrl}}},
        {QStringLiteral("dynamic"), QJsonObject{{QStringLiteral("name"), dynamicName}, {QStringLiteral("address"), dynamicUrl}}},
    };
}

QString siteFilePath()
{
    return ZolBaseUtils::productDataFolder() + QStringLiteral("/ZolWebSite.json");
}

// A failed QVERIFY in here marks the test as failed but returns only from this helper, so the
// caller runs on. The file is closed, and so flushed, when it goes out of scope, before the
// control can read it.
void writeSiteFile(const QByteArray& content)
{
    QDir().mkpath(ZolBaseUtils::productDataFolder());
    QFile file(siteFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void quietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

// Qt Test runs each slot once per row of its _data slot, with init() before and cleanup() after
// every row. The two servers live for the whole run, so whatever a row leaves in them has to be
// cleared between rows.
class TestCdnSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selection_data();
    void selection();
    void onlyFirstReportOfANodeTestCounts();
    void sslFlag();

    void livecastList();
    void notJson_data();
    void notJson();
    void siteFileReplacesList();
    void damagedSiteFile_data();
    void damagedSiteFile();
    void staticHosts();

    void deletedMidTest_data();
    void deletedMidTest();
    void manyNodesFailingAtOnce();

private:
    // Node i of the given kind, as in a reply: addresses end in "/".
    QJsonObject node(NodeKind kind, int i);
    // The node as the control stores it (URLs without the "/").
    CdnNode stored(NodeKind kind, int i);
    // The node as it is reported once chosen: the URLs stay the same and the part of each name
    // after the dash is replaced.
    CdnNode completed(NodeKind kind, int i);

    std::unique_ptr<EchoServer> m_echo;
    std::unique_ptr<LocalHttpServer> m_local;
};

void TestCdnSelection::initTestCase()
{
    // Makes the type known under the same spelling that Q_ARG passes in sslFlag().
    qRegisterMetaType<ZolEngine::CdnNode>("ZolEngine::CdnNode");
    FakeHostLookup::install();
    m_echo.reset(new EchoServer);
    m_local.reset(new LocalHttpServer);
}

// Tests compare request counts with zero, so requests of an earlier row must not be counted here.
void TestCdnSelection::init()
{
    FakeHostLookup::reset();
    m_local->clearRoutes();
    m_local->clearRequests();
}

// A site file left behind would replace the reply's nodes in the next test. Removing a file that
// does not exist merely returns false, which is ignored.
void TestCdnSelection::cleanup()
{
    QFile::remove(siteFilePath());
}

// For a Slow node this also registers the two hanging routes, without which its requests would get
// 404 and fail at once. Calling it twice for one node just sets the same routes again. Example:
// Good with i = 1 gives "S1-0000", <echo>/n1/s, "C1-0000" and <echo>/n1/d.
CdnNode TestCdnSelection::stored(NodeKind kind, int i)
{
    const QString path = QStringLiteral("/n%1").arg(i);
    QString base;
    switch (kind) {
    case Good: base = m_echo->baseUrl(); break;
    case Slow:
        // The node tests request siteTest.html below the static URL and siteTest.php below the
        // dynamic one, so the routes carry these names.
        m_local->setRoute("GET", path + "/s/siteTest.html", LocalHttpServer::Reply::hanging());
        m_local->setRoute("GET", path + "/d/siteTest.php", LocalHttpServer::Reply::hanging());
        base = m_local->baseUrl();
        break;
    case Failing: base = m_local->baseUrl(); break; // unknown routes get 404
    case Https: base = QStringLiteral("https://127.0.0.1:%1").arg(m_local->port()); break;
    }
    return CdnNode{QStringLiteral("S%1-0000").arg(i), base + path + "/s", QStringLiteral("C%1-0000").arg(i),
                   base + path + "/d"};
}

CdnNode TestCdnSelection::completed(NodeKind kind, int i)
{
    CdnNode node = stored(kind, i);
    node.staticName = QStringLiteral("S%1-1271").arg(i);
    node.dynamicName = QStringLiteral("C%1-127.0.0.1").arg(i);
    return node;
}

// The added "/" is what the control has to cut off again; comparing its nodeList() with stored()
// checks that.
QJsonObject TestCdnSelection::node(NodeKind kind, int i)
{
    const CdnNode n = stored(kind, i);
    return nodeObject(n.staticName, n.staticUrl + "/", n.dynamicName, n.dynamicUrl + "/");
}

void TestCdnSelection::selection_data()
{
    // Values of NodeKind, kept as int because the columns are lists of int; the position in the
    // list is the node index.
    QTest::addColumn<QList<int>>("kinds");
    // One time-out for each sweep over the list, in milliseconds. An empty list leaves the
    // defaults in force.
    QTest::addColumn<QList<int>>("timeouts");
    QTest::addColumn<int>("selected"); // -1: fails
    QTest::addColumn<int>("reserve");  // a node index; the selected one comes completed
    // Node indexes in the order they are tested. The intervals column runs parallel to it, with
    // the time-out each of those tests started with.
    QTest::addColumn<QList<int>>("tested");
    QTest::addColumn<QList<int>>("intervals");
    QTest::addColumn<bool>("sslError");
    QTest::addColumn<int>("httpsErrors");

    const QList<int> longTimeouts{kLongMs, kLongMs + 1};
    QTest::newRow("all good") << QList<int>{Good, Good, Good} << longTimeouts << 0 << 1 << QList<int>{0}
                              << QList<int>{kLongMs} << false << 0;
    // Node 0 runs into its 400 ms, then node 1 passes in the same sweep, so 800 is never used.
    // Node 1 becomes its own reserve although node 2 follows: in these rows, the last node of a
    // list serves as reserve only if it was chosen itself.
    QTest::newRow("first slow") << QList<int>{Slow, Good, Good} << QList<int>{400, 800} << 1 << 1
                                << QList<int>{0, 1} << QList<int>{400, 400} << false << 0;
    // Nobody passes, so the list is walked a second time with the second time-out before the
    // failure is reported: 0 and 1 with 5000, then 0 and 1 with 6000.
    QTest::newRow("all failing") << QList<int>{Failing, Failing} << QList<int>{5000, 6000} << -1 << -1
                                 << QList<int>{0, 1, 0, 1} << QList<int>{5000, 5000, 6000, 6000} << false << 0;
    QTest::newRow("default time-outs") << QList<int>{Failing} << QList<int>() << -1 << -1 << QList<int>{0, 0}
                                       << QList<int>{12000, 24000} << false << 0;
    QTest::newRow("one node") << QList<int>{Good} << longTimeouts << 0 << 0 << QList<int>{0}
                              << QList<int>{kLongMs} << false << 0;
    // Node 1 is the last one and is not taken, so node 0 is its own reserve. With a third node, as
    // in "all good", node 1 is the reserve.
    QTest::newRow("two nodes") << QList<int>{Good, Good} << longTimeouts << 0 << 0 << QList<int>{0}
                               << QList<int>{kLongMs} << false << 0;
    QTest::newRow("four nodes") << QList<int>{Good, Good, Good, Good} << longTimeouts << 0 << 1 << QList<int>{0}
                                << QList<int>{kLongMs} << false << 0;
    QTest::newRow("three nodes, first fails") << QList<int>{Failing, Good, Good} << longTimeouts << 1 << 1
                                              << QList<int>{0, 1} << QList<int>{kLongMs, kLongMs} << false << 0;
    // The handshake failure is reported once, but the flag is down at the end because the pass of
    // node 1 clears it.
    QTest::newRow("secure connection fails, next passes")
        << QList<int>{Https, Good} << longTimeouts << 1 << 1 << QList<int>{0, 1} << QList<int>{kLongMs, kLongMs}
        << false << 1;
    // One https error for each sweep, and no pass to clear the flag.
    QTest::newRow("secure connection fails everywhere")
        << QList<int>{Https} << QList<int>{5000, 6000} << -1 << -1 << QList<int>{0, 0} << QList<int>{5000, 6000}
        << true << 2;
}

void TestCdnSelection::selection()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QList<int>, timeouts);
    QFETCH(int, selected);
    QFETCH(int, reserve);
    QFETCH(QList<int>, tested);
    QFETCH(QList<int>, intervals);
    QFETCH(bool, sslError);
    QFETCH(int, httpsErrors);

    QJsonArray nodes;
    QVector<CdnNode> expectedList;
    for (int i = 0; i < kinds.size(); ++i) {
        // Both calls work from the same kind and index, so the list sent and the list expected
        // differ only in the trailing "/".
        nodes.append(node(NodeKind(kinds.at(i)), i));
        expectedList.append(stored(NodeKind(kinds.at(i)), i));
    }
    CdnListControl control;
    control.setTimeouts(timeouts);
    Recorder recorder(&control);
    NodeTestProbe probe(&control);
    control.setCdnAddressList(QString::fromUtf8(replyText(nodes)));
    // Compared without a wait: the list has to be filled by the time the call returns.
    QCOMPARE(control.nodeList(), expectedList);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 3 * kLongMs);

    // The expected sequence is derived from the row. For {Https, Good} tested as 0, 1 it is
    // "livecast:", "https:<url of node 0>:699", "selected", "reserve".
    QStringList expectedEvents{QStringLiteral("livecast:")};
    for (int i = 0; i < tested.size(); ++i) {
        const int index = tested.at(i);
        if (kinds.at(index) == Https)
            expectedEvents << QStringLiteral("https:%1:699").arg(expectedList.at(index).staticUrl);
    }
    expectedEvents << (selected < 0 ? QStringList{QStringLiteral("failed")}
                                    : QStringList{QStringLiteral("selected"), QStringLiteral("reserve")});
    QCOMPARE(recorder.events, expectedEvents);
    // Checks the row itself too: an Https index forgotten or doubled in the tested column no
    // longer agrees with the count.
    QCOMPARE(recorder.events.filter(QStringLiteral("https:")).size(), httpsErrors);
    if (selected >= 0) {
        QCOMPARE(recorder.selected, completed(NodeKind(kinds.at(selected)), selected));
        // The reserve: the next node as received, or the chosen one itself.
        QCOMPARE(recorder.reserve, reserve == selected ? recorder.selected : expectedList.at(reserve));
    }
    // The probe records through queued calls, and the last of them may still be pending when the
    // selection has ended.
    QTRY_COMPARE(probe.urls.size(), tested.size());
    QStringList testedUrls;
    for (int index : tested)
        testedUrls << expectedList.at(index).staticUrl;
    QCOMPARE(probe.urls, testedUrls);
    QCOMPARE(probe.intervals, intervals);
    QCOMPARE(control.isSslError(), sslError);
}

// The static site can never finish by itself, so the test delivers its reports by hand and
// controls their number and order.
void TestCdnSelection::onlyFirstReportOfANodeTestCounts()
{
    // A static site whose handshake never ends (a server that says nothing)
    // and a dynamic site that passes.
    QTcpServer silent;
    // Port 0 lets the system pick a free port. Connections are accepted but never answered, which
    // keeps the handshake open.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString staticUrl = QStringLiteral("https://127.0.0.1:%1/hs/s").arg(silent.serverPort());
    CdnListControl control;
    control.setTimeouts({kLongMs, kLongMs});
    Recorder recorder(&control);
    control.setCdnAddressList(QString::fromUtf8(
        replyText({nodeObject(QStringLiteral("S1"), staticUrl, QStringLiteral("D1"), m_echo->baseUrl() + "/hs/d")})));
    QList<CheckClouddisk*> tests = control.findChildren<CheckClouddisk*>();
    QCOMPARE(tests.size(), 1);
    QList<ZolEngine::CheckClouddiskItem*> items = tests.first()->findChildren<ZolEngine::CheckClouddiskItem*>();
    // Picked by name, so the test does not depend on the order in which the two items were
    // created.
    ZolEngine::CheckClouddiskItem* staticItem = items.at(0)->serverName() == QLatin1String("S1") ? items.at(0)
                                                                                                : items.at(1);
    ZolEngine::CheckClouddiskItem* dynamicItem = staticItem == items.at(0) ? items.at(1) : items.at(0);
    // No event loop has run since the test started, so the spy is in place before a network answer
    // can arrive. The dynamic site has to pass first, leaving only the static result open.
    QSignalSpy dynamicOk(dynamicItem, &ZolEngine::CheckClouddiskItem::signalOK);
    QVERIFY(dynamicOk.count() > 0 || dynamicOk.wait(kLongMs));

    // First report: code 10 from the list appears as 600 + 10 = 610. invokeMethod() returns false
    // if no slot fits the name and argument types, which QVERIFY catches. The extra parentheses
    // keep the comma inside the braces from splitting the macro arguments.
    QVERIFY(QMetaObject::invokeMethod(staticItem, "saveSslErrors", Q_ARG(QList<int>, (QList<int>{10, -1}))));
    // Second report from the same item: 6 is Qt's SslHandshakeFailedError, and it appears as 699.
    QVERIFY(QMetaObject::invokeMethod(staticItem, "onFileDownloaderError", Q_ARG(int, 6),
                                      Q_ARG(QString, QStringLiteral("SSL handshake failed"))));
    // Both reports count as https errors; only the first moves on, to the
    // second sweep over the one node.
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("livecast:"), QStringLiteral("https:%1:610").arg(staticUrl),
                                           QStringLiteral("https:%1:699").arg(staticUrl)}));
    QVERIFY(control.isSslError());
    // A third test here would mean that the second report had moved the selection on as well.
    tests = control.findChildren<CheckClouddisk*>();
    QCOMPARE(tests.size(), 2); // the first one goes later
}

void TestCdnSelection::sslFlag()
{
    CdnListControl control;
    Recorder recorder(&control);
    QVERIFY(!control.isSslError());
    // QVERIFY returns only from the lambda, so the checks after a failed call still run.
    auto fail = [&control](const QString& host, int code) {
        QVERIFY(QMetaObject::invokeMethod(&control, "onItemTestingError", Q_ARG(QString, host), Q_ARG(int, code),
                                          Q_ARG(QString, QStringLiteral("failed"))));
    };
    // The flag goes by the code, not by the scheme: 650 on an http host sets it, yet produces no
    // https event.
    fail(QStringLiteral("http://a"), 650);
    QVERIFY(control.isSslError());
    // The opposite case: an https host gives an https event, while 500000 leaves the flag as it
    // was.
    fail(QStringLiteral("https://b"), 500000);
    QVERIFY(control.isSslError()); // sticky
    // A pass lowers the flag, even with an empty node and no test running.
    QVERIFY(QMetaObject::invokeMethod(&control, "onItemTestingOk", Q_ARG(ZolEngine::CdnNode, CdnNode())));
    QVERIFY(!control.isSslError());
    fail(QStringLiteral("http://a"), 700000);
    fail(QStringLiteral("HTTPS://c"), 600099);
    QVERIFY(!control.isSslError()); // 6000 and up is no SSL code
    // Reports of no running test move nothing on.
    QCOMPARE(recorder.events, QStringList{QStringLiteral("https:https://b:500000")});
}

void TestCdnSelection::livecastList()
{
    // The entry without "server_ip" must keep its place as an empty string, so three entries in
    // give three entries out.
    const QJsonArray livecast{QJsonObject{{QStringLiteral("server_ip"), QStringLiteral("10.0.0.1")}},
                              QJsonObject{{QStringLiteral("port"), 1935}},
                              QJsonObject{{QStringLiteral("server_ip"), QStringLiteral("10.0.0.2")}}};
    CdnListControl control;
    Recorder recorder(&control);
    control.setCdnAddressList(QString::fromUtf8(replyText({}, livecast)));
    QCOMPARE(recorder.livecast, (QStringList{QStringLiteral("10.0.0.1"), QString(), QStringLiteral("10.0.0.2")}));
    // No node: the failure right after the list.
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("livecast:10.0.0.1,,10.0.0.2"), QStringLiteral("failed")}));
}

void TestCdnSelection::notJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QStringLiteral("not json");
    QTest::newRow("empty") << QString();
    // The compact reply ends in "]}}"; without the last two characters both objects stay open and
    // the text no longer parses.
    QTest::newRow("cut short") << QString::fromUtf8(replyText({node(Good, 0)})).chopped(2);
}

void TestCdnSelection::notJson()
{
    QFETCH(QString, text);
    // A usable site file is laid out on purpose: if it were read in spite of the bad reply, the
    // node list would not be empty.
    writeSiteFile(QJsonDocument(nodeObject(QString(), m_echo->baseUrl() + "/sf/s", QString(), m_echo->baseUrl() + "/sf/d"))
                      .toJson());
    CdnListControl control;
    Recorder recorder(&control);
    control.setCdnAddressList(text);
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("livecast:"), QStringLiteral("failed")}));
    QVERIFY(control.nodeList().isEmpty()); // the site file is not read
    QVERIFY(control.findChildren<CheckClouddisk*>().isEmpty());
}

void TestCdnSelection::siteFileReplacesList()
{
    const QString staticUrl = m_echo->baseUrl() + "/sf/s";
    const QString dynamicUrl = m_echo->baseUrl() + "/sf/d";
    writeSiteFile(QJsonDocument(nodeObject(QString(), staticUrl + "/", QString(), dynamicUrl + "/")).toJson());
    // With empty names in the file, the URL without its "/" stands in for each name, and being
    // chosen does not change it.
    const CdnNode expected{staticUrl, staticUrl, dynamicUrl, dynamicUrl};

    CdnListControl control;
    control.setTimeouts({kLongMs, kLongMs});
    Recorder recorder(&control);
    // Both nodes of the reply point to m_local, so a single attempt at either would show in its
    // request count.
    control.setCdnAddressList(QString::fromUtf8(replyText({node(Failing, 0), node(Failing, 1)})));
    QCOMPARE(control.nodeList(), QVector<CdnNode>{expected});
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), kLongMs);
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("livecast:"), QStringLiteral("selected"),
                                           QStringLiteral("reserve")}));
    QCOMPARE(recorder.selected, expected);
    QCOMPARE(recorder.reserve, expected);
    QCOMPARE(m_local->requestCount(), 0); // the reply's nodes are never tried
}

void TestCdnSelection::damagedSiteFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("{\"static\": {\"address\": ");
    QTest::newRow("empty") << QByteArray();
    // Valid JSON with a plausible node inside, but an array at the top. If it were used, its
    // address would replace the two nodes of the reply.
    QTest::newRow("not an object") << QByteArray("[{\"static\": {\"address\": \"http://127.0.0.1:1\"}}]");
}

void TestCdnSelection::damagedSiteFile()
{
    QFETCH(QByteArray, content);
    writeSiteFile(content);
    CdnListControl control;
    control.setTimeouts({kLongMs, kLongMs});
    Recorder recorder(&control);
    control.setCdnAddressList(QString::fromUtf8(replyText({node(Good, 0), node(Good, 1)})));
    // A file that cannot be used leaves the list of the reply in force, unlike a good one, which
    // replaces it.
    QCOMPARE(control.nodeList(), (QVector<CdnNode>{stored(Good, 0), stored(Good, 1)}));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), kLongMs);
    QCOMPARE(recorder.selected, completed(Good, 0));
}

void TestCdnSelection::staticHosts()
{
    // Closed ports: the tests fail fast.
    CdnListControl control;
    Recorder recorder(&control);
    control.setCdnAddressList(QString::fromUtf8(
        replyText({nodeObject(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:1/cdn/"), QStringLiteral("B"),
                              QStringLiteral("https://127.0.0.1:1/d")),
                   nodeObject(QStringLiteral("A"), QString(), QStringLiteral("B"), QStringLiteral("http://127.0.0.1:1")),
                   nodeObject(QStringLiteral("A"), QStringLiteral("http://127.0.0.1:2"), QStringLiteral("B"), QString()),
                   QJsonObject()})));
    QCOMPARE(control.staticHosts(), (QStringList{QStringLiteral("127.0.0.1:1/cdn"), QStringLiteral("127.0.0.1:2")}));
    QCOMPARE(control.nodeList().size(), 4);
    // An empty JSON object still takes its place in the list, as a default node.
    QCOMPARE(control.nodeList().at(3), CdnNode());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), kLongMs);
    // Only the last event is compared, since https errors may come before it.
    QCOMPARE(recorder.events.last(), QStringLiteral("failed"));
}

void TestCdnSelection::deletedMidTest_data()
{
    QTest::addColumn<bool>("duringLookUp");
    QTest::newRow("request running") << false;
    QTest::newRow("look-up running") << true;
}

void TestCdnSelection::deletedMidTest()
{
    QFETCH(bool, duringLookUp);
    FakeHostLookup::neverAnswer();
    // Called in both rows, because it also registers the hanging routes that the dynamic site
    // needs while the look-up is pending.
    const CdnNode slow = stored(Slow, 7);
    // In the look-up row the static site has a host name, which FakeHostLookup leaves unanswered,
    // while the dynamic site hangs on m_local. The wait for a first request below therefore works
    // for both rows.
    const QJsonObject first = duringLookUp ? nodeObject(QStringLiteral("S0000"), QStringLiteral("http://cdn.test"),
                                                        QStringLiteral("D1"), slow.dynamicUrl)
                                           : node(Slow, 7);
    // On the heap, so it can be destroyed while the recorder lives on and would still note a late
    // event.
    auto* control = new CdnListControl;
    control->setTimeouts({1500, 1500});
    Recorder recorder(control);
    control->setCdnAddressList(QString::fromUtf8(replyText({first, node(Failing, 8)})));
    QTRY_VERIFY_WITH_TIMEOUT(m_local->requestCount() > 0, kLongMs);
    if (duringLookUp)
        QCOMPARE(FakeHostLookup::names(), QStringList{QStringLiteral("cdn.test")});
    delete control;
    // Checked directly after the delete, with no event loop in between: the destructor itself has
    // to abort the look-up.
    if (duringLookUp)
        QCOMPARE(FakeHostLookup::aborted(), QList<int>{FakeHostLookup::lastId()});
    // The wait exceeds the 1500 ms set above, so a timer that outlived the control would fire here
    // and could start node 8.
    QTest::qWait(2000); // past every time-out
    QCOMPARE(recorder.events, QStringList{QStringLiteral("livecast:")});
    QCOMPARE(m_local->requestsTo(QStringLiteral("/n8/s/siteTest.html")).size(), 0);
}

void TestCdnSelection::manyNodesFailingAtOnce()
{
    // Nodes that fail while being started: the list is walked without
    // recursion, so its length cannot exhaust the stack.
    QJsonArray nodes;
    for (int i = 0; i < 10000; ++i)
        nodes.append(nodeObject(QStringLiteral("S1"), QStringLiteral("ftp://127.0.0.1/%1").arg(i), QStringLiteral("D1"),
                                QStringLiteral("ftp://127.0.0.1/d")));
    CdnListControl control;
    Recorder recorder(&control);
    // Keeps possible messages about thousands of failing nodes out of the test output. The old
    // handler is put back before the comparison, because QCOMPARE leaves the function when it
    // fails.
    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    control.setCdnAddressList(QString::fromUtf8(replyText(nodes)));
    qInstallMessageHandler(previous);
    // No wait is needed: every node fails while being started, so the whole walk ends inside
    // setCdnAddressList().
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("livecast:"), QStringLiteral("failed")}));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below
// for the build to link.
ZOL_ENGINE_TEST_GUILESS_MAIN(TestCdnSelection)
#include "tst_cdn_selection.moc"
