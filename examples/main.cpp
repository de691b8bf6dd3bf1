// Example client session: starts the engine, plays a small scripted service
// through the server proxy's in-process peer (access servers, check-in,
// content-delivery nodes on a local site, a sign-in refused for a wrong
// password and then accepted, the user's data, upgrade information, the web
// token from the site, the user's avatar from the chosen node, a download
// ordered through the transfer hub, a pushed system message), prints what the
// engine reports, signs out and releases the engine. It exits non-zero when a
// step does not happen. It contacts nothing beyond this process and its own
// site on 127.0.0.1.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <array>
#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <ZolCoreEngine/BinaryWriter.h>
#include <ZolCoreEngine/CoreEngine.h>
#include <ZolCoreEngine/FileDownloadManager.h>
#include <ZolCoreEngine/FileTransferState.h>
#include <ZolCoreEngine/ServerProxy/Messages.h>
#include <ZolCoreEngine/ServerProxy/ServerProxy.h>
#include <ZolCoreEngine/ZolLbServerInfo.h>
#include <ZolCoreEngine/ZolNetworkConfig.h>
#include <ZolCoreEngine/loginobject.h>
#include <ZolCoreEngine/sysmsgmanager.h>
#include <ZolCoreEngine/userdevicemanager.h>

#include "ExampleSite.h"
#include "GatewayStatsDemo.h"

using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

constexpr quint64 kUserId = 10001;
const char kAccount[] = "13800000000";
const char kPassword[] = "example-password";
const char kWrongPassword[] = "not-the-password";
// The service's answer to a wrong password.
constexpr unsigned int kIncorrectPassword = 0x02010004;
constexpr int kPopupActivityChannel = 2;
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

// Two other clients of the account; client types go over the wire with their
// bytes reversed.
LoginDeviceList::Response otherClients()
{
    auto reversed = [](quint32 type) { return qbswap(type); };
    LoginDeviceList::Response reply;
    reply.devices.resize(2);
    reply.devices[0].clientType = reversed(9);
    reply.devices[0].cFlag = "example-pc";
    reply.devices[0].clientDesc = R"({"localHostName":"Classroom-PC"})";
    reply.devices[0].osFlag = 3;
    reply.devices[0].serverTime = 1700000200;
    reply.devices[1].clientType = reversed(2);
    reply.devices[1].cFlag = "example-pad";
    reply.devices[1].serverTime = 1700000100;
    return reply;
}

// The scripted service: answers the requests the engine sends.
void answer(const SentRequest& request)
{
    say(QStringLiteral("  -> request %1 (sequence %2)").arg(request.name).arg(request.sequence));
    ServerProxy& proxy = ServerProxy::instance();
    if (request.name == QLatin1String("UserLogin")) {
        UserLogin::Response reply;
        if (request.fields.value(QStringLiteral("password")).toString() != QLatin1String(kPassword)) {
            reply.SetResponseCode(kIncorrectPassword);
            proxy.deliver(reply, request.sequence);
            return;
        }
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
        // Relative to the chosen node's static address.
        reply.generalInfo.avatarUrl = R"({"small":"avatar/teacher-s.png","medium":"avatar/teacher-m.png"})";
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
    } else if (request.name == QLatin1String("LoginDeviceList")) {
        proxy.deliver(otherClients(), request.sequence);
    }
}

// A pushed message of the pop-up activity channel, as the service sends one
// after sign-in: tag, appendix (JSON) and text, in the engine's binary layout.
void pushActivityMessage()
{
    ZolEngine::BinaryWriter payload;
    const QByteArray appendix = R"({"activityId":7,"title":"Spring workshop"})";
    payload.writeUInt32(1);
    payload.writeUInt32(quint32(appendix.size()));
    payload.writeBytes(appendix);
    payload.writeString("A new workshop is open");
    SystemMsgInform inform;
    inform.channelType = kPopupActivityChannel;
    inform.msg.msgId = 5001;
    inform.msg.time = quint32(QDateTime::currentSecsSinceEpoch());
    inform.msg.payload = payload.data();
    ServerProxy::instance().deliver(inform);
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

// The steps the session shows, in the order they normally happen. Sign-out
// follows once every step before it has happened.
enum Step {
    Servers,
    CheckIn,
    NodeChosen,
    SignInRefused,
    SignIn,
    UserData,
    Avatar,
    UpgradeInfo,
    Token,
    Devices,
    Download,
    SystemMessage,
    SignOut,
    StepCount
};
const std::array<const char*, StepCount> kStepNames = {
    "servers", "check-in", "node chosen",       "refused sign-in", "sign-in",        "user data", "avatar",
    "upgrade information", "token", "signed-in devices", "download", "system message", "sign-out"};

// One client session against the scripted service. Every slot runs on the
// client's (main) thread, as a client's window would.
class Session : public QObject
{
public:
    Session(QCoreApplication& app, ExampleSite& site)
        : m_app(app), m_site(site), m_engine(ZolEngine::CoreEngine::instance()), m_login(m_engine->loginObject())
    {
        watchServerChoice();
        watchSignIn();
        watchUserData();
        watchUpgradeInfo();
        watchToken();
        watchDownload();
        watchSystemMessages();
        watchSignOut();
    }

    // The service's first pushes: access servers, check-in, content nodes.
    void start()
    {
        offerAccessServers();
        checkIn();
        offerContentNodes();
    }

    // The exit code: 0 only when the loop ended normally and every step happened.
    int finish(int loopResult) const
    {
        QStringList missed;
        for (int step = 0; step < StepCount; ++step) {
            if (!m_reached[step])
                missed << QString::fromLatin1(kStepNames[step]);
        }
        if (missed.isEmpty() && loopResult == 0)
            return 0;
        if (!missed.isEmpty())
            say(QStringLiteral("steps that did not happen: %1").arg(missed.join(QStringLiteral(", "))));
        return loopResult != 0 ? loopResult : 1;
    }

private:
    void reach(Step step)
    {
        if (m_reached[step])
            return;
        m_reached[step] = true;
        say(QStringLiteral("step done: %1").arg(QString::fromLatin1(kStepNames[step])));
        if (step == SignOut)
            m_app.quit();
        else
            signOutWhenDone();
    }

    void fail(const QString& why)
    {
        say(why);
        m_app.exit(1);
    }

    void watchServerChoice()
    {
        QObject::connect(m_login, &ZolEngine::LoginObject::signalServerListOK, this,
                         [this](QVector<ZolEngine::ServiceGroupInfo> servers, bool) {
                             say(QStringLiteral("login: signalServerListOK %1 servers").arg(servers.size()));
                             if (!servers.isEmpty())
                                 reach(Servers);
                         });
        QObject::connect(m_login, &ZolEngine::LoginObject::signalCheckInOK, this, [this]() {
            say(QStringLiteral("login: signalCheckInOK"));
            reach(CheckIn);
        });
        QObject::connect(m_login, &ZolEngine::LoginObject::signalCdnUpdated, this, [this]() {
            say(QStringLiteral("login: signalCdnUpdated static=%1 (%2) dynamic=%3 (%4)")
                    .arg(m_engine->cdnStaticUrl(), m_engine->cdnStaticName(), m_engine->cdnDynamicUrl(),
                         m_engine->cdnDynamicName()));
            if (m_engine->cdnDynamicUrl().isEmpty())
                return;
            reach(NodeChosen);
            // First with a wrong password: the service refuses it.
            signIn(QString::fromLatin1(kWrongPassword));
        });
        QObject::connect(m_login, &ZolEngine::LoginObject::signalCdnTestFailed, this,
                         [this]() { fail(QStringLiteral("login: signalCdnTestFailed")); });
    }

    // One attempt per password; the outcome comes by signal.
    void signIn(const QString& password)
    {
        if (m_signInAttempts.contains(password))
            return;
        m_signInAttempts << password;
        say(QStringLiteral("signing in as %1").arg(QString::fromLatin1(kAccount)));
        m_login->onUserLogin(86, QString::fromLatin1(kAccount), password, 0);
    }

    void watchSignIn()
    {
        QObject::connect(m_engine, &ZolEngine::CoreEngine::signalUidChanged, this,
                         [](qulonglong uid) { say(QStringLiteral("engine: signalUidChanged %1").arg(uid)); });
        QObject::connect(m_login, &ZolEngine::LoginObject::signalAppSecretChanged, this, [](QString secret) {
            say(QStringLiteral("login: signalAppSecretChanged %1").arg(mask(secret)));
        });
        QObject::connect(m_engine, &ZolEngine::CoreEngine::signalBasicReconnected, this,
                         []() { say(QStringLiteral("engine: signalBasicReconnected")); });
        // The text is an id for the client to translate.
        QObject::connect(m_login, &ZolEngine::LoginObject::signalLoginError, this, [this](uint code, QString text) {
            say(QStringLiteral("login: signalLoginError 0x%1 %2").arg(code, 8, 16, QLatin1Char('0')).arg(text));
            if (code != kIncorrectPassword || m_reached[SignInRefused]) {
                fail(QStringLiteral("sign-in refused unexpectedly"));
                return;
            }
            reach(SignInRefused);
            signIn(QString::fromLatin1(kPassword));
        });
        QObject::connect(m_login, &ZolEngine::LoginObject::signalLoginOK, this, [this]() {
            say(QStringLiteral("login: signalLoginOK uid=%1 secret=%2")
                    .arg(m_engine->uid())
                    .arg(mask(m_engine->getAppSecret())));
            if (m_engine->uid() != kUserId)
                return;
            reach(SignIn);
            // What a client asks for once signed in.
            m_engine->requestUserIntegratedInfo();
            m_engine->requestUpgradeInfo();
            watchDevices();
            orderDownload();
            // The service pushes a message to the signed-in client.
            pushActivityMessage();
        });
    }

    // The device manager exists from the sign-in on; the list is asked for
    // again once its signal is connected.
    void watchDevices()
    {
        if (m_devicesWatched)
            return;
        m_devicesWatched = true;
        UserDeviceManager& devices = UserDeviceManager::instance();
        QObject::connect(&devices, &UserDeviceManager::signalGetDeviceList, this, [this, &devices]() {
            const std::vector<UserDeviceInfoPtr> list = devices.deviceList();
            say(QStringLiteral("devices: signalGetDeviceList %1 clients").arg(list.size()));
            // Read on this thread in the signal's slot, as the header asks.
            for (const UserDeviceInfoPtr& device : list)
                say(QStringLiteral("devices:   %1 (%2)").arg(device->fakeName, device->getDeviceType()));
            if (!list.empty())
                reach(Devices);
        });
        devices.requestDevices();
    }

    void watchUserData()
    {
        QObject::connect(m_engine, &ZolEngine::CoreEngine::signalUserInfoGet, this, [this]() {
            say(QStringLiteral("engine: signalUserInfoGet account=%1 display=%2")
                    .arg(m_engine->userAccount(), m_engine->displayAccount()));
            if (m_reached[SignIn] && !m_engine->userAccount().isEmpty())
                reach(UserData);
        });
        QObject::connect(m_engine, &ZolEngine::CoreEngine::signalUserConfigDataChanged, this,
                         []() { say(QStringLiteral("engine: signalUserConfigDataChanged")); });
        // The avatar store fetched the user's small avatar from the chosen node.
        QObject::connect(m_engine, &ZolEngine::CoreEngine::signalUserAvatarGet, this, [this]() {
            say(QStringLiteral("engine: signalUserAvatarGet %1").arg(m_engine->userAvatar()));
            if (m_reached[SignIn])
                reach(Avatar);
        });
    }

    void watchUpgradeInfo()
    {
        QObject::connect(m_engine, &ZolEngine::CoreEngine::finishGetUpgradeInfo, this,
                         [this](qulonglong code, QString version, QString compatible, QString link, QString) {
                             say(QStringLiteral("engine: finishGetUpgradeInfo code=%1 version=%2 compatible=%3 link=%4")
                                     .arg(code)
                                     .arg(version, compatible, link));
                             say(QStringLiteral("engine: hasNewVersion=%1 needUpgrade=%2")
                                     .arg(m_engine->hasNewVersion())
                                     .arg(m_engine->needUpgrade()));
                             if (code == 0 && !version.isEmpty())
                                 reach(UpgradeInfo);
                         });
    }

    // The engine asks the site for a token after sign-in and keeps it for its
    // web requests; the site says when it handed one out, and the web proxy
    // stores it on its own thread moments later.
    void watchToken()
    {
        m_tokenPoll.setInterval(10);
        QObject::connect(&m_tokenPoll, &QTimer::timeout, this, [this]() {
            if (!ZolNetworkConfig::hasToken())
                return;
            m_tokenPoll.stop();
            say(QStringLiteral("web: token held ***"));
            reach(Token);
        });
        QObject::connect(&m_site, &ExampleSite::tokenIssued, this, [this]() { m_tokenPoll.start(); });
    }

    // The download list is created here, on the client's thread, before
    // anything is ordered: the hub's orders reach it on this thread.
    void watchDownload()
    {
        FileDownloadManager::instance();
        QObject::connect(FileTransferState::instance(), &FileTransferState::signalFileTransferStateChanged, this,
                         [this](const QString& uuid, int state) {
                             if (uuid != m_downloadUuid)
                                 return;
                             say(QStringLiteral("downloads: state %1").arg(state));
                             if (state == FileTransferState::Failed) {
                                 fail(QStringLiteral("downloads: the handout failed"));
                             } else if (state == FileTransferState::Finished) {
                                 QFile file(m_downloadPath);
                                 const bool same =
                                     file.open(QIODevice::ReadOnly) && file.readAll() == ExampleSite::handoutText();
                                 // Done with it: the item leaves the list, which deletes it.
                                 for (const QPointer<FileDownloadObject>& item :
                                      FileDownloadManager::instance().getDownloadObjects()) {
                                     if (item && item->uuid() == uuid)
                                         item->deleteDownloadItem();
                                 }
                                 if (same)
                                     reach(Download);
                                 else
                                     fail(QStringLiteral("downloads: the handout on disk is not the site's"));
                             }
                         });
    }

    // The transfer window's order: address, absolute target path, uuid.
    void orderDownload()
    {
        if (!m_downloadUuid.isEmpty())
            return;
        if (!m_downloads.isValid()) {
            fail(QStringLiteral("downloads: no folder for the handout"));
            return;
        }
        m_downloadUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_downloadPath = QDir(m_downloads.path()).filePath(QStringLiteral("welcome.txt"));
        QString url = m_engine->cdnStaticUrl();
        if (!url.endsWith(QLatin1Char('/')))
            url += QLatin1Char('/');
        url += QStringLiteral("handouts/welcome.txt");
        say(QStringLiteral("downloads: ordering %1").arg(url));
        emit FileTransferState::instance()->signalAddDownloadFile(url, m_downloadPath, m_downloadUuid);
    }

    void watchSystemMessages()
    {
        QObject::connect(SysMsgManager::instance(), &SysMsgManager::signalsSysMsgInform, this,
                         [this](int channel, std::vector<SysMsgInfoPtr> msgs, bool isInform) {
                             for (const SysMsgInfoPtr& msg : msgs) {
                                 say(QStringLiteral("sysmsg: channel %1 %2 message %3 \"%4\" %5")
                                         .arg(channel)
                                         .arg(isInform ? QStringLiteral("pushed") : QStringLiteral("fetched"))
                                         .arg(msg->msgId)
                                         .arg(msg->text, QString::fromUtf8(msg->appendix)));
                                 if (channel == kPopupActivityChannel && isInform && msg->msgId == 5001)
                                     reach(SystemMessage);
                             }
                         });
    }

    void signOutWhenDone()
    {
        for (int step = 0; step < SignOut; ++step) {
            if (!m_reached[step])
                return;
        }
        if (m_signOutRequested)
            return;
        m_signOutRequested = true;
        say(QStringLiteral("signing out"));
        m_login->requestLogout();
    }

    void watchSignOut()
    {
        QObject::connect(m_login, &ZolEngine::LoginObject::singalLogoutOK, this, [this]() {
            say(QStringLiteral("login: singalLogoutOK uid=%1").arg(m_engine->uid()));
            if (m_signOutRequested)
                reach(SignOut);
        });
    }

    QCoreApplication& m_app;
    ExampleSite& m_site;
    ZolEngine::CoreEngine* const m_engine;
    ZolEngine::LoginObject* const m_login;
    QTimer m_tokenPoll;
    QTemporaryDir m_downloads;
    QString m_downloadUuid;
    QString m_downloadPath;
    std::array<bool, StepCount> m_reached{};
    QStringList m_signInAttempts;
    bool m_devicesWatched = false;
    bool m_signOutRequested = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Avatars are pictures: a Gui application, on a platform without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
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

    int exitCode = 1;
    {
        Session session(app, site);
        QTimer::singleShot(0, &app, [&session]() { session.start(); });
        QTimer::singleShot(20000, &app, [&app]() {
            say(QStringLiteral("no answer in time"));
            app.exit(2);
        });
        exitCode = session.finish(app.exec());
    }
    // Objects the loop was asked to delete as it ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ServerProxy::instance().setResponder({});
    if (!runGatewayStatsDemo() && exitCode == 0)
        exitCode = 1;
    ZolEngine::CoreEngine::release();
    say(QStringLiteral("engine released"));
    say(exitCode == 0 ? QStringLiteral("session complete") : QStringLiteral("session failed (%1)").arg(exitCode));
    return exitCode;
}
