/*
 * Drives the network task API end to end against a local HTTP server that the test starts itself,
 * checking both what reaches the server and what the result object reports. A test registers a
 * route, builds a task through ZolNetworkUtil, runs it and then reads the result and the recorded
 * requests. Plain cases go through runAndWait with a ResultSink; those about threads, lifetime and
 * callbacks call run(), then() and the signal directly. The server, the global network parameters,
 * the token and the captured log are shared by the tests, so cleanup() resets all of these but the
 * log.
 */
#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

#include <atomic>

#include "LocalHttpServer.h"
#include "WebProxyTestSupport.h"
#include "ZolNetworkConfig.h"
#include "ZolNetworkRequestUtil.h"
#include "ZolNetworkUtil.h"
#include "LocalPorts.h"

using ResultPtr = std::shared_ptr<ZolNetworkResult>;

// Qt Test calls the slots in declaration order. A slot ending in _data supplies the rows for the
// slot of the same name, and cleanup() runs after every row, so a route set for one row is gone in
// the next.
class TestWebProxyTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void getSendsParametersInTheQuery();
    void jsonPostSendsAJsonObject();
    void formPostEncodesTheFields();
    void readsTheApiReply_data();
    void readsTheApiReply();
    void timeOutGivesError5();
    void errorStatusIsNoNetworkSuccess_data();
    void errorStatusIsNoNetworkSuccess();
    void refusedConnection();
    void laterAnswersForOneAddressAreLive();
    void refusesHostsOutsideLoopback_data();
    void refusesHostsOutsideLoopback();
    void replyTooLargeForMemoryFails();

    void resultIsNeverDeliveredInsideRun();
    void resultArrivesOnTheContextThread();
    void callbackRunsOnTheGuardThread();
    void droppedTaskStillCompletes();
    void goneGuardGetsNoCallback();
    void secondRunFails();

    void identityHeadersGoOnlyToApiHosts();
    void tokenIsRequestedAndSentButNeverLogged();
    void userIdentityRequestAndParse();
    void parseWithoutResult();

private:
    // Created once in initTestCase() and kept until the test object dies, so its port, and with it
    // the API address, stays the same for the whole run.
    std::unique_ptr<LocalHttpServer> m_server;
};

void TestWebProxyTasks::initTestCase()
{
    // Comes before the server and any request, so the later checks that secrets are absent from
    // the log cover everything logged since the start.
    CapturedLog::install();
    m_server = std::make_unique<LocalHttpServer>();
    // From here on buildApiUrl() yields addresses on the local server; tests that post to
    // "api/reply" or "/api/who" depend on it.
    pointApiAt(*m_server);
}

void TestWebProxyTasks::cleanup()
{
    m_server->clearRoutes();
    m_server->clearRequests();
    // Blank parameters displace the providers a test has installed. Some of those lambdas capture
    // the test's locals by reference and must not be called once the test has returned.
    ZolNetworkParameters none;
    ZolNetworkConfig::setParameters(&none);
    // A token left by one test would otherwise count as held in the next and be sent with its API
    // requests.
    ZolNetworkConfig::clearToken();
}

void TestWebProxyTasks::getSendsParametersInTheQuery()
{
    // The address already carries "fixed=1", so the parameters have to be added to the existing
    // query, not replace it: the server must see fixed, a and n.
    m_server->setRoute("GET", "/files/config.json", LocalHttpServer::Reply::text("{\"v\":1}"));
    ResultSink sink;
    const ResultPtr result = runAndWait(
        ZolNetworkUtil::instance().get(m_server->url("/files/config.json?fixed=1"),
                                       ZolNetworkUtil::RequestParams({{"a", "x y"}, {"n", 12}})),
        sink);
    QVERIFY(result);
    QVERIFY(result->networkSuccess());
    QCOMPARE(result->qtNetworkError(), 0);
    QCOMPARE(result->httpStatus(), 200);
    QCOMPARE(result->getBytesData(), QByteArray("{\"v\":1}"));

    const LocalHttpServer::Request request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.query.queryItemValue("fixed"), QString("1"));
    // FullyDecoded turns percent escapes back into characters, so "x%20y" on the wire compares
    // equal to "x y".
    QCOMPARE(request.query.queryItemValue("a", QUrl::FullyDecoded), QString("x y"));
    QCOMPARE(request.query.queryItemValue("n"), QString("12"));
}

void TestWebProxyTasks::jsonPostSendsAJsonObject()
{
    // An errno of 1 is the API's success value, which is why isSuccess() is expected to hold
    // below.
    m_server->setRoute("POST", "/school/setting/batchGet", LocalHttpServer::Reply::api(1));
    // Above 2^53, where a double would change them. (A QJsonArray of Qt 5.15
    // already holds its numbers as doubles, so its ids stay small here.)
    const qint64 bigId = 123456789012345678LL;
    // This is 2^53 + 1, the smallest positive integer a double cannot hold. A detour through
    // double would give 9007199254740992, so the damage shows in the last digit.
    const quint64 uid = 9007199254740993ULL;
    ResultSink sink;
    const ResultPtr result = runAndWait(
        ZolNetworkUtil::instance().post(
            ZolNetworkUtil::buildApiUrl("school/setting/batchGet"),
            ZolNetworkUtil::RequestParams(
                {{"schoolUids", QJsonArray{QJsonValue(qint64(4242))}},
                 {"ids", QVariantList{bigId, uid}},
                 {"uid", uid},
                 {"name", "n"}})),
        sink);
    QVERIFY(result);
    QVERIFY(result->isSuccess());

    const LocalHttpServer::Request request = m_server->lastRequest();
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    const QJsonObject body = request.json();
    QCOMPARE(body.value("name").toString(), QString("n"));
    QCOMPARE(body.value("schoolUids").toArray(), QJsonArray{4242});
    // Compares the raw text, so that the number handling of a JSON parser can neither hide nor
    // cause a change. The expected piece is exactly 50 bytes long. It also fixes compact output
    // with "name" directly after "ids", although "uid" follows "ids" in the parameters above.
    QCOMPARE(request.body.mid(request.body.indexOf("\"ids\"")).left(50),
             QByteArray("\"ids\":[123456789012345678,9007199254740993],\"name\""));
    QVERIFY(request.body.contains("\"uid\":9007199254740993"));
}

void TestWebProxyTasks::formPostEncodesTheFields()
{
    m_server->setRoute("POST", "/v2/uploadAutoCheck", LocalHttpServer::Reply::api(1));
    const quint64 uid = 9007199254740993ULL; // not exact as a double
    // Holds the characters that have a meaning in a form body: a space, the separators & and =, a
    // plus that decodes to a space, and a percent sign. The é adds a multi-byte UTF-8 character.
    const QString text = QString::fromUtf8("a b&c=d+é%");
    ResultSink sink;
    QVERIFY(runAndWait(ZolNetworkUtil::instance().postUrlEncoded(
                           m_server->url("/v2/uploadAutoCheck"),
                           ZolNetworkUtil::RequestParams({{"UID", uid}, {"text", text}, {"flag", true}})),
                       sink));

    const LocalHttpServer::Request request = m_server->lastRequest();
    QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    const QMap<QString, QString> form = request.form();
    // An unescaped & in the text would split it and add a field named "c", making four.
    QCOMPARE(form.size(), 3);
    QCOMPARE(form.value("UID"), QString("9007199254740993"));
    QCOMPARE(form.value("text"), text);
    QCOMPARE(form.value("flag"), QString("true"));
}

// networkSuccess judges the transfer alone, while success also needs errno 1. The last row shows
// the difference: a 500 with a perfect envelope fails both, yet its errno and data stay readable.
void TestWebProxyTasks::readsTheApiReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("networkSuccess");
    QTest::addColumn<int>("errorNo");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("dataValue");

    QTest::newRow("success") << 200 << QByteArray(R"({"error_info":{"errno":1,"error":""},"data":{"v":3}})")
                             << true << true << 1 << QString() << 3;
    QTest::newRow("api error") << 200 << QByteArray(R"({"error_info":{"errno":5,"error":"denied"},"data":{}})")
                               << false << true << 5 << QString("denied") << 0;
    // The errno must be a JSON number. The string "1" reads as 0 and so is no success, though the
    // data beside it is still taken.
    QTest::newRow("errno as text") << 200 << QByteArray(R"({"error_info":{"errno":"1","error":""},"data":{"v":3}})")
                                   << false << true << 0 << QString() << 3;
    // Without error_info the data is ignored too: v is 3 in the body, but 0 is expected.
    QTest::newRow("no envelope") << 200 << QByteArray(R"({"data":{"v":3}})") << false << true << 0 << QString() << 0;
    QTest::newRow("not json") << 200 << QByteArray("hello") << false << true << 0 << QString() << 0;
    QTest::newRow("empty body") << 200 << QByteArray() << false << true << 0 << QString() << 0;
    // "*": the transfer's own error text.
    QTest::newRow("server error") << 500 << QByteArray(R"({"error_info":{"errno":1,"error":""},"data":{"v":3}})")
                                  << false << false << 1 << QString("*") << 3;
}

void TestWebProxyTasks::readsTheApiReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(bool, networkSuccess);
    QFETCH(int, errorNo);
    QFETCH(QString, errorText);
    QFETCH(int, dataValue);

    m_server->setRoute("POST", "/api/reply", LocalHttpServer::Reply::text(body, status, "application/json"));
    ResultSink sink;
    const ResultPtr result =
        runAndWait(ZolNetworkUtil::instance().postUrlEncoded(ZolNetworkUtil::buildApiUrl("api/reply")), sink);
    QVERIFY(result);
    QCOMPARE(result->isSuccess(), success);
    QCOMPARE(result->networkSuccess(), networkSuccess);
    QCOMPARE(result->getErrorNo(), errorNo);
    // The wording of a transfer error is not fixed here, only its code and that there is some
    // text.
    if (errorText == "*") {
        QCOMPARE(result->qtNetworkError(), 401); // QNetworkReply::InternalServerError
        QVERIFY(!result->getErrorInfoError().isEmpty());
    } else {
        QCOMPARE(result->getErrorInfoError(), errorText);
    }
    // A missing "v" reads as 0, so the rows without usable data expect 0.
    QCOMPARE(result->getDataJsonObject().value("v").toInt(), dataValue);
    // The body is kept byte for byte even when it is not JSON or the request failed.
    QCOMPARE(result->getBytesData(), body);
}

// A result may be built without a transfer error for a status that failed.
void TestWebProxyTasks::errorStatusIsNoNetworkSuccess_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("networkSuccess");
    // The limit lies between 399 and 400: every status from 400 up that is listed here counts as
    // failed.
    QTest::newRow("200") << 200 << true;
    QTest::newRow("399") << 399 << true;
    QTest::newRow("400") << 400 << false;
    QTest::newRow("503") << 503 << false;
}

void TestWebProxyTasks::errorStatusIsNoNetworkSuccess()
{
    QFETCH(int, status);
    QFETCH(bool, networkSuccess);
    // The transfer error is 0 and the errno is 1, so the status is the only thing that can make
    // this result fail. That is why both verdicts must equal the same column.
    const ZolNetworkResult result(0, status, QByteArray(R"({"error_info":{"errno":1,"error":""},"data":{}})"));
    QCOMPARE(result.networkSuccess(), networkSuccess);
    QCOMPARE(result.isSuccess(), networkSuccess);
}

void TestWebProxyTasks::timeOutGivesError5()
{
    m_server->setRoute("GET", "/hang", LocalHttpServer::Reply::hanging());
    auto task = ZolNetworkUtil::instance().get(m_server->url("/hang"));
    // Has to be set before runAndWait() starts the task, because the route never answers and only
    // the timeout ends the request.
    task->setTimeout(200);
    ResultSink sink;
    const ResultPtr result = runAndWait(task, sink);
    QVERIFY(result);
    // 5 is QNetworkReply::OperationCanceledError, not TimeoutError, which is 4. Callers that look
    // for a timeout must test for this value.
    QCOMPARE(result->qtNetworkError(), 5);
    QVERIFY(!result->networkSuccess());
    QVERIFY(!result->isSuccess());
    QVERIFY(!result->getErrorInfoError().isEmpty());
    // One request in total: a timeout does not lead to a silent retry.
    QCOMPARE(m_server->requestCount(), 1);
}

// A failure before any HTTP exchange still has to produce a result with a code and a text, not a
// null pointer or an endless wait.
void TestWebProxyTasks::refusedConnection()
{
    ResultSink sink;
    const ResultPtr result = runAndWait(
        ZolNetworkUtil::instance().get(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort())), sink);
    QVERIFY(result);
    QCOMPARE(result->qtNetworkError(), 1); // QNetworkReply::ConnectionRefusedError
    QVERIFY(!result->getErrorInfoError().isEmpty());
}

void TestWebProxyTasks::laterAnswersForOneAddressAreLive()
{
    // Each GET of one address reads what the server answers now: an error or
    // a cut reply after a success is no old success, and never hangs.
    m_server->setRoute("GET", "/live", LocalHttpServer::Reply::text("first body"));
    ResultSink first;
    ResultPtr result = runAndWait(ZolNetworkUtil::instance().get(m_server->url("/live")), first);
    QVERIFY(result);
    QCOMPARE(result->getBytesData(), QByteArray("first body"));

    // Setting the same method and path again replaces the answer, so the next GET of this address
    // meets a 500.
    m_server->setRoute("GET", "/live", LocalHttpServer::Reply::failing(500));
    ResultSink failing;
    result = runAndWait(ZolNetworkUtil::instance().get(m_server->url("/live")), failing);
    QVERIFY(result);
    QCOMPARE(result->httpStatus(), 500);
    QVERIFY(!result->networkSuccess());

    LocalHttpServer::Reply cut = LocalHttpServer::Reply::text("second body, longer");
    // The reply breaks off early. It must be reported as an error and not as a short but
    // successful body; which error it is stays open.
    m_server->setRoute("GET", "/live", cut.closingAfter(3));
    ResultSink cutSink;
    result = runAndWait(ZolNetworkUtil::instance().get(m_server->url("/live")), cutSink);
    QVERIFY(result);
    QVERIFY(result->qtNetworkError() != 0);
    // Three GETs must make three requests. An answer from a cache would leave the count lower, a
    // retry would raise it.
    QCOMPARE(m_server->requestCount(), 3);
}

void TestWebProxyTasks::refusesHostsOutsideLoopback_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("error");
    QTest::newRow("documentation address") << "http://192.0.2.1/x" << 3;
    QTest::newRow("host name") << "https://api.example.invalid/x" << 3;
    // 301 is QNetworkReply::ProtocolUnknownError. It covers addresses that are no usable HTTP
    // address at all: another scheme, or no host.
    QTest::newRow("file scheme") << "file:///etc/hostname" << 301;
    QTest::newRow("no host") << "http:///x" << 301;
}

void TestWebProxyTasks::refusesHostsOutsideLoopback()
{
    QFETCH(QString, url);
    QFETCH(int, error);
    ResultSink sink;
    const ResultPtr result = runAndWait(ZolNetworkUtil::instance().get(url), sink);
    QVERIFY(result);
    QCOMPARE(result->qtNetworkError(), error);
    QVERIFY(result->getBytesData().isEmpty());
}

void TestWebProxyTasks::replyTooLargeForMemoryFails()
{
    // The limit of 1024 bytes is a quarter of the 4096 byte body, so the reply must overrun it.
    setWebProxySetting("MaxMemoryBodyBytes", 1024);
    m_server->setRoute("GET", "/big", LocalHttpServer::Reply::text(QByteArray(4096, 'x')));
    ResultSink sink;
    const ResultPtr result = runAndWait(ZolNetworkUtil::instance().get(m_server->url("/big")), sink);
    // Put back before the checks, because a failing QVERIFY leaves the function at once and
    // cleanup() does not touch this setting. Later tests would then run with the small limit.
    setWebProxySetting("MaxMemoryBodyBytes", QVariant());
    QVERIFY(result);
    QCOMPARE(result->qtNetworkError(), 299); // QNetworkReply::UnknownContentError
    // The part received before the limit may be kept, but never more than the limit itself.
    QVERIFY(result->getBytesData().size() <= 1024);
}

void TestWebProxyTasks::resultIsNeverDeliveredInsideRun()
{
    // A refused address is decided without any I/O: still not inside run().
    auto task = ZolNetworkUtil::instance().get(QStringLiteral("http://192.0.2.1/x"));
    // Atomic because it is written on the network thread and read on this one.
    std::atomic<QThread*> emittingThread{nullptr};
    // A direct connection runs the lambda on whichever thread emits. An automatic one could be
    // queued to the task's own thread, and the recorded thread would then say nothing about the
    // sender.
    connect(task.get(), &ZolNetworkTask::sigTaskOver, task.get(),
            [&emittingThread](ResultPtr) { emittingThread = QThread::currentThread(); }, Qt::DirectConnection);
    ResultSink sink;
    // The spy must exist before then() is called, as the continuation may run inline and emit at
    // once.
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    // The result may be complete by the time then() is called (and then runs
    // inline); what matters is that it was produced on the network thread.
    task->run().then(&sink, [&](ResultPtr result) { sink.take(std::move(result)); });
    // QSignalSpy::wait() only reports a new emission. If the signal has already come it would sit
    // out the full 20 seconds and fail, so the count is looked at first.
    QVERIFY(arrived.count() > 0 || arrived.wait(20000));
    // Tells "never emitted" apart from "emitted on another thread"; a null pointer would pass the
    // next check.
    QVERIFY(emittingThread.load() != nullptr);
    QVERIFY(emittingThread.load() != QThread::currentThread());
    QCOMPARE(sink.deliveredOn, QThread::currentThread());
}

void TestWebProxyTasks::resultArrivesOnTheContextThread()
{
    m_server->setRoute("GET", "/ctx", LocalHttpServer::Reply::text("ok"));
    QThread worker;
    worker.start();
    // On the heap because it moves to the worker thread and its deletion has to be timed by hand
    // at the end.
    auto* sink = new ResultSink;
    sink->moveToThread(&worker);
    QSignalSpy arrived(sink, &ResultSink::arrived);

    // The context object decides the thread: the lambda must run where the sink lives, not on the
    // network thread or on the one calling then().
    ZolNetworkUtil::instance().get(m_server->url("/ctx"))->run().then(sink, [sink](ResultPtr result) {
        sink->take(std::move(result));
    });
    QVERIFY(arrived.count() > 0 || arrived.wait(20000));
    QCOMPARE(sink->deliveredOn, &worker);
    QCOMPARE(sink->last->getBytesData(), QByteArray("ok"));

    // The worker must have finished before the sink is deleted from this thread; otherwise it
    // could still be handling events for the object.
    worker.quit();
    worker.wait();
    delete sink;
}

void TestWebProxyTasks::callbackRunsOnTheGuardThread()
{
    m_server->setRoute("POST", "/cb", LocalHttpServer::Reply::api(1));
    ResultSink sink;
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    int calls = 0;
    // This overload takes the guard and callback directly instead of returning the result through
    // then(). The guard's thread is the one the callback must run on.
    ZolNetworkUtil::instance().postUrlEncoded(m_server->url("/cb"))->run(&sink, [&](ResultPtr result) {
        ++calls;
        sink.take(std::move(result));
    });
    QVERIFY(arrived.count() > 0 || arrived.wait(20000));
    QCOMPARE(sink.deliveredOn, QThread::currentThread());
    QVERIFY(sink.last->isSuccess());
    // Lets a second, queued delivery run before the count is compared; without it a duplicate call
    // could go unseen.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
}

void TestWebProxyTasks::droppedTaskStillCompletes()
{
    // The delay keeps the reply pending until the last pointer to the task has gone.
    m_server->setRoute("GET", "/dropped", LocalHttpServer::Reply::text("still here").withDelay(100));
    ResultSink relay;
    QSignalSpy over(&relay, &ResultSink::arrived);
    zol_async::Future<ResultPtr> future = [&] {
        auto task = ZolNetworkUtil::instance().get(m_server->url("/dropped"));
        // The relay watches the signal, while the sink further down watches the future, so both
        // ways of learning the result are checked after the drop.
        connect(task.get(), &ZolNetworkTask::sigTaskOver, &relay, &ResultSink::take);
        return task->run();
    }(); // the only pointer to the task is gone here

    ResultSink sink;
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    future.then(&sink, [&sink](ResultPtr result) { sink.take(std::move(result)); });
    QVERIFY(arrived.count() > 0 || arrived.wait(20000));
    QCOMPARE(sink.last->getBytesData(), QByteArray("still here"));
    // The signal and the future reach this thread separately and in no promised order, so this
    // keeps processing events until the signal has arrived as well.
    QTRY_COMPARE(over.count(), 1);
    // Compares the shared pointers: both paths must hand out the very same result object, not
    // equal copies.
    QCOMPARE(relay.last, sink.last);
}

void TestWebProxyTasks::goneGuardGetsNoCallback()
{
    m_server->setRoute("GET", "/late", LocalHttpServer::Reply::text("late").withDelay(100));
    auto task = ZolNetworkUtil::instance().get(m_server->url("/late"));
    ResultSink relay;
    // The callback is expected not to run, so the task's own signal has to tell when the request
    // is over.
    QSignalSpy over(&relay, &ResultSink::arrived);
    connect(task.get(), &ZolNetworkTask::sigTaskOver, &relay, &ResultSink::take);
    int calls = 0;
    auto* guard = new QObject;
    task->run(guard, [&calls](ResultPtr) { ++calls; });
    // Deleted while the delayed reply is still outstanding, so the guard is gone by the time the
    // result is ready.
    delete guard;
    QVERIFY(over.count() > 0 || over.wait(20000));
    // Gives a callback that was queued in spite of the missing guard the chance to run and be
    // counted.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
}

void TestWebProxyTasks::secondRunFails()
{
    m_server->setRoute("GET", "/once", LocalHttpServer::Reply::text("1"));
    auto task = ZolNetworkUtil::instance().get(m_server->url("/once"));
    ResultSink first;
    QVERIFY(runAndWait(task, first));
    ResultSink second;
    // A task is good for one run. The second must yield a failed result of its own, neither the
    // old one again nor a wait without end, and must not reach the server.
    const ResultPtr again = runAndWait(task, second);
    QVERIFY(again);
    QCOMPARE(again->qtNetworkError(), 302); // QNetworkReply::ProtocolInvalidOperationError
    QCOMPARE(m_server->requestCount(), 1);
}

void TestWebProxyTasks::identityHeadersGoOnlyToApiHosts()
{
    const QString secret = QStringLiteral("app-secret-4711");
    std::atomic<QThread*> providerThread{nullptr};
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    // The lambda captures locals by reference and is called on another thread, which is allowed
    // only because runAndWait() blocks until each request is over.
    parameters.appSecretProvider = [&] {
        providerThread = QThread::currentThread();
        return secret;
    };
    parameters.loginStateProvider = [] { return true; };
    parameters.uidProvider = [] { return quint64(42); };
    // The lane name is taken from features.ClientLaneName in this JSON text and must turn up as
    // the x-zol-lane header.
    parameters.webDataProvider = [] { return QStringLiteral(R"({"features":{"ClientLaneName":"lane-7"}})"); };
    ZolNetworkConfig::setParameters(&parameters);

    m_server->setRoute("POST", "/api/who", LocalHttpServer::Reply::api(1));
    m_server->setRoute("GET", "/cdn/file", LocalHttpServer::Reply::text("f"));
    ResultSink sink;
    QVERIFY(runAndWait(ZolNetworkUtil::instance().post(ZolNetworkUtil::buildApiUrl("/api/who")), sink));
    // Same server, other origin: "localhost" is not the API address's host.
    QVERIFY(runAndWait(
        ZolNetworkUtil::instance().get(QStringLiteral("http://localhost:%1/cdn/file").arg(m_server->port())), sink));

    // value(0) gives an empty request if none came, so a missing request fails the header checks
    // below instead of reading past the end of the list.
    const LocalHttpServer::Request api = m_server->requestsTo("/api/who").value(0);
    QCOMPARE(api.header("x-zol-app-secret"), secret.toUtf8());
    QCOMPARE(api.header("x-zol-uid"), QByteArray("42"));
    QCOMPARE(api.header("x-zol-lane"), QByteArray("lane-7"));
    QVERIFY(api.header("user-agent").startsWith("ZolCoreEngine/"));
    const LocalHttpServer::Request content = m_server->requestsTo("/cdn/file").value(0);
    QVERIFY(!content.hasHeader("x-zol-app-secret"));
    QVERIFY(!content.hasHeader("x-zol-uid"));

    QVERIFY(providerThread.load() != nullptr);
    // Providers are called away from the thread that started the request, so code installed here
    // must be able to run on a foreign thread.
    QVERIFY(providerThread.load() != QThread::currentThread());
    QVERIFY(!CapturedLog::text().contains(secret));
}

void TestWebProxyTasks::tokenIsRequestedAndSentButNeverLogged()
{
    const QString token = QStringLiteral("tok-93f1c2");
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    parameters.uidProvider = [] { return quint64(42); };
    parameters.appSecretProvider = [] { return QStringLiteral("app-secret-4711"); };
    ZolNetworkConfig::setParameters(&parameters);
    m_server->setRoute("POST", ZolNetworkConfig::tokenPath(),
                       LocalHttpServer::Reply::api(1, QString(), {{"token", token}}));
    m_server->setRoute("POST", "/api/after", LocalHttpServer::Reply::api(1));

    QString received;
    ResultSink sink;
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    // The value is a plain string and not a result, so take() does not fit: the lambda stores it
    // and emits arrived itself. The base address ends in a slash here and has none in the second
    // call; both must lead to the same token.
    ZolNetworkConfig::requestToken(m_server->baseUrl() + "/", true).then(&sink, [&](QString value) {
        received = value;
        emit sink.arrived();
    });
    QVERIFY(arrived.count() > 0 || arrived.wait(20000));
    QCOMPARE(received, token);
    QVERIFY(ZolNetworkConfig::hasToken());
    const LocalHttpServer::Request tokenRequest = m_server->requestsTo(ZolNetworkConfig::tokenPath()).value(0);
    // The caller passes no user id; it comes from uidProvider and travels as a form field.
    QCOMPARE(tokenRequest.form().value("UID"), QString("42"));
    QCOMPARE(tokenRequest.header("x-zol-app-secret"), QByteArray("app-secret-4711"));

    // Held: no second request.
    received.clear();
    ZolNetworkConfig::requestToken(m_server->baseUrl(), false).then(&sink, [&](QString value) {
        received = value;
        emit sink.arrived();
    });
    // There is no wait before this line: with a token held the future is already complete, so
    // then() must have run the lambda inline.
    QCOMPARE(received, token);
    QCOMPARE(m_server->requestsTo(ZolNetworkConfig::tokenPath()).size(), 1);

    QVERIFY(runAndWait(ZolNetworkUtil::instance().post(ZolNetworkUtil::buildApiUrl("api/after")), sink));
    // Once held, the token goes out with later API requests without the caller doing anything.
    QCOMPARE(m_server->requestsTo("/api/after").value(0).header("x-zol-token"), token.toUtf8());
    QVERIFY(!CapturedLog::text().contains(token));
}

void TestWebProxyTasks::userIdentityRequestAndParse()
{
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    parameters.uidProvider = [] { return quint64(77); };
    ZolNetworkConfig::setParameters(&parameters);
    // userIdentityPath() has no leading slash, unlike tokenPath(), while a route needs one.
    m_server->setRoute("POST", "/" + ZolNetworkRequestUtil::userIdentityPath(),
                       LocalHttpServer::Reply::api(1, QString(), {{"identity", 3}}));

    ResultSink sink;
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    ZolNetworkRequestUtil::requestUserIdentity(&sink, [&sink](ResultPtr result) { sink.take(std::move(result)); });
    QVERIFY(arrived.count() > 0 || arrived.wait(20000));
    QCOMPARE(sink.deliveredOn, QThread::currentThread());
    QVERIFY(sink.last->isSuccess());
    // The id from uidProvider is sent in a JSON body here, not in a form as with the token
    // request.
    QCOMPARE(m_server->lastRequest().json().value("UID").toVariant().toULongLong(), quint64(77));

    QJsonObject identity;
    // Start values that no correct outcome produces, so a callback that never ran cannot pass the
    // checks. They are read right after the call, which means parsing has to call back before it
    // returns.
    int errorNo = -2, networkError = -2;
    QString text = "unset";
    ZolNetworkRequestUtil::parseRequstUserIdentity(sink.last, [&](const QJsonObject& o, int e, int n, const QString& t) {
        identity = o;
        errorNo = e;
        networkError = n;
        text = t;
    });
    QCOMPARE(identity.value("identity").toInt(), 3);
    QCOMPARE(errorNo, 1);
    QCOMPARE(networkError, 0);
    QCOMPARE(text, QString());
}

void TestWebProxyTasks::parseWithoutResult()
{
    int calls = 0;
    // A null result must still reach the callback, once, so that callers need no branch of their
    // own. The network error of -1 marks this case, as 0 would mean a transfer without error.
    ZolNetworkRequestUtil::parseRequstUserIdentity(nullptr, [&](const QJsonObject& o, int e, int n, const QString& t) {
        // Counted before the checks, since a failing one leaves only the lambda and the test goes
        // on to compare the count.
        ++calls;
        QVERIFY(o.isEmpty());
        QCOMPARE(e, 0);
        QCOMPARE(n, -1);
        QVERIFY(!t.isEmpty());
    });
    QCOMPARE(calls, 1);
}

// Builds a main() with a QCoreApplication, which supplies the event loop the tests need without a
// display. The moc file is included after it because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestWebProxyTasks)
#include "tst_webproxy_tasks.moc"
