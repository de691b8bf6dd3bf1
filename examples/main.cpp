// Example client session: starts the engine, plays a small scripted service
// through the server proxy's in-process peer (check-in, content-delivery
// nodes on a local site, sign-in, upgrade information), prints what the
// engine reports, signs out and releases the engine. It contacts nothing
// beyond this process and its own site on 127.0.0.1.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CoreEngine.h"
#include "ExampleSite.h"
#include "ZolLbServerInfo.h"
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

QString g_siteUrl; // the example site, set before the engine starts

QString installerLink(const QString& version)
{
    return g_siteUrl + QStringLiteral("/client/Client_win_64_%1_setup.exe").arg(version);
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
    } else if (request.name == QLatin1String("GetUpgradeInfo")) {
        GetUpgradeInfo::Response reply;
        reply.currentVersion = "1.1.0.0";
        reply.compatibleVersion = "1.0.0.0";
        reply.upgradeAddress = installerLink(QStringLiteral("1.1.0.0")).toStdString();
        reply.upgradeInfo = "{}";
        proxy.deliver(reply, request.sequence);
    }
}

void checkIn()
{
    CheckIn::Response reply;
    reply.currentVersion = "1.0.0.1";
    reply.upgradeAddress = installerLink(QStringLiteral("1.0.0.1")).toStdString();
    reply.upgradeInfo = R"({"config":[{"key":"exampleFeature","value":true,"condition":"version === '1.0.0.1'"}]})";
    ServerProxy::instance().deliver(reply);
}

// Two nodes on the example site; the first one passes its echo test.
void offerContentNodes()
{
    auto node = [](const QString& name) {
        return QJsonObject{
            {"static", QJsonObject{{"name", name + "-static"}, {"address", g_siteUrl + "/" + name + "/static/"}}},
            {"dynamic", QJsonObject{{"name", name + "-dynamic"}, {"address", g_siteUrl + "/" + name + "/dynamic/"}}}};
    };
    const QJsonObject root{{"www", QJsonObject{{"value", QJsonArray{node("east"), node("west")}}}},
                           {"livecast", QJsonArray{QJsonObject{{"server_ip", "127.0.0.1"}}}}};
    CDNAddress::Response reply;
    reply.addressPort = QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    ServerProxy::instance().deliver(reply);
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

    ExampleSite site;
    if (!site.listen()) {
        say(QStringLiteral("cannot open the example site on 127.0.0.1"));
        return 1;
    }
    g_siteUrl = site.baseUrl();
    // The self-check report after sign-in goes to the site too.
    ZolLbServerInfo::setCdnIndependentUrl(g_siteUrl);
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
    QObject::connect(login, &ZolEngine::LoginObject::signalCheckInOK, &app,
                     []() { say(QStringLiteral("login: signalCheckInOK")); });
    QObject::connect(login, &ZolEngine::LoginObject::signalCdnUpdated, &app, [engine, login]() {
        say(QStringLiteral("login: signalCdnUpdated static=%1 (%2) dynamic=%3 (%4)")
                .arg(engine->cdnStaticUrl(), engine->cdnStaticName(), engine->cdnDynamicUrl(),
                     engine->cdnDynamicName()));
        say(QStringLiteral("signing in as %1").arg(QString::fromLatin1(kAccount)));
        QMetaObject::invokeMethod(login, [login]() {
            login->onUserLogin(86, QString::fromLatin1(kAccount), QString::fromLatin1(kPassword), 0);
        });
    });
    QObject::connect(login, &ZolEngine::LoginObject::signalCdnTestFailed, &app, [&app]() {
        say(QStringLiteral("login: signalCdnTestFailed"));
        app.exit(1);
    });
    QObject::connect(login, &ZolEngine::LoginObject::signalLoginOK, &app, [engine]() {
        say(QStringLiteral("login: signalLoginOK uid=%1 secret=%2")
                .arg(engine->uid())
                .arg(mask(engine->getAppSecret())));
        engine->requestUpgradeInfo();
    });
    QObject::connect(engine, &ZolEngine::CoreEngine::finishGetUpgradeInfo, &app,
                     [engine, login](qulonglong code, QString version, QString compatible, QString link, QString) {
                         say(QStringLiteral("engine: finishGetUpgradeInfo code=%1 version=%2 compatible=%3 link=%4")
                                 .arg(code)
                                 .arg(version, compatible, link));
                         say(QStringLiteral("engine: hasNewVersion=%1 needUpgrade=%2")
                                 .arg(engine->hasNewVersion())
                                 .arg(engine->needUpgrade()));
                         // Give the profile replies a moment, then sign out.
                         QTimer::singleShot(300, login, [login]() { login->requestLogout(); });
                     });
    QObject::connect(login, &ZolEngine::LoginObject::singalLogoutOK, &app, [&app, &exitCode, engine]() {
        say(QStringLiteral("login: singalLogoutOK uid=%1").arg(engine->uid()));
        exitCode = 0;
        app.quit();
    });

    QTimer::singleShot(0, &app, []() {
        offerAccessServers();
        checkIn();
        offerContentNodes();
    });
    QTimer::singleShot(20000, &app, [&app]() {
        say(QStringLiteral("no answer in time"));
        app.exit(2);
    });

    const int loopResult = app.exec();
    ServerProxy::instance().setResponder({});
    ZolEngine::CoreEngine::release();
    say(QStringLiteral("engine released"));
    return exitCode == 0 ? loopResult : (loopResult ? loopResult : exitCode);
}
