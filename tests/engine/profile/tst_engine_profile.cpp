// The profile exchanges: the requests the engine sends, and how the replies,
// the server's informs and the sign-in events change the user record and
// reach the client as signals.
//
// The login object cannot be signed in here, so the user id comes from the
// engine's setUid slot, as the login object hands it over; uid() and
// getAppSecret() then answer as for a signed-out user.

#include <QtTest>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>

#include <vector>

#include "EngineTestMain.h"
#include "AvatarManager.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "CoreEngineImpl.h"
#include "EngineSignalRecorder.h"
#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "SchoolDataManager.h"
#include "SecretGuard.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolLbServerInfo.h"
#include "ZolNetworkRequestUtil.h"
#include "ZolSettings.h"
#include "ZolTrack.h"
#include "loginobject.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

// The id given to the engine through setUid(). It differs from the 999 inside makeGeneralInfo(),
// so a request that carries 7001 took its user from the engine's record and not from a reply.
constexpr quint64 kUid = 7001;
// A second code that the user data reply and the general information inform accept like 0. The
// replies to SetUserGeneralInfo and SetUserPrivacyCfg are dropped with it, so the tables test it
// separately for each message.
constexpr unsigned int kAlsoSuccess = 0x3010001;
const QString kDefaultSecret = QStringLiteral("defaultsecretkey");
// loginInfo() searches the log for this text to learn whether a secret is stored, so it has to
// match the engine's wording exactly.
const QString kSignedOutWithSecret = QStringLiteral(
    "getAppSecret: User is not logged in but appSecret is not empty, this is unexpected. Using default key.");

GetUserDataInfoNew::GeneralInfo makeGeneralInfo(const QString& tag, const QString& avatar = QString())
{
    GetUserDataInfoNew::GeneralInfo general;
    general.uid = 999; // never taken
    general.email = (tag + QStringLiteral("@mail.test")).toStdString();
    // Fixed, and different from every number the tests pass to setTelephone(), so a telephone
    // wrongly taken from general information would show. deferredLoginIsTracked() expects this
    // number in the tracked event.
    general.mobile = "13999999999";
    general.account = (tag + QStringLiteral("-account")).toStdString();
    general.avatarUrl = avatar.toStdString();
    general.profileFlag1 = 1;
    general.profileText2 = (tag + QStringLiteral("-p2")).toStdString();
    general.profileText3 = (tag + QStringLiteral("-p3")).toStdString();
    general.profileText1 = (tag + QStringLiteral("-p1")).toStdString();
    return general;
}

// The default password level of 1 keeps "needPasswd" out of the signals; only a level of 255
// brings it.
GetUserDataInfoNew::Response makeUserData(const QString& tag, const QString& webData, quint64 privacy,
                                      quint8 passwordLevel = 1, const QString& avatar = QString())
{
    GetUserDataInfoNew::Response reply;
    reply.generalInfo = makeGeneralInfo(tag, avatar);
    reply.cfgInfo.passwordLevel = passwordLevel;
    // Varies with the length of the tag, so rows can expect different ids: "lane" gives 4004,
    // "code 0" gives 4006.
    reply.cfgInfo.cloudDiskId = 4000 + quint64(tag.size());
    reply.cfgInfo.privacyFlags = privacy;
    reply.cfgInfo.configText = webData.toStdString();
    return reply;
}

// Lines of the engine's source file holding `part`, written since `from`.
int engineLines(const QString& part, int from = 0)
{
    // `from` is a number of matching lines to skip, not a position in the log; if it exceeds the
    // matches the result is 0. The log keeps growing across tests unless one clears it, which is
    // why callers usually count before and after a step.
    return CapturedLog::from(kImplFile, part).mid(from).size();
}

QStringList requestNames(const QList<SentRequest>& requests)
{
    QStringList names;
    for (const SentRequest& request : requests)
        names.append(request.name);
    return names;
}

} // namespace

// All tests share one engine, and its user record keeps its values from one test or row to the
// next. Tests therefore read the current values first, or set their own, and compare against those
// instead of assuming a fresh record.
class TestEngineProfile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests, init() before each test and each data row, and
    // cleanupTestCase() once at the end. The tests run in the order declared here, and a slot
    // ending in _data supplies the rows for the slot of the same name.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void requestsCarryTheirArguments();
    void userDataReply_data();
    void userDataReply();
    void laneNameIsKeptForTheSignedInUser();
    void deferredLoginIsTracked();
    void generalInfo_data();
    void generalInfo();
    void privacy_data();
    void privacy();
    void loginInfo_data();
    void loginInfo();
    void avatarInform_data();
    void avatarInform();
    void storedAvatarReachesTheClient();
    void avatarDownloadedOnceThenKept();
    void signInEvents_data();
    void signInEvents();
    void gatewayAddress_data();
    void gatewayAddress();
    void livecastList();
    void identity_data();
    void identity();

private:
    // Delivers one message and waits until the engine has handled it.
    bool deliver(MessageProcessor& message, unsigned int code = 0);

    // The engine's shared instance, given back through CoreEngine::release() and never deleted
    // here.
    CoreEngine* m_engine = nullptr;
    EngineSignalRecorder* m_recorder = nullptr;
    LocalHttpServer* m_http = nullptr;
};

void TestEngineProfile::initTestCase()
{
    // Comes before the engine is created, so that the lines it writes while starting are captured
    // too.
    CapturedLog::install();
    // This setting and the API address below are stored before the first CoreEngine::instance()
    // call, so both are in place when the engine starts.
    ZolSettings::instance()->setSetting(QLatin1String(ZolEngine::CoreEngineImpl::kDefaultAppSecretKey),
                                        kDefaultSecret, true);
    m_http = new LocalHttpServer;
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/ApiUrl"), m_http->baseUrl(), true);

    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
    m_recorder = new EngineSignalRecorder(m_engine);
    // Stands in for the sign-in. The syncEngine() after it makes sure that the engine has worked
    // through the call before the first test relies on the id.
    m_engine->setUid(kUid);
    QVERIFY(syncEngine(m_engine));
}

void TestEngineProfile::init()
{
    // The order matters: first the engine finishes what the previous row left, then the resulting
    // signals are thrown away, then the requests. Taking the signals first would let late ones
    // slip into the next row's record.
    QVERIFY(syncEngine(m_engine));
    m_recorder->take();
    ServerProxy::instance().journal().clear();
}

void TestEngineProfile::cleanupTestCase()
{
    // The recorder goes while the engine it is connected to still exists. The HTTP server goes
    // last, because the engine may hold its address until it is released.
    delete m_recorder;
    CoreEngine::release();
    delete m_http;
}

// Writes the code into the message itself, so a message delivered twice has its code set again
// each time. If ServerProxy does not deliver it, syncEngine() is skipped and the result is false.
// After true, the signals caused by the message are waiting for the recorder's take().
bool TestEngineProfile::deliver(MessageProcessor& message, unsigned int code)
{
    message.SetResponseCode(code);
    return ServerProxy::instance().deliver(message) && syncEngine(m_engine);
}

void TestEngineProfile::requestsCarryTheirArguments()
{
    auto& journal = ServerProxy::instance().journal();
    // The texts are named after their place in the call, which makes the reordering visible below:
    // "second" leaves as text4, "fourth" as text2 and "sixth" as text3.
    QCOMPARE(m_engine->setUserGeneralInfo(QStringLiteral("first"), QStringLiteral("second"), 5,
                                          QStringLiteral("fourth"), 77, QStringLiteral("sixth")),
             0);
    QCOMPARE(m_engine->requestUserIntegratedInfo(), 0);
    QCOMPARE(m_engine->setUserPrivacyCfg(0x40, 1), 0);
    const int before = engineLines(QStringLiteral("AQAQAQ===send user info requst"));
    // This one call accounts for the last two names in the list below, GetUserDataInfoNew and
    // GetUserLogonInfo, but is expected to write the log line once.
    m_engine->changedWeakPasswd();
    QCOMPARE(engineLines(QStringLiteral("AQAQAQ===send user info requst")), before + 1);

    // Read without a syncEngine(), so the requests must already be in the journal when the calls
    // return.
    const QList<SentRequest> sent = journal.take();
    QCOMPARE(requestNames(sent), QStringList({"SetUserGeneralInfo", "GetUserDataInfoNew", "SetUserPrivacyCfg",
                                              "GetUserDataInfoNew", "GetUserLogonInfo"}));
    // The record's user id, then the texts and byte in the server's order.
    const QVariantMap general = sent.at(0).fields;
    // setUserGeneralInfo() was given no user id, so this value can only come from what setUid()
    // stored.
    QCOMPARE(general.value("uid").toULongLong(), kUid);
    QCOMPARE(general.value("text1").toString(), QStringLiteral("first"));
    QCOMPARE(general.value("flag").toInt(), 5);
    QCOMPARE(general.value("text2").toString(), QStringLiteral("fourth"));
    QCOMPARE(general.value("text3").toString(), QStringLiteral("sixth"));
    QCOMPARE(general.value("text4").toString(), QStringLiteral("second"));
    QCOMPARE(sent.at(2).fields.value("flag").toULongLong(), quint64(0x40));
    QCOMPARE(sent.at(2).fields.value("value").toInt(), 1);

    // The server's notice that the login information changed asks for it again.
    UserLoginInfoChangedInform changed;
    changed.infoType = 2;
    QVERIFY(deliver(changed));
    const QList<SentRequest> again = journal.take();
    QCOMPARE(requestNames(again), QStringList({"GetUserLogonInfo"}));
    // Unlike the requests above, which the test's own calls made, this one must be sent from the
    // engine's thread, where the inform is handled.
    QCOMPARE(again.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));
}

void TestEngineProfile::userDataReply_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("pullDept"); // the JSON value of "isPullDept", or empty
    QTest::addColumn<bool>("depts");
    QTest::addColumn<int>("passwordLevel");

    // The levels 255 and 254 in the first two rows mark the border: 255 counts as a weak password
    // and asks for a change, 254 does not.
    QTest::newRow("code 0") << 0u << true << "1" << true << 255;
    QTest::newRow("code 0x3010001") << kAlsoSuccess << true << "0" << false << 254;
    // The quotes are part of the JSON, giving {"isPullDept":"3",...}. A number written as text is
    // accepted, and 3 counts as true just like 1.
    QTest::newRow("isPullDept as text") << 0u << true << "\"3\"" << true << 1;
    QTest::newRow("no isPullDept") << 0u << true << QString() << false << 1;
    // The dropped rows carry level 255 on purpose: if the engine processed them after all,
    // "needPasswd" and the other signals would show up.
    QTest::newRow("code 1: dropped") << 1u << false << "1" << false << 255;
    QTest::newRow("code 0x3010002: dropped") << 0x3010002u << false << "1" << false << 255;
}

void TestEngineProfile::userDataReply()
{
    QFETCH(uint, code);
    QFETCH(bool, applied);
    QFETCH(QString, pullDept);
    QFETCH(bool, depts);
    QFETCH(int, passwordLevel);

    // Set to something other than the mobile number in the reply, so the check further down can
    // prove that the reply leaves the telephone alone.
    m_engine->setTelephone(QStringLiteral("13000000001"));
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // The row's name goes into the web data, which makes the text unique. For the first row it is
    // {"isPullDept":1,"row":"code 0"}, so comparisons and log searches cannot match what another
    // row left behind.
    const QString web = pullDept.isEmpty() ? QStringLiteral(R"({"row":"%1"})").arg(tag)
                                           : QStringLiteral(R"({"isPullDept":%1,"row":"%2"})").arg(pullDept, tag);
    // One more than the current flags, because the "privacy" signal comes only when the value
    // changes. A dropped reply must leave the old value, which is `privacy - 1`.
    const quint64 privacy = m_engine->privacyFlags() + 1;
    const QString emailBefore = m_engine->email();
    const QString webBefore = m_engine->webData();
    const int unsetBefore = engineLines(QStringLiteral("head image unset"));
    // The web data is the user's own: the line gives its length only.
    const QString webLine = QStringLiteral("AQAQAQ===update web data is : *** %1").arg(web.size());
    // The searched line ends with the length of the web data; the first row's text has 31
    // characters, so it ends in "*** 31". Another row may have the same length, hence the count
    // before and after.
    const int webLineBefore = engineLines(webLine);

    GetUserDataInfoNew::Response reply = makeUserData(tag, web, privacy, quint8(passwordLevel));
    QVERIFY(deliver(reply, code));

    if (!applied) {
        // deliver() has already waited for the engine, so an empty record means that nothing was
        // emitted, not that the test looked too early.
        QCOMPARE(m_recorder->take(), QStringList());
        QCOMPARE(m_engine->email(), emailBefore);
        QCOMPARE(m_engine->webData(), webBefore);
        QCOMPARE(m_engine->privacyFlags(), privacy - 1);
        return;
    }
    // The order of the signals is checked as well as their presence. "avatarGet" comes at once
    // here because the reply has no avatar address and nothing needs to be downloaded.
    QStringList expected{QStringLiteral("webData ") + web, "configChanged", "userInfoGet",
                         QStringLiteral("depts %1").arg(depts), "privacy", "avatarGet"};
    if (passwordLevel == 255)
        expected.append("needPasswd");
    QCOMPARE(m_recorder->take(), expected);

    QVERIFY(m_engine->isUserInfoReady());
    QCOMPARE(m_engine->email(), tag + QStringLiteral("@mail.test"));
    QCOMPARE(m_engine->userAccount(), tag + QStringLiteral("-account"));
    QCOMPARE(m_engine->profileText1(), tag + QStringLiteral("-p1"));
    QCOMPARE(m_engine->profileText2(), tag + QStringLiteral("-p2"));
    QCOMPARE(m_engine->profileText3(), tag + QStringLiteral("-p3"));
    QCOMPARE(m_engine->profileFlag1(), true);
    QCOMPARE(m_engine->telephone(), QStringLiteral("13000000001")); // the reply's own is not taken
    QCOMPARE(m_engine->cloudDiskID(), 4000 + quint64(tag.size()));
    QCOMPARE(m_engine->passwordLevel(), quint64(passwordLevel));
    QCOMPARE(m_engine->isWeakPassword(), passwordLevel == 255);
    QCOMPARE(m_engine->privacyFlags(), privacy);
    QCOMPARE(m_engine->webData(), web);
    QCOMPARE(m_engine->userAvatar(), QString());
    QCOMPARE(engineLines(QStringLiteral("head image unset")), unsetBefore + 1);
    QCOMPARE(engineLines(webLine), webLineBefore + 1);
    // Searches the whole log, not just the engine's source file, for the full text of the web
    // data.
    QVERIFY(CapturedLog::containing(web).isEmpty());

    // The same privacy flags again: no privacy signal.
    QVERIFY(deliver(reply, code));
    // The other signals are repeated even though nothing changed, so only the absence of "privacy"
    // is checked.
    QVERIFY(!m_recorder->take().contains("privacy"));
}

void TestEngineProfile::laneNameIsKeptForTheSignedInUser()
{
    ZolSettings* settings = ZolSettings::instance();
    // A marker value: as long as it is still there, no reply has handed a lane name on to
    // ZolLbServerInfo.
    ZolLbServerInfo::setBaggageHuidu(QStringLiteral("untouched"));
    const quint64 privacy = m_engine->privacyFlags();

    GetUserDataInfoNew::Response first = makeUserData("lane", R"({"features":{"ClientLaneName":"lane-a"}})", privacy);
    QVERIFY(deliver(first));
    QCOMPARE(settings->getClientLaneName(kUid), QStringLiteral("lane-a"));
    // The name belongs to the id from setUid(). User 0 is what a signed-out engine answers with,
    // and nothing may be stored under it.
    QCOMPARE(settings->getClientLaneName(0), QString());
    QCOMPARE(ZolLbServerInfo::getBaggageHuidu(), QStringLiteral("untouched"));
    // Counts over the whole log so far, with no count taken before. It holds only while the tests
    // declared earlier neither write this line nor fail to keep "features" out of their web data.
    QCOMPARE(engineLines(QStringLiteral("AQAQAQ===s: ***")), 1);
    QVERIFY(CapturedLog::containing(QStringLiteral("lane-a")).isEmpty());

    // The next reply hands the stored name on before storing its own (none).
    GetUserDataInfoNew::Response second = makeUserData("lane", R"({"features":{"Other":1}})", privacy);
    QVERIFY(deliver(second));
    // The engine reads the stored name before replacing it. "lane-a" from the first reply is
    // passed on now, and then the empty name from this reply takes its place.
    QCOMPARE(ZolLbServerInfo::getBaggageHuidu(), QStringLiteral("lane-a"));
    QCOMPARE(settings->getClientLaneName(kUid), QString());

    // Puts the marker back, as the previous reply replaced it with "lane-a".
    ZolLbServerInfo::setBaggageHuidu(QStringLiteral("untouched"));
    GetUserDataInfoNew::Response third = makeUserData("lane", R"({"features":{"ClientLaneName":"lane-c"}})", privacy);
    QVERIFY(deliver(third));
    QCOMPARE(ZolLbServerInfo::getBaggageHuidu(), QStringLiteral("untouched")); // nothing stored before
    QCOMPARE(settings->getClientLaneName(kUid), QStringLiteral("lane-c"));

    // Web data that is no JSON stores an empty name.
    GetUserDataInfoNew::Response fourth = makeUserData("lane", "features", privacy);
    QVERIFY(deliver(fourth));
    // Even a reply whose web data cannot be parsed first hands on the name stored by the third
    // reply; only after that is the stored name emptied.
    QCOMPARE(ZolLbServerInfo::getBaggageHuidu(), QStringLiteral("lane-c"));
    QCOMPARE(settings->getClientLaneName(kUid), QString());
    QCOMPARE(settings->getClientLaneName(0), QString());
}

void TestEngineProfile::deferredLoginIsTracked()
{
    // Registers the phone number that makeGeneralInfo() puts in the reply. It has to reach the
    // tracked event, but the macro at the end checks that it is not in the log.
    zol::test::SecretGuard guard({QStringLiteral("13999999999")});
    ZolTrack* track = ZolTrack::instance();
    // Picks out the "Login" events by name, so other events recorded along the way do not disturb
    // the counts.
    auto loginEvents = [track] {
        QList<ZolTrack::Event> found;
        for (const ZolTrack::Event& event : track->recordedEvents()) {
            if (event.name == QLatin1String("Login"))
                found.append(event);
        }
        return found;
    };
    track->clearRecordedEvents();
    GetUserDataInfoNew::Response reply = makeUserData("track", "{}", m_engine->privacyFlags());

    QVERIFY(deliver(reply));
    // Without a login type set for later, a user data reply tracks no sign-in.
    QCOMPARE(loginEvents().size(), 0);

    // Leaves a sign-in waiting to be tracked. The next user data reply completes it with its own
    // mobile number, the same number that userDataReply() shows is not taken into the user record.
    track->setLaterTrackLoginType(QStringLiteral("phone"));
    QVERIFY(deliver(reply));
    const QList<ZolTrack::Event> events = loginEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().properties.value("phone_number").toString(), QStringLiteral("13999999999"));
    QCOMPARE(events.first().properties.value("is_success").toBool(), true);
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

void TestEngineProfile::generalInfo_data()
{
    QTest::addColumn<bool>("inform");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QStringList>("expected"); // empty: dropped

    // Both messages fill the record alike but announce it differently: the reply to a change
    // starts with its result code, while the inform ends with a general update signal.
    const QStringList set{"userInfoSet 0", "configChanged", "userInfoGet"};
    const QStringList update{"configChanged", "userInfoGet", "userInfoUpdate"};
    QTest::newRow("change reply, code 0") << false << 0u << set;
    QTest::newRow("change reply, code 0x3010001: dropped") << false << kAlsoSuccess << QStringList();
    QTest::newRow("change reply, code 1: dropped") << false << 1u << QStringList();
    QTest::newRow("inform, code 0") << true << 0u << update;
    QTest::newRow("inform, code 0x3010001") << true << kAlsoSuccess << update;
    QTest::newRow("inform, code 2: dropped") << true << 2u << QStringList();
}

void TestEngineProfile::generalInfo()
{
    QFETCH(bool, inform);
    QFETCH(uint, code);
    QFETCH(QStringList, expected);

    // Puts known web data into the record through a configuration inform, so the end of the test
    // can show that general information leaves it alone. The privacy flags are sent unchanged, and
    // take() below discards the signals of this preparation.
    const QString web = QStringLiteral(R"({"kept":1})");
    UserInfoCfgSyncInform config;
    config.cfgInfo.configText = web.toStdString();
    config.cfgInfo.privacyFlags = m_engine->privacyFlags();
    QVERIFY(deliver(config));
    m_engine->setTelephone(QStringLiteral("13000000002"));
    const QString emailBefore = m_engine->email();
    m_recorder->take();

    // Unique for each row: the change reply with code 0 gives "general00", the inform with code 0
    // gives "general10". Values left by an earlier row therefore cannot pass for this one's.
    const QString tag = QStringLiteral("general%1%2").arg(int(inform)).arg(code);
    if (inform) {
        UserGeneralInfoSyncInform message;
        message.generalInfo = makeGeneralInfo(tag);
        QVERIFY(deliver(message, code));
    } else {
        SetUserGeneralInfo::Response message;
        message.generalInfo = makeGeneralInfo(tag);
        QVERIFY(deliver(message, code));
    }

    QCOMPARE(m_recorder->take(), expected);
    // A dropped message must also leave the record alone; the email stands for the rest of it.
    if (expected.isEmpty()) {
        QCOMPARE(m_engine->email(), emailBefore);
        return;
    }
    QCOMPARE(m_engine->email(), tag + QStringLiteral("@mail.test"));
    QCOMPARE(m_engine->userAccount(), tag + QStringLiteral("-account"));
    QCOMPARE(m_engine->profileText1(), tag + QStringLiteral("-p1"));
    QCOMPARE(m_engine->profileText2(), tag + QStringLiteral("-p2"));
    QCOMPARE(m_engine->profileText3(), tag + QStringLiteral("-p3"));
    QCOMPARE(m_engine->profileFlag1(), true);
    // What general information does not carry stays.
    QCOMPARE(m_engine->telephone(), QStringLiteral("13000000002"));
    QCOMPARE(m_engine->webData(), web);
}

void TestEngineProfile::privacy_data()
{
    QTest::addColumn<bool>("inform");
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("newFlags");
    QTest::addColumn<bool>("applied");

    QTest::newRow("reply, new flags") << false << 0u << true << true;
    QTest::newRow("reply, same flags") << false << 0u << false << true;
    QTest::newRow("reply, code 1") << false << 1u << true << false;
    // The strict side of the second success code: a user data reply with it is accepted, this one
    // is not.
    QTest::newRow("reply, code 0x3010001") << false << kAlsoSuccess << true << false;
    QTest::newRow("inform, new flags") << true << 0u << true << true;
    QTest::newRow("inform, same flags") << true << 0u << false << true;
    QTest::newRow("inform, code 1") << true << 1u << true << false;
}

void TestEngineProfile::privacy()
{
    QFETCH(bool, inform);
    QFETCH(uint, code);
    QFETCH(bool, newFlags);
    QFETCH(bool, applied);

    // The message below carries 32, so finding 31 afterwards proves that its cloud disk id was
    // ignored.
    m_engine->setCloudDiskID(31);
    const quint64 before = m_engine->privacyFlags();
    const quint64 levelBefore = m_engine->passwordLevel();
    const QString webBefore = m_engine->webData();
    // Adding 16 guarantees different flags whatever the earlier tests left in the record.
    const quint64 flags = newFlags ? before + 16 : before;
    GetUserConfigInfo::CfgInfo cfg;
    // Always differs from the stored level, even at the top of the range, where 255 + 1 wraps to 0
    // in a quint8.
    cfg.passwordLevel = quint8(levelBefore + 1);
    cfg.cloudDiskId = 32;
    cfg.privacyFlags = flags;
    cfg.configText = R"({"privacyRow":1})";

    if (inform) {
        UserInfoCfgSyncInform message;
        message.cfgInfo = cfg;
        QVERIFY(deliver(message, code));
    } else {
        SetUserPrivacyCfg::Response message;
        message.cfgInfo = cfg;
        QVERIFY(deliver(message, code));
    }

    // Only the inform takes the web data over, and it announces that before the flags. An accepted
    // reply with unchanged flags is therefore expected to emit nothing.
    QStringList expected;
    if (applied && inform)
        expected << QStringLiteral(R"(webData {"privacyRow":1})") << "configChanged";
    if (applied && newFlags)
        expected << "privacy";
    QCOMPARE(m_recorder->take(), expected);
    QCOMPARE(m_engine->privacyFlags(), applied ? flags : before);
    // The reply carries the same new web data as the inform, so finding the old text shows that it
    // was passed over.
    QCOMPARE(m_engine->webData(), applied && inform ? QStringLiteral(R"({"privacyRow":1})") : webBefore);
    // Neither message changes the cloud disk or the password level.
    QCOMPARE(m_engine->cloudDiskID(), quint64(31));
    QCOMPARE(m_engine->passwordLevel(), levelBefore);
}

void TestEngineProfile::loginInfo_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("accountProperty");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<uint>("region");

    QTest::newRow("full reply") << 0u << "13611112222"
                                << "user@mail.test" << 1 << "user-secret-77" << 9u;
    QTest::newRow("empty texts") << 0u << QString() << QString() << 0 << QString() << 0u;
    // A failed reply carries nothing; it must leave the stored values alone.
    QTest::newRow("failed reply") << 0x2010003u << QString() << QString() << 0 << QString() << 0u;
    // Each value differs from what the test stores beforehand. Region 0 would turn
    // isDefaultRegion() to true, and the texts would replace the telephone and the email, if the
    // engine took anything from a failed reply.
    QTest::newRow("failed reply with values") << 7u << "13600000000"
                                              << "other@mail.test" << 1 << "other-secret-9" << 0u;
}

void TestEngineProfile::loginInfo()
{
    QFETCH(uint, code);
    QFETCH(QString, mobile);
    QFETCH(QString, email);
    QFETCH(int, accountProperty);
    QFETCH(QString, secret);
    QFETCH(uint, region);
    const QString earlierSecret = QStringLiteral("earlier-secret-5");
    zol::test::SecretGuard guard({secret, earlierSecret, kDefaultSecret});

    // What an earlier sign-in left.
    m_engine->setTelephone(QStringLiteral("13000000009"));
    m_engine->setAppSecret(earlierSecret);
    // Any region but 0, so that isDefaultRegion() starts out false and a change to region 0 can be
    // seen.
    m_engine->setRegion(4);
    const QString emailBefore = m_engine->email();
    const bool propertyBefore = m_engine->isAccountPropertyOne();
    // Clears after the preparation, so the lines counted below come from this reply and from the
    // getAppSecret() call that follows it.
    CapturedLog::clear();

    GetUserLogonInfo::Response reply;
    reply.mobile = mobile.toStdString();
    reply.email = email.toStdString();
    reply.accountProperty = quint8(accountProperty);
    reply.appSecret = secret.toStdString();
    reply.region = region;
    QVERIFY(deliver(reply, code));

    // Signed out, getAppSecret() warns exactly when a secret is stored.
    m_engine->getAppSecret();
    // getAppSecret() does not give out the stored secret while signed out, so its warning in the
    // log is the evidence used here.
    const bool secretStored = !CapturedLog::containing(kSignedOutWithSecret).isEmpty();

    if (code != 0) {
        QCOMPARE(m_recorder->take(), QStringList());
        // The code appears in decimal: 0x2010003 is written as 33619971.
        QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("response error: %1").arg(code)).size(), 1);
        QCOMPARE(m_engine->telephone(), QStringLiteral("13000000009"));
        QCOMPARE(m_engine->email(), emailBefore);
        QCOMPARE(m_engine->isDefaultRegion(), false);
        QCOMPARE(m_engine->isAccountPropertyOne(), propertyBefore);
        QVERIFY(secretStored);
    } else {
        // Both signals come even when the reply's texts are empty, and the empty texts replace the
        // earlier telephone and email.
        QCOMPARE(m_recorder->take(), QStringList({"telephone " + mobile, "email " + email}));
        QCOMPARE(m_engine->telephone(), mobile);
        QCOMPARE(m_engine->email(), email);
        QCOMPARE(m_engine->isDefaultRegion(), region == 0);
        QCOMPARE(m_engine->isAccountPropertyOne(), accountProperty == 1);
        // An empty secret in a successful reply removes the earlier one; in a failed reply the
        // earlier one stays, as checked above.
        QCOMPARE(secretStored, !secret.isEmpty());
        const QList<CapturedLine> masked = CapturedLog::from(kImplFile, QStringLiteral("UserMobileInfoResponse:"));
        // The line is written only when there is a secret, and then with asterisks in its place.
        QCOMPARE(masked.size(), secret.isEmpty() ? 0 : 1);
        if (!secret.isEmpty())
            QCOMPARE(masked.first().message, QStringLiteral("UserMobileInfoResponse: ***"));
        // The token request starts (to the dynamic content address, none here).
        QTRY_VERIFY(!CapturedLog::containing(QStringLiteral("WebProxy token request")).isEmpty());
    }
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
    // Removes the secret so that the later tests do not start with one stored.
    m_engine->setAppSecret(QString());
}

void TestEngineProfile::avatarInform_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("avatar"); // expected userAvatar(); empty: unchanged
    QTest::addColumn<bool>("plainLine");

    // Of the two sizes in the description, the small one becomes the user's avatar address.
    QTest::newRow("JSON description") << 0u << R"({"small":"http://127.0.0.1:9/s1.png","large":"x"})"
                                      << "http://127.0.0.1:9/s1.png" << false;
    // Text that is not a JSON description is used as the address as it stands, and the engine logs
    // it once.
    QTest::newRow("plain address") << 0u << "http://127.0.0.1:9/plain.png"
                                   << "http://127.0.0.1:9/plain.png" << true;
    QTest::newRow("code 3") << 3u << "http://127.0.0.1:9/refused.png" << QString() << false;
}

void TestEngineProfile::avatarInform()
{
    QFETCH(uint, code);
    QFETCH(QString, received);
    QFETCH(QString, avatar);
    QFETCH(bool, plainLine);

    const QString before = m_engine->userAvatar();
    CapturedLog::clear();
    UserAvatarURLSyncInform inform;
    inform.avatarUrl = received.toStdString();
    QVERIFY(deliver(inform, code));

    QCOMPARE(m_engine->userAvatar(), avatar.isEmpty() ? before : avatar);
    // The 3 is written out because the only refused row uses that code; the other rows expect no
    // such line.
    QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("response fault: 3")).size(), code == 3 ? 1 : 0);
    int plain = 0;
    // Compares whole messages, so a line that merely contains the address does not count.
    for (const CapturedLine& line : CapturedLog::from(kImplFile)) {
        if (line.message == received)
            ++plain;
    }
    QCOMPARE(plain, plainLine ? 1 : 0);
    // The avatar comes with the avatar store's signal, never at once.
    QCOMPARE(m_recorder->take(), QStringList());
}

void TestEngineProfile::storedAvatarReachesTheClient()
{
    AvatarManager& avatars = AvatarManager::instance();
    // Neither id is the user's own; the neighbouring id would reveal a comparison that is not
    // exact.
    emit avatars.userAvatarChanged(std::vector<quint64>{kUid + 1, 5});
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_recorder->take(), QStringList());

    // The user's id comes second here, so the engine has to look through the list and not just at
    // its first entry.
    emit avatars.userAvatarChanged(std::vector<quint64>{5, kUid});
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_recorder->take(), QStringList({"avatarGet"}));
}

// Needs the avatar store's downloads: the picture comes from the local server.
void TestEngineProfile::avatarDownloadedOnceThenKept()
{
    // A real picture encoded as PNG, since the avatar store has to be able to keep what it
    // downloads.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));
    m_http->setRoute("GET", "/avatar/own-small.png", LocalHttpServer::Reply::file(png).withHeader("Content-Type", "image/png"));
    const QString description =
        QStringLiteral(R"({"small":"%1","large":"%2"})").arg(m_http->url("/avatar/own-small.png"), m_http->url("/l.png"));
    // Both lines may already be in the log from earlier tests, so only the increase counts.
    const int existBefore = engineLines(QStringLiteral("head image exist"));
    const int unsetBefore = engineLines(QStringLiteral("head image unset"));
    const quint64 privacy = m_engine->privacyFlags();

    // The password level is given only to reach the avatar parameter behind it; it equals the
    // default.
    GetUserDataInfoNew::Response reply = makeUserData("avatar", "{}", privacy, 1, description);
    QVERIFY(deliver(reply));
    // The address is in the record as soon as the reply is handled, before the picture has
    // arrived. Neither log line is expected here, because an address is set but no picture is
    // stored for it yet.
    QCOMPARE(m_engine->userAvatar(), m_http->url("/avatar/own-small.png"));
    QCOMPARE(engineLines(QStringLiteral("head image exist")), existBefore);
    QCOMPARE(engineLines(QStringLiteral("head image unset")), unsetBefore);
    // The download is started; the signal follows once the picture is stored.
    // One download per user and size runs at a time: one still running from
    // the tests before holds this one back, so the reply comes again, as the
    // service sends it again, until the new address is asked for.
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Checked on every pass, so the reply is not sent again once the server has seen the
            // request.
            if (!m_http->requestsTo("/avatar/own-small.png").isEmpty())
                return true;
            if (sinceDelivery.elapsed() > 1000) {
                deliver(reply);
                sinceDelivery.restart();
            }
            return false;
        },
        30000));
    // Uses seen() and not take(), because the condition is evaluated repeatedly and must not empty
    // the record.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->seen().contains("avatarGet"), 30000);
    // However often the reply was repeated above, the picture may be fetched only once.
    QCOMPARE(m_http->requestsTo("/avatar/own-small.png").size(), 1);
    QVERIFY(AvatarManager::instance().hasAavatar(kUid));
    // The number of signals so far depends on how often the reply was repeated, so they are
    // dropped before the exact comparison below.
    m_recorder->take();

    // The same description again: the stored picture is used.
    QVERIFY(deliver(reply));
    QCOMPARE(engineLines(QStringLiteral("head image exist")), existBefore + 1);
    // With the picture already stored, "avatarGet" follows directly. "privacy" is missing because
    // the flags are the same, and "needPasswd" because the level is 1.
    QCOMPARE(m_recorder->take(),
             QStringList({"webData {}", "configChanged", "userInfoGet", QStringLiteral("depts %1").arg(false), "avatarGet"}));
    QCOMPARE(m_http->requestsTo("/avatar/own-small.png").size(), 1);
}

void TestEngineProfile::signInEvents_data()
{
    QTest::addColumn<int>("reason");
    QTest::newRow("user sign-in") << int(ZolEngine::LoginReasonUser);
    QTest::newRow("reconnect") << int(ZolEngine::LoginReasonReconnect);
}

void TestEngineProfile::signInEvents()
{
    QFETCH(int, reason);
    ZolEngine::LoginObject* login = m_engine->loginObject();

    // Brings the engine into the broken-down state, and the kick after it into the kicked-out
    // state, so the sign-in has both to deal with.
    ServerProxy::instance().raise(std::make_shared<ZL::AccessDisconnected>());
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_engine->isBasicBreakdown());

    KickUserDeviceInform kick;
    kick.reason = 1;
    QVERIFY(deliver(kick));
    QVERIFY(m_engine->isKickedOut());
    QVERIFY(m_recorder->take().contains("kickout"));
    QCOMPARE(engineLines(QStringLiteral("ZolEngine::CoreEngineImpl::onKickout")) > 0, true);

    // The log and the journal are cleared here so that what is found below belongs to the sign-in
    // and not to the disconnect or the kick.
    CapturedLog::clear();
    ServerProxy::instance().journal().clear();
    // The reason is set before the signal, as the signal carries none and the engine's log line
    // must show this one.
    login->setLoginReason(ZolEngine::LoginReason(reason));
    emit login->signalLoginOK();
    QVERIFY(syncEngine(m_engine));

    QVERIFY(!m_engine->isKickedOut());
    QVERIFY(ServerProxy::instance().journal().count("GetUserLogonInfo") >= 1);
    QCOMPARE(engineLines(QStringLiteral("reason: %1").arg(reason)), 1);
    const bool reconnect = reason == int(ZolEngine::LoginReasonReconnect);
    // Either kind of sign-in ends the kicked-out state, but only a reconnect ends the breakdown
    // and reports it with "reconnected".
    QCOMPARE(m_engine->isBasicBreakdown(), !reconnect);
    QCOMPARE(m_recorder->take().contains("reconnected"), reconnect);
    QCOMPARE(engineLines(QStringLiteral("signalBasicReconnected")), reconnect ? 1 : 0);

    // The user sign-in leaves the breakdown set, so it is cleared by hand for whatever runs next,
    // and the login reason is put back as well.
    m_engine->clearBasicBreakdown();
    login->setLoginReason(ZolEngine::LoginReasonUser);
}

void TestEngineProfile::gatewayAddress_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QString>("text");
    // The highest byte is the first part of the address: 0x0A, 0x00, 0x01, 0x05 reads 10.0.1.5.
    QTest::newRow("code 0") << 0u << 0x0A000105u << "10.0.1.5";
    // The gateway's reply is taken whatever its code.
    QTest::newRow("code 9") << 9u << 0xC0A80001u << "192.168.0.1";
}

void TestEngineProfile::gatewayAddress()
{
    QFETCH(uint, code);
    QFETCH(uint, address);
    QFETCH(QString, text);

    LBGateway::Response reply;
    reply.gatewayAddress = IPAddress(address);
    QVERIFY(deliver(reply, code));
    QCOMPARE(m_engine->clientIp(), text);
    // The tracking object must receive the same address text as the engine.
    QCOMPARE(ZolTrack::instance()->clientIp(), text);
}

void TestEngineProfile::livecastList()
{
    const QStringList list{QStringLiteral("10.1.1.1"), QStringLiteral("10.1.1.2")};
    // Emitted on the login object's behalf; the engine has to take the list over in the same
    // order.
    emit m_engine->loginObject()->signalLivecastIpListChanged(list);
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_engine->livecastServerIps(), list);
}

void TestEngineProfile::identity_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("errNo");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("logged"); // the start of the engine's line

    // An error number of 1 means success here. In the refused row the HTTP exchange itself works,
    // but the API answers 0 with the message "denied", which must appear in the log line.
    QTest::newRow("success") << 200 << 1 << true << "requestUserIdentity 1 0";
    QTest::newRow("refused by the API") << 200 << 0 << false << "requestUserIdentity 0 0 denied";
    QTest::newRow("HTTP failure") << 500 << 0 << false << "requestUserIdentity 0";
}

void TestEngineProfile::identity()
{
    QFETCH(int, status);
    QFETCH(int, errNo);
    QFETCH(bool, stored);
    QFETCH(QString, logged);
    zol::test::SecretGuard guard({kDefaultSecret});

    // The path comes without its leading slash, which the local server's routes need.
    const QString path = QLatin1Char('/') + ZolNetworkRequestUtil::userIdentityPath();
    const QJsonObject identity{{"role", "teacher"}, {"schoolId", 12}};
    m_http->clearRequests();
    m_http->setRoute("POST", path,
                     status == 200 ? LocalHttpServer::Reply::api(errNo, errNo == 1 ? QString() : "denied", identity)
                                   : LocalHttpServer::Reply::failing(status));
    // Starts without a stored identity, so hasUserIdentity() afterwards depends on this row's
    // reply alone.
    SchoolDataManager::instance()->clear();
    CapturedLog::clear();

    // Only queues the call, which then runs on the engine's thread, as the thread name checked at
    // the end confirms. The result can only be awaited through the signal.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "requestUserIdentity", Qt::QueuedConnection));
    // The signal comes after failures too, so it says that the request is finished, not that an
    // identity is available.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->seen().contains("identity"), 60000);
    QCOMPARE(m_recorder->take(), QStringList({"identity"}));

    QCOMPARE(m_http->requestsTo(path).size(), 1);
    // Signed out, the request names user 0; a real sign-in gives the user's id.
    QCOMPARE(m_http->requestsTo(path).first().json().value("UID").toVariant().toULongLong(), quint64(0));
    QCOMPARE(SchoolDataManager::instance()->hasUserIdentity(), stored);
    if (stored)
        QCOMPARE(SchoolDataManager::instance()->userIdentityDetail(), identity);
    const QList<CapturedLine> lines = CapturedLog::from(kImplFile, QStringLiteral("requestUserIdentity"));
    QCOMPARE(lines.size(), 1);
    // On a mismatch the actual log line is printed, which a plain QVERIFY would not show.
    QVERIFY2(lines.first().message.startsWith(logged), qPrintable(lines.first().message));
    QCOMPARE(lines.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

// Provides the program's entry point for this class. The .moc file has to be included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
ZOL_ENGINE_TEST_MAIN(TestEngineProfile)
#include "tst_engine_profile.moc"
