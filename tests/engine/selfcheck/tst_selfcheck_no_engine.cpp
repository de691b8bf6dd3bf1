// A login object without an engine signs in and makes no self-check report.
// It runs in a child process that has never made an engine, so that a fault
// (an engine made on the way, a crash) stays there and the test reports it.

#include <QtTest>

#include <QThread>

#include <atomic>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "ChildProcess.h"
#include "LocalHttpServer.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolLbServerInfo.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"
#include "loginobject.h"

using ZolEngine::LoginObject;
using zol::serverproxy::ServerProxy;

namespace {

const QString kPath = QStringLiteral("/v2/uploadAutoCheck");
const QString kFencePath = QStringLiteral("/fence");
const QString kLogFile = QStringLiteral("plugins/agency/CoreEngine/loginobject_selfcheck");
constexpr int kWaitMs = 20000;

enum Outcome { Passed, NotSignedIn, ReportLogged, ReportPosted, NoFence, Unhandled };

QString outcomeText(int outcome)
{
    switch (outcome) {
    case Passed:
        return QStringLiteral("passed");
    case NotSignedIn:
        return QStringLiteral("the successful login reply did not sign in once");
    case ReportLogged:
        return QStringLiteral("the self-check report was worked on");
    case ReportPosted:
        return QStringLiteral("a self-check report reached the server");
    case NoFence:
        return QStringLiteral("a request sent after the sign-in never arrived");
    case Unhandled:
        return QStringLiteral("the login object's thread did not take the calls");
    default:
        return outcome < 0 ? QStringLiteral("the child process crashed")
                           : QStringLiteral("the child process ended with status %1").arg(outcome);
    }
}

// Everything queued to the login object so far has run.
bool sync(QObject* object)
{
    return ServerProxy::instance().flush()
           && QMetaObject::invokeMethod(object, [] {}, Qt::BlockingQueuedConnection)
           && QMetaObject::invokeMethod(object, [] {}, Qt::BlockingQueuedConnection);
}

int signInCase(LoginObject* login, LocalHttpServer& server)
{
    std::atomic<int> loginOk{0};
    QObject::connect(login, &LoginObject::signalLoginOK, [&loginOk] { ++loginOk; });
    login->onUserLogin(86, QStringLiteral("no-engine-user"), QStringLiteral("no-engine-pw"), 1);
    if (!sync(login))
        return Unhandled;
    UserLogin::Response reply;
    reply.SetResponseCode(0);
    reply.uid = 4711;
    reply.serverTime = 1700000000u;
    if (!ServerProxy::instance().deliver(reply) || !sync(login))
        return Unhandled;
    if (!login->isLogined() || loginOk.load() != 1)
        return NotSignedIn;
    // The report's first step logs; a report is posted on the spot.
    if (!CapturedLog::from(kLogFile).isEmpty())
        return ReportLogged;

    // A request made after the sign-in: once it is in, a report would be too.
    const std::shared_ptr<ZolNetworkTask> fence = ZolNetworkUtil::instance().postUrlEncoded(server.url(kFencePath));
    if (!fence)
        return NoFence;
    fence->run();
    if (!QTest::qWaitFor([&server] { return !server.requestsTo(kFencePath).isEmpty(); }, kWaitMs))
        return NoFence;
    return server.requestsTo(kPath).isEmpty() ? Passed : ReportPosted;
}

int signInWithoutEngine()
{
    CapturedLog::install();
    LocalHttpServer server;
    server.setRoute("POST", kPath, LocalHttpServer::Reply::api(1));
    server.setRoute("POST", kFencePath, LocalHttpServer::Reply::api(1));
    // Where the report would go, if any were made.
    ZolLbServerInfo::setCdnIndependentUrl(server.baseUrl());

    // On a thread with an event loop, as in the engine.
    QThread thread;
    thread.setObjectName(QStringLiteral("no-engine"));
    thread.start();
    auto* const login = new LoginObject(nullptr, nullptr);
    login->moveToThread(&thread);
    const int outcome = signInCase(login, server);
    QMetaObject::invokeMethod(login, [login] { delete login; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return outcome;
}

} // namespace

class TestSelfCheckNoEngine : public QObject
{
    Q_OBJECT

private slots:
    void signInMakesNoReport();
};

void TestSelfCheckNoEngine::signInMakesNoReport()
{
    const pid_t child = ChildProcess::start(signInWithoutEngine);
    QVERIFY(child > 0);
    const int outcome = ChildProcess::waitFor(child);
    QVERIFY2(outcome == Passed, qPrintable(outcomeText(outcome)));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestSelfCheckNoEngine)
#include "tst_selfcheck_no_engine.moc"
