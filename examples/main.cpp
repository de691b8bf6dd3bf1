// Example client session: starts the engine, plays a small scripted service
// through the server proxy's in-process peer, signs in with an account,
// prints what the engine reports, signs out and releases the engine.
// It contacts nothing beyond this process.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "CoreEngine.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "loginobject.h"

using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

constexpr quint64 kUserId = 10001;
const char kAccount[] = "13800000000";
const char kPassword[] = "example-password";
const char kAppSecret[] = "example-app-secret";

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString mask(const QString& secret)
{
    return secret.isEmpty() ? QString() : QStringLiteral("***");
}

// The scripted service: answers the requests the engine sends.
void answer(const SentRequest& request)
{
    say(QStringLiteral("  -> request %1 (sequence %2)").arg(request.name).arg(request.sequence));
    ServerProxy& proxy = ServerProxy::instance();
    if (request.name == QLatin1String("UserLogin")) {
        UserLogin::Response reply;
        reply.uid = kUserId;
        reply.appSecret = kAppSecret;
        reply.region = 0;
        proxy.deliver(reply, request.sequence);
    } else if (request.name == QLatin1String("GetUserDataInfoNew")) {
        GetUserDataInfoNew::Response reply;
        reply.generalInfo.uid = kUserId;
        reply.generalInfo.account = "example.teacher";
        reply.generalInfo.mobile = kAccount;
        reply.generalInfo.email = "teacher@example.invalid";
        reply.cfgInfo.uid = kUserId;
        reply.cfgInfo.passwordLevel = 2;
        proxy.deliver(reply, request.sequence);
    } else if (request.name == QLatin1String("GetUserLogonInfo")) {
        GetUserLogonInfo::Response reply;
        reply.mobile = kAccount;
        reply.email = "teacher@example.invalid";
        reply.appSecret = kAppSecret;
        proxy.deliver(reply, request.sequence);
    }
}

void offerAccessServers()
{
    AccessAdressList::Response list;
    list.serviceGroups.resize(2);
    list.serviceGroups[0].id = 1;
    list.serviceGroups[0].name = "example-east";
    list.serviceGroups[1].id = 2;
    list.serviceGroups[1].name = "example-west";
    ServerProxy::instance().deliver(list);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pelorin"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    say(QStringLiteral("ZolCoreEngine example client"));

    ServerProxy::instance().setResponder(answer);

    ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance();
    ZolEngine::LoginObject* login = engine->loginObject();
    int exitCode = 1;

    // Every signal below is printed on this (the client's) thread.
    QObject::connect(engine, &ZolEngine::CoreEngine::signalUidChanged, &app,
                     [](qulonglong uid) { say(QStringLiteral("engine: signalUidChanged %1").arg(uid)); });
    QObject::connect(engine, &ZolEngine::CoreEngine::signalUserInfoGet, &app, [engine]() {
        say(QStringLiteral("engine: signalUserInfoGet account=%1 display=%2")
                .arg(engine->userAccount(), engine->displayAccount()));
    });
    QObject::connect(engine, &ZolEngine::CoreEngine::signalUserConfigDataChanged, &app,
                     []() { say(QStringLiteral("engine: signalUserConfigDataChanged")); });
    QObject::connect(engine, &ZolEngine::CoreEngine::signalBasicReconnected, &app,
                     []() { say(QStringLiteral("engine: signalBasicReconnected")); });
    QObject::connect(login, &ZolEngine::LoginObject::signalServerListOK, &app,
                     [](QVector<ZolEngine::ServiceGroupInfo> servers, bool) {
                         say(QStringLiteral("login: signalServerListOK %1 servers").arg(servers.size()));
                     });
    QObject::connect(login, &ZolEngine::LoginObject::signalAppSecretChanged, &app, [](QString secret) {
        say(QStringLiteral("login: signalAppSecretChanged %1").arg(mask(secret)));
    });
    QObject::connect(login, &ZolEngine::LoginObject::signalLoginError, &app,
                     [&app](uint code, QString text) {
                         say(QStringLiteral("login: signalLoginError %1 %2").arg(code).arg(text));
                         app.exit(1);
                     });
    QObject::connect(login, &ZolEngine::LoginObject::signalLoginOK, &app, [engine, login]() {
        say(QStringLiteral("login: signalLoginOK uid=%1 secret=%2")
                .arg(engine->uid())
                .arg(mask(engine->getAppSecret())));
        // Give the profile replies a moment, then sign out.
        QTimer::singleShot(300, login, [login]() { login->requestLogout(); });
    });
    QObject::connect(login, &ZolEngine::LoginObject::singalLogoutOK, &app, [&app, &exitCode, engine]() {
        say(QStringLiteral("login: singalLogoutOK uid=%1").arg(engine->uid()));
        exitCode = 0;
        app.quit();
    });

    QTimer::singleShot(0, &app, [login]() {
        offerAccessServers();
        say(QStringLiteral("signing in as %1").arg(QString::fromLatin1(kAccount)));
        QMetaObject::invokeMethod(login, [login]() {
            login->onUserLogin(86, QString::fromLatin1(kAccount), QString::fromLatin1(kPassword), 0);
        });
    });
    QTimer::singleShot(10000, &app, [&app]() {
        say(QStringLiteral("no answer in time"));
        app.exit(2);
    });

    const int loopResult = app.exec();
    ServerProxy::instance().setResponder({});
    ZolEngine::CoreEngine::release();
    say(QStringLiteral("engine released"));
    return exitCode == 0 ? loopResult : (loopResult ? loopResult : exitCode);
}
