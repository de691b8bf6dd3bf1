/*
 * Checks which requests carry the headers that identify the user and the app, and how redirects
 * are followed. Two local servers on different ports serve as two origins, and API addresses lead
 * to the first. signIn() installs providers for the identity and fetches a token; a test then
 * sends a request and reads from the servers what arrived. Parameters and token are global state,
 * so cleanup() resets them along with the routes and requests.
 */
#include <QNetworkReply>
#include <QtTest>

#include "HttpRedirectPolicy.h"
#include "LocalHttpServer.h"
#include "WebProxyTestSupport.h"
#include "ZolNetworkConfig.h"
#include "ZolNetworkUtil.h"

using ResultPtr = std::shared_ptr<ZolNetworkResult>;

namespace {

// Written in lower case, as the tests look them up. The tests count against this list, so a new
// identity header belongs here as well as in signIn().
const QList<QByteArray> kIdentityHeaders{"x-zol-app-secret", "x-zol-uid", "x-zol-token", "x-zol-device",
                                         "x-zol-lane"};

// The values signIn() hands out; a test may change one before signing in. The user id is not among
// them, as signIn() fixes it at 42.
struct Identity
{
    QString secret = QStringLiteral("app-secret-4711");
    QString token = QStringLiteral("tok-93f1c2");
    QString device = QStringLiteral("device-0815");
    QString lane = QStringLiteral("lane-7");
};

// The location goes out as given, so a path alone makes a relative redirect and a full URL an
// absolute one.
LocalHttpServer::Reply redirectTo(const QString& location, int status = 302)
{
    return LocalHttpServer::Reply::text(QByteArray(), status).withHeader("Location", location.toUtf8());
}

// Gives the names of the headers present, whatever their values; a header sent empty counts too.
QStringList identityHeadersOf(const LocalHttpServer::Request& request)
{
    QStringList present;
    for (const QByteArray& name : kIdentityHeaders) {
        if (request.hasHeader(name))
            present << QString::fromLatin1(name);
    }
    return present;
}

} // namespace

class TestWebProxyIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void identityHeadersStayOnTheirOrigin_data();
    void identityHeadersStayOnTheirOrigin();
    void redirectKeepsOrChangesTheMethod_data();
    void redirectKeepsOrChangesTheMethod();
    void redirectLoopEndsWithAnError();
    void refusedRedirectTargets_data();
    void refusedRedirectTargets();
    void redirectToANonHttpAddressFails();

    void controlCharactersKeepAHeaderOut_data();
    void controlCharactersKeepAHeaderOut();

private:
    // Installs the providers and fetches the token from the API server.
    bool signIn(const Identity& identity);

    std::unique_ptr<LocalHttpServer> m_api;
    std::unique_ptr<LocalHttpServer> m_other;
};

void TestWebProxyIdentity::initTestCase()
{
    // Installed before anything else so that the log of all later requests is caught; the header
    // tests search it.
    CapturedLog::install();
    m_api = std::make_unique<LocalHttpServer>();
    m_other = std::make_unique<LocalHttpServer>();
    pointApiAt(*m_api);
}

void TestWebProxyIdentity::cleanup()
{
    for (LocalHttpServer* server : {m_api.get(), m_other.get()}) {
        server->clearRoutes();
        server->clearRequests();
    }
    // Default parameters remove the providers, and the token is cleared separately. Without both,
    // a test that does not sign in would still send the previous identity.
    ZolNetworkParameters none;
    ZolNetworkConfig::setParameters(&none);
    ZolNetworkConfig::clearToken();
}

bool TestWebProxyIdentity::signIn(const Identity& identity)
{
    // Starts from the current parameters, so that what is not set here keeps its value.
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    // Each lambda holds its own copy of the value, because the providers stay installed after the
    // caller's Identity is gone.
    parameters.appSecretProvider = [secret = identity.secret] { return secret; };
    parameters.loginStateProvider = [] { return true; };
    parameters.uidProvider = [] { return quint64(42); };
    parameters.deviceIdProvider = [device = identity.device] { return device; };
    // The lane has no provider of its own: it is read from the web data, under
    // features.ClientLaneName.
    const QString webData = QJsonDocument(QJsonObject{{"features", QJsonObject{{"ClientLaneName", identity.lane}}}})
                                .toJson(QJsonDocument::Compact);
    parameters.webDataProvider = [webData] { return webData; };
    ZolNetworkConfig::setParameters(&parameters);

    m_api->setRoute("POST", ZolNetworkConfig::tokenPath(),
                    LocalHttpServer::Reply::api(1, QString(), {{"token", identity.token}}));
    ResultSink sink;
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    QString received;
    ZolNetworkConfig::requestToken(m_api->baseUrl() + "/", true).then(&sink, [&](QString value) {
        received = value;
        emit sink.arrived();
    });
    // The answer may already have come, and wait() only reacts to a further signal, so the count
    // is looked at first.
    if (arrived.count() == 0 && !arrived.wait(20000))
        return false;
    // Drops the token request, so that the tests see only their own requests.
    m_api->clearRequests();
    // The token is compared as received, even when it holds characters unfit for a header; those
    // are dealt with when a request is built.
    return received == identity.token;
}

void TestWebProxyIdentity::identityHeadersStayOnTheirOrigin_data()
{
    QTest::addColumn<QStringList>("hops"); // "api:" or "other:" and a path
    QTest::addColumn<bool>("kept");        // on the last hop

    QTest::newRow("same origin, relative") << QStringList{"api:/next"} << true;
    QTest::newRow("same origin, twice") << QStringList{"api:/hop", "api:/next"} << true;
    QTest::newRow("other port") << QStringList{"other:/next"} << false;
    // The same server and port under another host name. It counts as another origin, although the
    // request reaches m_api again.
    QTest::newRow("other host, same port") << QStringList{"localhost:/next"} << false;
    // Once dropped, the identity does not return, even when the chain comes back to where it
    // started.
    QTest::newRow("away and back") << QStringList{"other:/hop", "api:/next"} << false;
}

void TestWebProxyIdentity::identityHeadersStayOnTheirOrigin()
{
    QFETCH(QStringList, hops);
    QFETCH(bool, kept);
    const Identity identity;
    QVERIFY(signIn(identity));

    // Each hop answers with a redirect to the next one; the last answers.
    auto urlOf = [this](const QString& hop) {
        const QString where = hop.section(':', 0, 0);
        const QString path = hop.section(':', 1);
        if (where == "other")
            return m_other->url(path);
        if (where == "localhost")
            return QStringLiteral("http://localhost:%1%2").arg(m_api->port()).arg(path);
        return m_api->url(path);
    };
    auto serverOf = [this](const QString& hop) { return hop.startsWith("other:") ? m_other.get() : m_api.get(); };
    // Builds the chain from front to back. For "away and back", /start on m_api sends a 307 to
    // /hop on m_other, that sends one to /next on m_api, and /next gives the answer.
    QString from = QStringLiteral("api:/start");
    for (const QString& hop : hops) {
        // A relative location keeps the host name, so "localhost:" needs the absolute form
        // although the same server answers.
        const bool sameServer = serverOf(from) == serverOf(hop) && !hop.startsWith("localhost:");
        // 307 keeps the method, which is why every route of the chain is set for POST.
        serverOf(from)->setRoute("POST", from.section(':', 1),
                                 redirectTo(sameServer ? hop.section(':', 1) : urlOf(hop), 307));
        from = hop;
    }
    serverOf(from)->setRoute("POST", from.section(':', 1), LocalHttpServer::Reply::api(1));

    ResultSink sink;
    const ResultPtr result = runAndWait(ZolNetworkUtil::instance().post(ZolNetworkUtil::buildApiUrl("/start")), sink);
    QVERIFY(result);
    QVERIFY(result->isSuccess());

    // value(0) gives an empty request if none arrived, so the comparisons below fail instead of
    // reading past the end.
    const LocalHttpServer::Request first = m_api->requestsTo("/start").value(0);
    QCOMPARE(first.header("x-zol-app-secret"), identity.secret.toUtf8());
    QCOMPARE(first.header("x-zol-uid"), QByteArray("42"));
    QCOMPARE(first.header("x-zol-token"), identity.token.toUtf8());
    QCOMPARE(first.header("x-zol-device"), identity.device.toUtf8());
    QCOMPARE(first.header("x-zol-lane"), identity.lane.toUtf8());

    const QList<LocalHttpServer::Request> last = serverOf(from)->requestsTo(from.section(':', 1));
    QCOMPARE(last.size(), 1);
    // All or nothing: five headers or none, so a single one left behind fails the row.
    QCOMPARE(identityHeadersOf(last.first()).size(), kept ? kIdentityHeaders.size() : 0);
    // Once another origin was reached, nothing of the identity went there.
    for (const LocalHttpServer::Request& request : m_other->requests())
        QCOMPARE(identityHeadersOf(request), QStringList());
    // The user agent is no part of the identity and goes to every origin.
    QVERIFY(last.first().header("user-agent").startsWith("ZolCoreEngine/"));
}

void TestWebProxyIdentity::redirectKeepsOrChangesTheMethod_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("method");

    QTest::newRow("301") << 301 << QByteArray("GET");
    QTest::newRow("302") << 302 << QByteArray("GET");
    QTest::newRow("303") << 303 << QByteArray("GET");
    QTest::newRow("307") << 307 << QByteArray("POST");
    QTest::newRow("308") << 308 << QByteArray("POST");
}

void TestWebProxyIdentity::redirectKeepsOrChangesTheMethod()
{
    QFETCH(int, status);
    QFETCH(QByteArray, method);
    m_api->setRoute("POST", "/start", redirectTo("/next", status));
    // Set only for the method expected, so a request with the other one finds no route.
    m_api->setRoute(method, "/next", LocalHttpServer::Reply::api(1));

    ResultSink sink;
    const ResultPtr result = runAndWait(
        ZolNetworkUtil::instance().post(ZolNetworkUtil::buildApiUrl("/start"), ZolNetworkUtil::RequestParams({{"a", 1}})),
        sink);
    QVERIFY(result);
    QVERIFY(result->isSuccess());
    const LocalHttpServer::Request next = m_api->requestsTo("/next").value(0);
    QCOMPARE(next.method, method);
    // The parameters travel in the body, which is sent again only with POST. After a change to GET
    // there is no "a", and toInt() gives 0; the content type must go with the body.
    QCOMPARE(next.json().value("a").toInt(), method == "POST" ? 1 : 0);
    QCOMPARE(next.hasHeader("content-type"), method == "POST");
}

void TestWebProxyIdentity::redirectLoopEndsWithAnError()
{
    // The two addresses send the client back and forth without end, so only the limit on redirects
    // can stop it.
    m_api->setRoute("GET", "/ping", redirectTo(m_other->url("/pong")));
    m_other->setRoute("GET", "/pong", redirectTo(m_api->url("/ping")));

    ResultSink sink;
    const ResultPtr result = runAndWait(ZolNetworkUtil::instance().get(m_api->url("/ping")), sink);
    QVERIFY(result);
    QVERIFY(!result->networkSuccess());
    QCOMPARE(result->qtNetworkError(), int(QNetworkReply::TooManyRedirectsError));
    // The first request is not a redirect, hence the one on top. Requests to both servers are
    // added up, since the limit covers the whole chain and not one host.
    QCOMPARE(m_api->requestCount() + m_other->requestCount(), HttpRedirectPolicy::maximumRedirects + 1);
}

void TestWebProxyIdentity::refusedRedirectTargets_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("refused");

    QTest::newRow("https to http") << "https://127.0.0.1/a" << "http://127.0.0.1/b" << true;
    // QUrl turns the scheme into lower case, so the spelling must not matter.
    QTest::newRow("https to HTTP, other case") << "HTTPS://127.0.0.1/a" << "HTTP://127.0.0.1/b" << true;
    QTest::newRow("https to https") << "https://127.0.0.1/a" << "https://localhost:8443/b" << false;
    // Going from http up to https is allowed; only the way down is refused.
    QTest::newRow("http to https") << "http://127.0.0.1/a" << "https://127.0.0.1/b" << false;
    QTest::newRow("http to http") << "http://127.0.0.1/a" << "http://127.0.0.1:81/b" << false;
    QTest::newRow("to a local file") << "http://127.0.0.1/a" << "file:///etc/passwd" << true;
    QTest::newRow("to ftp") << "http://127.0.0.1/a" << "ftp://127.0.0.1/b" << true;
}

void TestWebProxyIdentity::refusedRedirectTargets()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, refused);
    // refusal() returns the reason as text, and an empty one means that the redirect may be
    // followed. No request is sent here.
    QCOMPARE(!HttpRedirectPolicy::refusal(QUrl(from), QUrl(to)).isEmpty(), refused);
}

void TestWebProxyIdentity::redirectToANonHttpAddressFails()
{
    m_api->setRoute("GET", "/start", redirectTo("file:///etc/hostname"));
    ResultSink sink;
    const ResultPtr result = runAndWait(ZolNetworkUtil::instance().get(m_api->url("/start")), sink);
    QVERIFY(result);
    // The refusal reaches the caller as a network error, and nothing of the local file shows up as
    // data.
    QCOMPARE(result->qtNetworkError(), int(QNetworkReply::InsecureRedirectError));
    QVERIFY(result->getBytesData().isEmpty());
}

void TestWebProxyIdentity::controlCharactersKeepAHeaderOut_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("header");

    // Sent as it is, the line break would end the header and make the rest a header of its own.
    const QString injected = QStringLiteral("x\r\nX-Injected: 1");
    QTest::newRow("lane, CR LF") << "lane" << injected << QByteArray("x-zol-lane");
    QTest::newRow("lane, LF") << "lane" << QStringLiteral("x\nX-Injected: 1") << QByteArray("x-zol-lane");
    QTest::newRow("lane, tab") << "lane" << QStringLiteral("x\ty") << QByteArray("x-zol-lane");
    QTest::newRow("token, CR LF") << "token" << injected << QByteArray("x-zol-token");
    QTest::newRow("device, CR") << "device" << QStringLiteral("x\rX-Injected: 1") << QByteArray("x-zol-device");
    QTest::newRow("device, DEL") << "device" << QStringLiteral("x\x7fy") << QByteArray("x-zol-device");
    // The length is given because a C string would end at the NUL, leaving just "x".
    QTest::newRow("secret, NUL") << "secret" << QString::fromLatin1("x\0y", 3) << QByteArray("x-zol-app-secret");
    // Values of any length come from outside; one of many kilobytes would make
    // the server refuse every request.
    QTest::newRow("lane, 64 KiB") << "lane" << QString(64 * 1024, QLatin1Char('l')) << QByteArray("x-zol-lane");
    QTest::newRow("token, just too long") << "token" << QString(4097, QLatin1Char('t')) << QByteArray("x-zol-token");
}

void TestWebProxyIdentity::controlCharactersKeepAHeaderOut()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QByteArray, header);
    // The conditional below yields the chosen member itself, so the assignment changes exactly one
    // value and the other headers stay valid.
    Identity identity;
    (field == "lane" ? identity.lane : field == "token" ? identity.token
                                     : field == "device" ? identity.device
                                                         : identity.secret) = value;
    // Signing in succeeds even with the bad value; it is kept out later, when the request is put
    // together.
    QVERIFY(signIn(identity));
    m_api->setRoute("POST", "/api/any", LocalHttpServer::Reply::api(1));

    ResultSink sink;
    const ResultPtr result = runAndWait(ZolNetworkUtil::instance().post(ZolNetworkUtil::buildApiUrl("/api/any")), sink);
    QVERIFY(result);
    // A bad value costs only its own header: the request is still sent and answered.
    QVERIFY(result->isSuccess());
    const LocalHttpServer::Request request = m_api->requestsTo("/api/any").value(0);
    QVERIFY(!request.hasHeader(header));
    QVERIFY(!request.hasHeader("x-injected"));
    QCOMPARE(identityHeadersOf(request).size(), kIdentityHeaders.size() - 1); // the others still go
    const QString log = CapturedLog::text();
    // The log names the header left out; the spelling may differ in case from the list above.
    QVERIFY(log.contains(QStringLiteral("WebProxy header left out: ") + QString::fromLatin1(header),
                         Qt::CaseInsensitive));
    // The value itself must not be logged: it may be a secret, and its line breaks could forge log
    // lines.
    QVERIFY(!log.contains(value));
    QVERIFY(!log.contains(QStringLiteral("X-Injected")));
}

QTEST_GUILESS_MAIN(TestWebProxyIdentity)
#include "tst_webproxy_identity.moc"
