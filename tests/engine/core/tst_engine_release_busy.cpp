// release() while the engine is busy: a sign-in waits for its reply and a
// content-delivery node test for its server. Everything the engine's thread
// owns goes on that thread.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ThreadWarnings.h"
#include "loginobject.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using ZolEngine::LoginObject;
using zol::serverproxy::ServerProxy;

namespace {

// Packs one node, holding a static and a dynamic address, into the JSON text of a CDN address
// reply and hands it to the proxy as if the server had sent it. The livecast list stays empty, so
// the two URLs passed in are the addresses on offer. The result only tells how the delivery went,
// not how the node test ended.
bool deliverNodes(const QString& staticUrl, const QString& dynamicUrl)
{
    const QJsonObject node{{"static", QJsonObject{{"name", "H"}, {"address", staticUrl}}},
                           {"dynamic", QJsonObject{{"name", "H"}, {"address", dynamicUrl}}}};
    const QJsonObject root{{"www", QJsonObject{{"value", QJsonArray{node}}}}, {"livecast", QJsonArray()}};
    CDNAddress::Response response;
    response.addressPort = QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    return ServerProxy::instance().deliver(response);
}

// Asked on the timer's own thread.
bool timerActive(QTimer* timer)
{
    bool active = false;
    // The blocking call returns after the lambda has run, so capturing the local by reference is
    // sound. It needs a running event loop in the timer's thread and would deadlock if called from
    // that same thread.
    QMetaObject::invokeMethod(
        timer, [&active, timer] { active = timer->isActive(); }, Qt::BlockingQueuedConnection);
    return active;
}

} // namespace

// Holds a single scenario, since release() ends the engine that it works on.
class TestEngineReleaseBusy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void releaseDuringSignInAndNodeTest();
};

void TestEngineReleaseBusy::initTestCase()
{
    // Installed before the engine is first created, so that warnings from its start-up count as
    // well as those from its release.
    ThreadWarnings::install();
}

void TestEngineReleaseBusy::releaseDuringSignInAndNodeTest()
{
    CoreEngine* const engine = CoreEngine::instance();
    QVERIFY(engine);
    QVERIFY(waitForInit());
    LoginObject* const login = engine->loginObject();
    // The empty name matches any timer, and the search stops at direct children, so a timer nested
    // deeper in the login object is not picked up.
    QTimer* const loginTimer = login->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(loginTimer);

    // A sign-in from the client's thread, waiting for its reply.
    login->onUserLogin(86, QStringLiteral("13800001111"), QStringLiteral("pw"), 0, 0);
    QVERIFY(syncEngine(engine, 2));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("UserLogin")), 1);
    // A running timer shows that the sign-in is still pending when release() comes.
    QVERIFY(timerActive(loginTimer));

    // A node test whose server never answers.
    LocalHttpServer hanging;
    hanging.setRoute("GET", "/s/siteTest.html", LocalHttpServer::Reply::hanging());
    hanging.setRoute("GET", "/d/siteTest.php", LocalHttpServer::Reply::hanging());
    QVERIFY(deliverNodes(hanging.url("/s"), hanging.url("/d")));
    // One request for the static address and one for the dynamic one. Until both have arrived the
    // node test may not have begun, and release() would meet an idle engine.
    QTRY_VERIFY_WITH_TIMEOUT(hanging.requestCount() >= 2, 20000);
    QVERIFY(syncEngine(engine, 2));

    // The raw pointers say nothing about whether their objects still exist. A QPointer turns null
    // when its object is destroyed, which is what the checks after release() read.
    const QPointer<LoginObject> watchLogin(login);
    const QPointer<QTimer> watchTimer(loginTimer);
    // The local server is still in scope here, so its unanswered requests stay open while the
    // engine shuts down.
    CoreEngine::release();

    QVERIFY(watchLogin.isNull());
    QVERIFY(watchTimer.isNull());
    QCOMPARE(ThreadWarnings::seen(), QStringList());
    QCOMPARE(CoreEngine::instance(), static_cast<CoreEngine*>(nullptr));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineReleaseBusy)
#include "tst_engine_release_busy.moc"
