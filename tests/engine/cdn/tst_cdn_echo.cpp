// Echo tests of one site and of one node, against local servers; host
// look-ups are answered by FakeHostLookup.
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "EchoServer.h"
#include "FakeHostLookup.h"
#include "LocalHttpServer.h"
#include "cdnnode.h"
#include "checkclouddisk.h"

using ZolEngine::CdnNode;
using ZolEngine::CheckClouddisk;
using ZolEngine::CheckClouddiskItem;

namespace {

// Also used as the limit for many of the waits below.
constexpr int kLongMs = 20000; // a test that must end by itself
constexpr int kShortMs = 300;  // a test that must time out

// What a site does with the echo request.
enum Site {
    Echoes,
    EchoesNewline,
    EchoesUpper,
    NotFound,  // 404
    ServerError, // 500
    ClosesEarly,
    Hangs,
    Slow,
    Refused,
};

// Must stay in ascending order, because isPermutationOfAlphabet() compares it with sorted text.
const char* const kAlphabet = "abcdefghijklmnopqrstuvwxyz";

// Sorts a copy and compares it whole, so a missing, doubled or upper-case letter fails as well as
// an extra one.
bool isPermutationOfAlphabet(const QString& text)
{
    QString sorted = text;
    std::sort(sorted.begin(), sorted.end());
    return sorted == QLatin1String(kAlphabet);
}

} // namespace

// Makes the enum usable as a test data column. It stands after the unnamed namespace because the
// macro needs global scope.
Q_DECLARE_METATYPE(Site)

class TestCdnEcho : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void siteReply_data();
    void siteReply();
    void passedSiteReportsOnce();
    void loggedBodyIsCut();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();

    void placeholderFromIpHost_data();
    void placeholderFromIpHost();
    void placeholderFromAddress_data();
    void placeholderFromAddress();
    void lookUp_data();
    void lookUp();
    void lookedUpAddressFillsName();

    void sslCodes();
    void sslWithoutCodesWaitsForTimeout();

    void nodeDecision_data();
    void nodeDecision();
    void nodeReportsEachSslFailure();

private:
    // The URL of a site behaving as `site`, under path.
    QString siteUrl(Site site, const QString& path, bool isDynamic);

    // Not reset between tests: its modes and requests accumulate. Tests therefore use paths of
    // their own and count requests from a baseline.
    std::unique_ptr<EchoServer> m_echo;
    // Loses its routes and requests in init(), so a route has to be set within the test that needs
    // it.
    std::unique_ptr<LocalHttpServer> m_local;
    // A port with no listener, used for the Refused site.
    quint16 m_closedPort = 0;
};

void TestCdnEcho::initTestCase()
{
    // Both hooks serve the whole process and are installed once; init() then only empties what
    // they have recorded.
    FakeHostLookup::install();
    CapturedLog::install();
    m_echo.reset(new EchoServer);
    m_local.reset(new LocalHttpServer);
    // Listening on port 0 lets the system pick a free port. The probe closes at the end of this
    // function, and the number is kept for connections that must be refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_closedPort = probe.serverPort();
}

// Runs before each test function and before each data row. After the reset FakeHostLookup leaves
// look-ups pending, so a test that wants an answer has to set one.
void TestCdnEcho::init()
{
    FakeHostLookup::reset();
    CapturedLog::clear();
    m_local->clearRoutes();
    m_local->clearRequests();
}

// Returns the base address without a file name, as an item expects it: the item itself appends
// /siteTest.php or /siteTest.html. Modes and routes are looked up by the requested path, so they
// are set on the full name.
QString TestCdnEcho::siteUrl(Site site, const QString& path, bool isDynamic)
{
    const QString file = path + (isDynamic ? QStringLiteral("/siteTest.php") : QStringLiteral("/siteTest.html"));
    switch (site) {
    case Echoes:
        return m_echo->baseUrl() + path;
    case EchoesNewline:
        m_echo->setMode(file, EchoServer::Newline);
        return m_echo->baseUrl() + path;
    case EchoesUpper:
        m_echo->setMode(file, EchoServer::Upper);
        return m_echo->baseUrl() + path;
    case NotFound:
        return m_local->url(path); // unknown routes get 404
    case ServerError:
        m_local->setRoute("GET", file, LocalHttpServer::Reply::failing(500));
        return m_local->url(path);
    case ClosesEarly:
        // The connection ends after 3 of the 26 bytes, so the download fails before there is a
        // text to compare.
        m_local->setRoute("GET", file, LocalHttpServer::Reply::text("abcdefghijklmnopqrstuvwxyz").closingAfter(3));
        return m_local->url(path);
    case Hangs:
        m_local->setRoute("GET", file, LocalHttpServer::Reply::hanging());
        return m_local->url(path);
    case Slow:
        m_local->setRoute("GET", file, LocalHttpServer::Reply::text("late").withDelay(3000));
        // The 3000 ms delay is ten times kShortMs, so the time-out comes well before the reply.
        return m_local->url(path);
    case Refused:
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_closedPort).arg(path);
    }
    // Reached only for a value outside the enum, as all the cases above return.
    return QString();
}

// An empty text on a failing row means that the wording comes from the downloader and is only
// checked for not being empty. The "aborted" text is a beginning, to which siteReply() adds the
// site's URL.
void TestCdnEcho::siteReply_data()
{
    QTest::addColumn<Site>("site");
    QTest::addColumn<bool>("isDynamic");
    QTest::addColumn<int>("msec");
    QTest::addColumn<int>("code"); // 0: passes
    QTest::addColumn<QString>("text");

    QTest::newRow("static echo") << Echoes << false << kLongMs << 0 << QString();
    QTest::newRow("dynamic echo") << Echoes << true << kLongMs << 0 << QString();
    // The reply is a normal 200, and one extra line break is enough to fail: the body is compared
    // exactly, without trimming.
    QTest::newRow("trailing newline") << EchoesNewline << false << kLongMs << 700000
                                      << QStringLiteral("response text mismatch");
    QTest::newRow("upper case") << EchoesUpper << true << kLongMs << 700000 << QStringLiteral("response text mismatch");
    // A failed download is reported as the downloader's error number times 100, so 203 becomes
    // 20300. The numbers in these four rows are those of QNetworkReply::NetworkError.
    QTest::newRow("http 404") << NotFound << false << kLongMs << 203 * 100 << QString();
    QTest::newRow("http 500") << ServerError << true << kLongMs << 401 * 100 << QString();
    QTest::newRow("closed early") << ClosesEarly << false << kLongMs << 2 * 100 << QString();
    QTest::newRow("connection refused") << Refused << false << kLongMs << 1 * 100 << QString();
    QTest::newRow("never answers") << Hangs << false << kShortMs << 500000 << QStringLiteral("aborted current test: ");
    QTest::newRow("answers slowly") << Slow << true << kShortMs << 500000 << QStringLiteral("aborted current test: ");
}

void TestCdnEcho::siteReply()
{
    QFETCH(Site, site);
    QFETCH(bool, isDynamic);
    QFETCH(int, msec);
    QFETCH(int, code);
    QFETCH(QString, text);

    // Turns the tag into a path of its own, for example /site/trailing-newline, so that a mode set
    // for one row cannot affect another.
    const QString path = QStringLiteral("/site/%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), '-');
    const QString url = siteUrl(site, path, isDynamic);
    // The echo server keeps the requests of earlier rows; the ones from this index on belong to
    // this row.
    const int echoRequestsBefore = m_echo->requests().size();
    CheckClouddiskItem item(isDynamic, QStringLiteral("SV01/"), url);
    // The spies are attached before start() because an item can report an error from within that
    // call, as refusesOtherSchemes() shows.
    QSignalSpy ok(&item, &CheckClouddiskItem::signalOK);
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    item.start(msec);
    // Waits 5 seconds longer than the longest item time-out, so a stuck item gets to report its
    // own error before this check gives up.
    QTRY_VERIFY_WITH_TIMEOUT(ok.count() + error.count() > 0, kLongMs + 5000);

    if (code == 0) {
        QCOMPARE(error.count(), 0);
        QCOMPARE(ok.count(), 1);
        QCOMPARE(ok.at(0).at(0).toString(), QStringLiteral("SV01")); // no placeholder: the name less its "/"
        const QList<EchoServer::Request> requests = m_echo->requests().mid(echoRequestsBefore);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).path, path + (isDynamic ? "/siteTest.php" : "/siteTest.html"));
        // The item sends the alphabet in an order not known here, so the test checks the letters
        // and not their sequence.
        QVERIFY2(isPermutationOfAlphabet(requests.at(0).echo), qPrintable(requests.at(0).echo));
        return;
    }
    QCOMPARE(ok.count(), 0);
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), code);
    // The getters must agree with what the signal carried.
    QCOMPARE(item.errorCode(), code);
    const QString reported = error.at(0).at(1).toString();
    QCOMPARE(item.errorString(), reported);
    // The time-out text ends with the URL given to the constructor, without the appended file
    // name.
    if (code == 500000)
        QCOMPARE(reported, text + url);
    else if (!text.isEmpty())
        QCOMPARE(reported, text);
    else
        QVERIFY(!reported.isEmpty()); // the downloader's text
}

void TestCdnEcho::passedSiteReportsOnce()
{
    CheckClouddiskItem item(false, QStringLiteral("SV01"), m_echo->baseUrl() + "/once");
    QSignalSpy ok(&item, &CheckClouddiskItem::signalOK);
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    // The time-out has to be shorter than the 2000 ms wait below, or a timer left running would
    // not be noticed.
    item.start(1500);
    // QSignalSpy::wait() only sees signals emitted after it is called, so the count is looked at
    // first. The same pattern is used in the tests below.
    QVERIFY(ok.count() > 0 || ok.wait(10000));
    // Well past the time-out: the timer was stopped with the reply.
    QTest::qWait(2000);
    QCOMPARE(ok.count(), 1);
    QCOMPARE(error.count(), 0);
}

void TestCdnEcho::loggedBodyIsCut()
{
    // Of these 164 bytes the log may show the 64 letters a and no Z, together with the full
    // length, 164.
    const QByteArray body = QByteArray(64, 'a') + QByteArray(100, 'Z');
    m_local->setRoute("GET", "/long/siteTest.html", LocalHttpServer::Reply::text(body));
    CheckClouddiskItem item(false, QStringLiteral("SV01"), m_local->url("/long"));
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    CapturedLog::clear();
    item.start(kLongMs);
    QVERIFY(error.count() > 0 || error.wait(kLongMs));
    // The body is not the text that was sent, so the test of the site fails with the mismatch
    // code.
    QCOMPARE(error.at(0).at(0).toInt(), 700000);

    // The "OK" in this line concerns the download, which succeeded; the comparison that fails is a
    // separate matter.
    const QList<CapturedLine> lines =
        CapturedLog::from(QStringLiteral("plugins/agency/CoreEngine/checkclouddisk"), QStringLiteral("<-- OK:"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).message.contains(QString(64, 'a')), qPrintable(lines.at(0).message));
    QVERIFY2(!lines.at(0).message.contains(QLatin1Char('Z')), qPrintable(lines.at(0).message));
    QVERIFY(lines.at(0).message.contains(QString::number(body.size())));
}

void TestCdnEcho::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("absolute path") << QStringLiteral("/etc") << QStringLiteral("SV01");
    QTest::newRow("file url") << QStringLiteral("file:///etc") << QStringLiteral("SV01");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:21/pub") << QStringLiteral("SV01");
    QTest::newRow("empty") << QString() << QStringLiteral("SV01");
    // With a placeholder name and a host that is no address, this row would need a look-up. The
    // scheme has to be refused before that.
    QTest::newRow("file url, placeholder") << QStringLiteral("file://cdn.test/etc") << QStringLiteral("SV0000");
}

void TestCdnEcho::refusesOtherSchemes()
{
    QFETCH(QString, url);
    QFETCH(QString, name);

    CheckClouddiskItem item(false, name, url);
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    CapturedLog::clear();
    item.start(kLongMs);
    // At once, without a look-up or a request.
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), 800000);
    // The URL is repeated as given; for the "empty" row the text ends after the colon and the
    // space.
    QCOMPARE(error.at(0).at(1).toString(), QStringLiteral("unsupported url scheme: ") + url);
    QVERIFY(FakeHostLookup::names().isEmpty());
    // The item logs this marker when it sends its echo request, so its absence shows that no
    // request was begun.
    QVERIFY(CapturedLog::containing(QStringLiteral("--> test:")).isEmpty());
}

void TestCdnEcho::placeholderFromIpHost_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("completed");

    // After the single letter C or c the whole address replaces 0000. Other names get four digits
    // instead.
    QTest::newRow("C takes the address") << QStringLiteral("C0000") << QStringLiteral("C127.0.0.1");
    QTest::newRow("c takes the address") << QStringLiteral("c0000") << QStringLiteral("c127.0.0.1");
    QTest::newRow("first and last parts") << QStringLiteral("NB0000") << QStringLiteral("NB1271");
    // The slash is removed before the name is checked for its 0000 ending.
    QTest::newRow("trailing slash") << QStringLiteral("SV0000/") << QStringLiteral("SV1271");
    // This name ends in 00o0, with a letter o, so it is reported unchanged.
    QTest::newRow("lower-case suffix is no placeholder") << QStringLiteral("SV00o0") << QStringLiteral("SV00o0");
}

void TestCdnEcho::placeholderFromIpHost()
{
    QFETCH(QString, name);
    QFETCH(QString, completed);

    CheckClouddiskItem item(false, name, m_echo->baseUrl() + "/ip");
    QSignalSpy ok(&item, &CheckClouddiskItem::signalOK);
    item.start(kLongMs);
    QVERIFY(ok.count() > 0 || ok.wait(kLongMs));
    QCOMPARE(ok.at(0).at(0).toString(), completed);
    QVERIFY(FakeHostLookup::names().isEmpty()); // an IPv4 host needs no look-up
}

void TestCdnEcho::placeholderFromAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("completed"); // empty: fails

    QTest::newRow("C0000") << QStringLiteral("C0000") << QStringLiteral("10.1.2.3") << QStringLiteral("C10.1.2.3");
    QTest::newRow("c0000") << QStringLiteral("c0000") << QStringLiteral("10.1.2.3") << QStringLiteral("c10.1.2.3");
    QTest::newRow("NB0000") << QStringLiteral("NB0000") << QStringLiteral("198.51.100.56") << QStringLiteral("NB1986");
    QTest::newRow("SV0000") << QStringLiteral("SV0000") << QStringLiteral("203.0.113.45") << QStringLiteral("SV2035");
    // The first part is padded to three digits: 10 becomes 010, and with the final 3 the name ends
    // in 0103.
    QTest::newRow("short first part") << QStringLiteral("N0000") << QStringLiteral("10.1.2.3")
                                      << QStringLiteral("N0103");
    // The digits are taken only from an address of exactly four parts; fewer or more end the test
    // with an error.
    QTest::newRow("three parts") << QStringLiteral("NB0000") << QStringLiteral("10.1.2") << QString();
    QTest::newRow("five parts") << QStringLiteral("NB0000") << QStringLiteral("10.1.2.3.4") << QString();
    // A C name takes the address as it stands, so its parts are not counted.
    QTest::newRow("C with three parts") << QStringLiteral("C0000") << QStringLiteral("10.1.2")
                                        << QStringLiteral("C10.1.2");
}

void TestCdnEcho::placeholderFromAddress()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, completed);

    CheckClouddiskItem item(true, name, m_echo->baseUrl() + "/address");
    QSignalSpy ok(&item, &CheckClouddiskItem::signalOK);
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    // Calls the slot by name in place of a look-up, without start(). Item and caller share a
    // thread, so the slot runs before this line returns and a refused address can be checked at
    // once.
    QVERIFY(QMetaObject::invokeMethod(&item, "onResolved", Q_ARG(QString, address)));
    if (completed.isEmpty()) {
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toInt(), 400000);
        QCOMPARE(error.at(0).at(1).toString(), QStringLiteral("ip is not 4 parts") + address);
        return;
    }
    // An accepted address leads on to the echo request, so the success arrives later through the
    // event loop.
    QVERIFY(ok.count() > 0 || ok.wait(kLongMs));
    QCOMPARE(ok.at(0).at(0).toString(), completed);
    QCOMPARE(error.count(), 0);
}

void TestCdnEcho::lookUp_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("answer"); // 0 error, 1 no address, 2 IPv6 first, 3 never
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("error") << QStringLiteral("cdn.test") << 0 << 100000
                           << QStringLiteral("Lookup failed: Host not found");
    QTest::newRow("no address") << QStringLiteral("cdn.test") << 1 << 200000
                                << QStringLiteral("cannot resolve this host: cdn.test");
    // The first address decides: the IPv4 address that follows it in the list does not save the
    // test.
    QTest::newRow("IPv6 first") << QStringLiteral("cdn.test") << 2 << 300000
                                << QStringLiteral("ip protocol is not ipv4: 2001:db8::1");
    // A look-up that runs out of time has its own code, 600000, distinct from the 500000 of an
    // echo request that does.
    QTest::newRow("never") << QStringLiteral("cdn.test") << 3 << 600000
                           << QStringLiteral("host lookup timeout: http://cdn.test/x");
    // Only a whole dotted host is an address.
    QTest::newRow("dotted quad inside a name") << QStringLiteral("1.2.3.4.cdn.test") << 0 << 100000
                                               << QStringLiteral("Lookup failed: Host not found");
}

void TestCdnEcho::lookUp()
{
    QFETCH(QString, host);
    QFETCH(int, answer);
    QFETCH(int, code);
    QFETCH(QString, text);

    // FakeHostLookup decides on its answer at the moment of the look-up, so it has to be set up
    // before start().
    switch (answer) {
    case 0: FakeHostLookup::answerWithError(QStringLiteral("Host not found")); break;
    // An empty list without an error: the look-up succeeds but brings no address.
    case 1: FakeHostLookup::answerWith({}); break;
    case 2:
        FakeHostLookup::answerWith({QHostAddress(QStringLiteral("2001:db8::1")), QHostAddress(QStringLiteral("10.1.2.3"))});
        break;
    default: FakeHostLookup::neverAnswer(); break;
    }
    // The item looks a host up when the name has a placeholder and the host is not an address.
    // Both hold here.
    CheckClouddiskItem item(false, QStringLiteral("SV0000"), QStringLiteral("http://%1/x").arg(host));
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    item.start(answer == 3 ? kShortMs : kLongMs);
    QCOMPARE(error.count(), 0); // the answer comes later, queued
    // The look-up gets the bare host, without the scheme or the path, and is made once.
    QCOMPARE(FakeHostLookup::names(), QStringList{host});
    QVERIFY(error.count() > 0 || error.wait(kLongMs));
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), code);
    QCOMPARE(error.at(0).at(1).toString(), text);
    // A look-up that timed out must be cancelled with the id it was given; one that was answered
    // must not be.
    QCOMPARE(FakeHostLookup::aborted(), answer == 3 ? QList<int>{FakeHostLookup::lastId()} : QList<int>{});
    // A failed look-up ends the test before any echo request is sent.
    QVERIFY(CapturedLog::containing(QStringLiteral("--> test: http://") + host).isEmpty());
}

void TestCdnEcho::lookedUpAddressFillsName()
{
    // The echo request then goes to the name, which the loopback-only web
    // proxy refuses without resolving it.
    FakeHostLookup::answerWith({QHostAddress(QStringLiteral("198.51.100.56"))});
    CheckClouddiskItem item(false, QStringLiteral("NB0000"), QStringLiteral("http://cdn.test"));
    QSignalSpy ok(&item, &CheckClouddiskItem::signalOK);
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    item.start(kLongMs);
    QVERIFY(error.count() > 0 || error.wait(kLongMs));
    // The name is completed as soon as the address is known and keeps that form although the echo
    // request then fails.
    QCOMPARE(item.serverName(), QStringLiteral("NB1986"));
    QCOMPARE(ok.count(), 0);
}

void TestCdnEcho::sslCodes()
{
    // The real request never gets a reply, so the errors seen here come from the slots called
    // below.
    m_local->setRoute("GET", "/ssl/siteTest.html", LocalHttpServer::Reply::hanging());
    CheckClouddiskItem item(false, QStringLiteral("SV01"), m_local->url("/ssl"));
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    item.start(1500);
    // The extra parentheses keep the comma in the list from being read by the macro as a separator
    // between arguments.
    QVERIFY(QMetaObject::invokeMethod(&item, "saveSslErrors", Q_ARG(QList<int>, (QList<int>{10, -1}))));
    // The codes must be saved before this error arrives: it then emits one error per saved code
    // instead of a single one.
    QVERIFY(QMetaObject::invokeMethod(&item, "onFileDownloaderError", Q_ARG(int, 6),
                                      Q_ARG(QString, QStringLiteral("SSL handshake failed"))));
    QCOMPARE(error.count(), 2);
    // A code is added to 600, so 10 gives 610; the code -1 is reported as 699.
    QCOMPARE(error.at(0).at(0).toInt(), 610);
    QCOMPARE(error.at(1).at(0).toInt(), 699);
    QCOMPARE(error.at(1).at(1).toString(), QStringLiteral("SSL handshake failed"));
    // After several errors the item keeps the last one.
    QCOMPARE(item.errorCode(), 699);
    QTest::qWait(2000); // past the time-out: stopped
    QCOMPARE(error.count(), 2);
}

void TestCdnEcho::sslWithoutCodesWaitsForTimeout()
{
    m_local->setRoute("GET", "/ssl0/siteTest.html", LocalHttpServer::Reply::hanging());
    const QString url = m_local->url("/ssl0");
    CheckClouddiskItem item(false, QStringLiteral("SV01"), url);
    QSignalSpy error(&item, &CheckClouddiskItem::signalError);
    item.start(kShortMs);
    QVERIFY(QMetaObject::invokeMethod(&item, "saveSslErrors", Q_ARG(QList<int>, QList<int>())));
    // With no saved codes this error emits nothing and leaves the timer running, so the test ends
    // as an ordinary time-out.
    QVERIFY(QMetaObject::invokeMethod(&item, "onFileDownloaderError", Q_ARG(int, 6),
                                      Q_ARG(QString, QStringLiteral("SSL handshake failed"))));
    QCOMPARE(error.count(), 0);
    // The count was 0 just above and no events have run since, so a plain wait() cannot miss the
    // signal.
    QVERIFY(error.wait(kLongMs));
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), 500000);
    QCOMPARE(error.at(0).at(1).toString(), QStringLiteral("aborted current test: ") + url);
}

// A node passes only if both of its sites do. On failure it reports the URL and the code of one
// site, which failedIsStatic selects.
void TestCdnEcho::nodeDecision_data()
{
    QTest::addColumn<Site>("staticSite");
    QTest::addColumn<Site>("dynamicSite");
    QTest::addColumn<bool>("staticLookupHangs");
    QTest::addColumn<int>("msec");
    QTest::addColumn<bool>("failedIsStatic"); // of a failing node
    QTest::addColumn<int>("code");            // 0: passes

    QTest::newRow("both pass") << Echoes << Echoes << false << kLongMs << false << 0;
    // 20300 is the 404 code from siteReply_data(), 203 times 100.
    QTest::newRow("dynamic fails") << Echoes << NotFound << false << kLongMs << false << 20300;
    QTest::newRow("static fails") << EchoesUpper << Echoes << false << kLongMs << true << 700000;
    // Two failing sites still give one error, and it is the static site's.
    QTest::newRow("both fail") << NotFound << EchoesNewline << false << kLongMs << true << 20300;
    // init() has left the look-ups unanswered, so the static name never resolves. The 1500 ms give
    // the dynamic site time to pass first. The staticSite column is not used in this row.
    QTest::newRow("static look-up times out, dynamic passed")
        << Echoes << Echoes << true << 1500 << true << 600000;
}

void TestCdnEcho::nodeDecision()
{
    QFETCH(Site, staticSite);
    QFETCH(Site, dynamicSite);
    QFETCH(bool, staticLookupHangs);
    QFETCH(int, msec);
    QFETCH(bool, failedIsStatic);
    QFETCH(int, code);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-');
    CdnNode node;
    node.staticName = QStringLiteral("S0000");
    // siteUrl() is called with the same isDynamic value that the site gets in the node, so its
    // mode or route lands on the file that is requested.
    node.staticUrl = staticLookupHangs ? QStringLiteral("http://static.cdn.test")
                                       : siteUrl(staticSite, "/node/" + tag + "/s", false);
    node.dynamicName = QStringLiteral("C0000");
    node.dynamicUrl = siteUrl(dynamicSite, "/node/" + tag + "/d", true);
    // Taken before start(), so that exactly this node's requests are counted.
    const int echoRequestsBefore = m_echo->requests().size();

    CheckClouddisk test;
    QSignalSpy ok(&test, &CheckClouddisk::ok);
    QSignalSpy error(&test, &CheckClouddisk::error);
    test.start(node, msec);
    QTRY_VERIFY_WITH_TIMEOUT(ok.count() + error.count() > 0, kLongMs);

    if (code == 0) {
        QCOMPARE(error.count(), 0);
        CdnNode expected = node;
        expected.staticName = QStringLiteral("S1271");
        expected.dynamicName = QStringLiteral("C127.0.0.1");
        QCOMPARE(qvariant_cast<CdnNode>(ok.at(0).at(0)), expected);
        QCOMPARE(test.node(), expected);
        const QList<EchoServer::Request> requests = m_echo->requests().mid(echoRequestsBefore);
        // One request for each site. Their texts differ, so the reply to one could not pass as the
        // reply to the other.
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.at(0).echo != requests.at(1).echo);
        return;
    }
    QCOMPARE(ok.count(), 0);
    QCOMPARE(error.count(), 1);
    // The first argument is the failed site's URL as it stood in the node, which tells the
    // receiver which half failed.
    QCOMPARE(error.at(0).at(0).toString(), failedIsStatic ? node.staticUrl : node.dynamicUrl);
    QCOMPARE(error.at(0).at(1).toInt(), code);
    if (staticLookupHangs)
        QCOMPARE(error.at(0).at(2).toString(), QStringLiteral("host lookup timeout: http://static.cdn.test"));
}

void TestCdnEcho::nodeReportsEachSslFailure()
{
    // The static site never answers, so the node stays undecided until the slots are called below.
    m_local->setRoute("GET", "/nodessl/siteTest.html", LocalHttpServer::Reply::hanging());
    // Neither name ends in 0000, so they stay as they are and can identify the items further down.
    CdnNode node{QStringLiteral("S1"), m_local->url("/nodessl"), QStringLiteral("D1"), m_echo->baseUrl() + "/nodessl"};
    CheckClouddisk test;
    QSignalSpy error(&test, &CheckClouddisk::error);
    test.start(node, kLongMs);
    // start() creates the two items at once as children of the node test, which is how they can be
    // reached here.
    const QList<CheckClouddiskItem*> items = test.findChildren<CheckClouddiskItem*>();
    QCOMPARE(items.size(), 2);
    // The items are told apart by name, so the test does not depend on the order in which they
    // were created.
    const bool firstIsStatic = items.at(0)->serverName() == QLatin1String("S1");
    CheckClouddiskItem* staticItem = firstIsStatic ? items.at(0) : items.at(1);
    CheckClouddiskItem* dynamicItem = firstIsStatic ? items.at(1) : items.at(0);
    // Attached after start() but in time: the reply needs the event loop, which has not run since.
    QSignalSpy dynamicOk(dynamicItem, &CheckClouddiskItem::signalOK);
    QVERIFY(dynamicOk.count() > 0 || dynamicOk.wait(kLongMs));
    // One site passing reports no error; the other is still pending.
    QCOMPARE(error.count(), 0);
    QVERIFY(QMetaObject::invokeMethod(staticItem, "saveSslErrors", Q_ARG(QList<int>, (QList<int>{10, -1}))));
    QVERIFY(QMetaObject::invokeMethod(staticItem, "onFileDownloaderError", Q_ARG(int, 6),
                                      Q_ARG(QString, QStringLiteral("SSL handshake failed"))));
    // Each saved code is passed on as an error of the node, so a receiver must be ready for more
    // than one error from a single test.
    QCOMPARE(error.count(), 2);
    QCOMPARE(error.at(0).at(0).toString(), node.staticUrl);
    QCOMPARE(error.at(0).at(1).toInt(), 610);
    QCOMPARE(error.at(1).at(1).toInt(), 699);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestCdnEcho)
#include "tst_cdn_echo.moc"
