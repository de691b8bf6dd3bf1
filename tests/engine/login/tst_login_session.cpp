// The sign-in session of the real engine: entry points, the login reply,
// time-out, sign-out and reconnection. The functions run in order and share
// the session's state: each leaves the login timer stopped.

#include <QtTest>

#include <memory>

#include <QSemaphore>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LoginTestSupport.h"
#include "SecretGuard.h"
#include "ZolSettings.h"
#include "ZolTrack.h"

using namespace logintest;
using ZolEngine::LoginObject;

namespace {

// Tests compare this and kAppSecret with QVERIFY(a == b) and not with QCOMPARE, which would print
// both values when it fails.
const QString kPassword = QStringLiteral("Pw-7731-secret");
const QString kAppSecret = QStringLiteral("as-5c1e9b-secret");
const QString kPhone = QStringLiteral("13800138000");
const QString kEngineThread = QStringLiteral("QThread-CoreEngineImpl");

// One sign-in entry point, called from the test thread.
void callEntry(LoginObject* login, const QString& entry, int zone, const QString& account, qulonglong uid,
               bool flag, int passwordType, int reason)
{
    // Each entry uses only the arguments it takes and ignores the others, so a row may fill those
    // with anything. "user4" calls the slot by name with four arguments, which leaves out the
    // reason.
    if (entry == QLatin1String("user"))
        login->onUserLogin(zone, account, kPassword, passwordType, reason);
    else if (entry == QLatin1String("user4"))
        QMetaObject::invokeMethod(login, "onUserLogin", Q_ARG(int, zone), Q_ARG(QString, account),
                                  Q_ARG(QString, kPassword), Q_ARG(int, passwordType));
    else if (entry == QLatin1String("email"))
        login->onEmailLogin(account, kPassword, passwordType, flag);
    else if (entry == QLatin1String("scan"))
        login->onScanLogin(uid, kPassword, passwordType, flag);
    else if (entry == QLatin1String("nfc"))
        login->onNFCLogin(uid, kPassword, passwordType);
    else if (entry == QLatin1String("huawei"))
        login->onHuaweiLogin(uid, kPassword);
    else if (entry == QLatin1String("token"))
        login->onAuthTokenLogin(uid, kPassword);
    else if (entry == QLatin1String("guest"))
        login->onAnonymousLogin();
    else if (entry == QLatin1String("empty"))
        login->onUserLogin(zone, QString(), QString(), passwordType, reason);
    else if (entry == QLatin1String("force")) {
        // Earlier rows leave their credentials in the login object, and a forced sign-in would
        // send them again. Clearing first makes this the case with nothing to send.
        login->clearLoginPrepareStatus();
        login->onUserForceLogin();
    } else
        QFAIL("unknown entry");
}

// Holds the login object's thread in a queued call, so that whatever the test
// calls meanwhile waits in that thread's queue, in call order.
class ThreadHold
{
public:
    // Returns only once the object's thread is inside the queued call and waiting there. It must
    // be used from another thread: on the object's own thread the queued call could not run, and
    // the constructor would wait forever.
    explicit ThreadHold(QObject* object)
    {
        QMetaObject::invokeMethod(
            object,
            [this] {
                m_entered.release();
                m_released.acquire();
            },
            Qt::QueuedConnection);
        m_entered.acquire();
    }
    // Lets the thread go even when a failed check leaves the test function early. Otherwise the
    // engine thread would stay blocked.
    ~ThreadHold() { release(); }
    void release()
    {
        // Makes release() take effect once, so the destructor does nothing after an explicit call.
        if (!m_done) {
            m_done = true;
            m_released.release();
        }
    }

private:
    QSemaphore m_entered;
    QSemaphore m_released;
    bool m_done = false;
};

// The reply names the running application's own version as the current one, so there is no version
// difference to act on, only the check-in itself.
bool deliverPlainCheckIn()
{
    CheckIn::Response reply;
    reply.SetResponseCode(0);
    reply.currentVersion = QCoreApplication::applicationVersion().toStdString();
    return ServerProxy::instance().deliver(reply) && ServerProxy::instance().flush();
}

// Picks the "Login" events out of everything recorded, in recording order, so that other tracking
// does not disturb the counts.
QList<ZolTrack::Event> loginEvents()
{
    QList<ZolTrack::Event> found;
    for (const ZolTrack::Event& event : ZolTrack::instance()->recordedEvents()) {
        if (event.name == QLatin1String("Login"))
            found << event;
    }
    return found;
}

} // namespace

// Most tests start a sign-in from the test thread, wait with syncEngine, deliver a reply and
// compare the signals in order. firstSuccess() leaves the session signed in for reconnection() and
// timeoutWhileSignedIn(), and logoutDuringSignIn() signs it out again for lateReplyAfterTimeout().
// Moving a function or running one alone can therefore break its preconditions.
class TestLoginSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void entryPoints_data();
    void entryPoints();
    void replyCodes_data();
    void replyCodes();
    void firstSuccess();
    void reconnection();
    void timeoutWhileSignedIn();
    void logoutDuringSignIn();
    void lateReplyAfterTimeout();
    void requestTextFormsHideSecrets();
    void settersKeepCallOrder_data();
    void settersKeepCallOrder();

private:
    // Sends one account sign-in and forgets what it emitted.
    void startSignIn(const QString& account);

    ZolEngine::CoreEngine* m_engine = nullptr;
    LoginObject* m_login = nullptr;
    std::unique_ptr<SignalLog> m_log;
    std::unique_ptr<zol::test::SecretGuard> m_guard;
};

void TestLoginSession::initTestCase()
{
    CapturedLog::install();
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    QVERIFY(m_login);
    QVERIFY(loginTimer(m_login));
    QCOMPARE(loginTimer(m_login)->interval(), 15000);
    // A repeating timer goes on until it is stopped, which is why the tests check after each
    // reply, time-out and sign-out that it is no longer active.
    QVERIFY(!loginTimer(m_login)->isSingleShot());
    // The engine is passed along as well, so the log also holds its "engine reconnected" line,
    // which reconnection() places among the login signals.
    m_log = std::make_unique<SignalLog>(m_login, m_engine);
}

void TestLoginSession::init()
{
    // A new guard for each function and row, set up before anything is sent, watches for both
    // secrets.
    m_guard = std::make_unique<zol::test::SecretGuard>(std::initializer_list<QString>{kPassword, kAppSecret});
    ServerProxy::instance().journal().clear();
    ZolTrack::instance()->clearRecordedEvents();
    m_log->clear();
    CapturedLog::clear();
}

void TestLoginSession::cleanup()
{
    // A timer left running could fire during a later function and add a needBreakDown to its
    // signals.
    stopLoginTimer(m_login);
    // Qt's warnings about starting or stopping a timer from the wrong thread contain these words.
    // They would mean that an entry point touched the login timer on the test thread.
    for (const CapturedLine& line : CapturedLog::lines())
        QVERIFY2(!line.message.contains(QLatin1String("another thread")), qPrintable(line.message));
    // The log has to be checked while the guard still exists, so the reset comes after it.
    ZOL_VERIFY_NO_SECRET_IN_LOG(*m_guard);
    m_guard.reset();
}

// Brings the session to the point where one request is out and the login timer runs. All three
// records are then emptied, so the caller sees only what the reply causes.
void TestLoginSession::startSignIn(const QString& account)
{
    m_login->onUserLogin(86, account, kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(sentLogins().size(), 1);
    ServerProxy::instance().journal().clear();
    ZolTrack::instance()->clearRecordedEvents();
    m_log->clear();
}

// The first seven columns are what the entry point is given, the other seven what the request and
// the login object must show afterwards. Rows share one login object, and no reply is ever
// delivered to them.
void TestLoginSession::entryPoints_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("zone");
    QTest::addColumn<QString>("account");
    QTest::addColumn<qulonglong>("uid");
    QTest::addColumn<bool>("flag"); // WeChat or Google
    QTest::addColumn<int>("passwordType");
    QTest::addColumn<int>("reason");
    // Expected; accountType -1: nothing is sent.
    QTest::addColumn<int>("accountType");
    QTest::addColumn<QString>("wireAccount");
    QTest::addColumn<int>("wirePasswordType");
    QTest::addColumn<int>("repetition");
    QTest::addColumn<int>("loginReason");
    QTest::addColumn<bool>("guest");
    QTest::addColumn<QStringList>("emitted");

    const QStringList none;
    const qulonglong uid = 9007199254740993ull; // beyond a double's integers
    // The number is 2^53 + 1. Passing it through a double would turn the last digit into 2, so
    // this text shows that the uid stays an integer on its way to the request.
    const QString uidText = QStringLiteral("9007199254740993");
    // The guest row comes first: every other row shows the flag cleared.
    QTest::newRow("guest") << "guest" << 0 << QString() << qulonglong(0) << false << 0 << 0 << -1 << QString() << 0
                           << 0 << 0 << true << none;
    QTest::newRow("user, home zone, telephone")
        << "user" << 86 << kPhone << qulonglong(0) << false << 3 << 0 << 2 << kPhone << 3 << 0 << 0 << false << none;
    // In zone 86 the account is sent as typed, and its form decides the type: the telephone number
    // above gives 2, the name gives 0.
    QTest::newRow("user, home zone, name") << "user" << 86 << "alice" << qulonglong(0) << false << 3 << 0 << 0
                                           << "alice" << 3 << 0 << 0 << false << none;
    // Outside zone 86 the account is sent as "00", the zone, a hyphen and the text: zone 1 gives
    // "001-alice" and zone 852 gives "00852-5551234". The type is then 2 even for a name.
    QTest::newRow("user, zone 1, name") << "user" << 1 << "alice" << qulonglong(0) << false << 3 << 0 << 2
                                        << "001-alice" << 3 << 0 << 0 << false << none;
    QTest::newRow("user, zone 852") << "user" << 852 << "5551234" << qulonglong(0) << false << 3 << 0 << 2
                                    << "00852-5551234" << 3 << 0 << 0 << false << none;
    // A reason other than 0 makes this a forced sign-in: repetition becomes 1 and the reason is
    // kept as given.
    QTest::newRow("user, reason given") << "user" << 86 << "alice" << qulonglong(0) << false << 3 << 3 << 0
                                        << "alice" << 3 << 1 << 3 << false << none;
    QTest::newRow("user, four arguments") << "user4" << 86 << "alice" << qulonglong(0) << false << 2 << 0 << 0
                                          << "alice" << 2 << 0 << 0 << false << none;
    QTest::newRow("email") << "email" << 0 << "a@example.org" << qulonglong(0) << false << 2 << 0 << 1
                           << "a@example.org" << 2 << 0 << 0 << false << none;
    // The flag changes only the reason and the repetition, from 0 and 0 to 5 and 1. The account
    // and its type stay as in the row above.
    QTest::newRow("email, Google") << "email" << 0 << "a@example.org" << qulonglong(0) << true << 2 << 0 << 1
                                   << "a@example.org" << 2 << 1 << 5 << false << none;
    QTest::newRow("scan code") << "scan" << 0 << QString() << uid << false << 4 << 0 << 0 << uidText << 4 << 1 << 2
                               << false << none;
    // For a scan the repetition is 1 either way, and the flag only moves the reason from 2 to 4.
    QTest::newRow("scan, WeChat") << "scan" << 0 << QString() << uid << true << 4 << 0 << 0 << uidText << 4 << 1
                                  << 4 << false << none;
    QTest::newRow("NFC card") << "nfc" << 0 << QString() << uid << false << 5 << 0 << 0 << uidText << 5 << 1 << 3
                              << false << none;
    // This entry takes no password type, so the 9 in the row is ignored and 0 is sent. It is also
    // the one row with a reason other than 0 whose repetition stays 0.
    QTest::newRow("Huawei") << "huawei" << 0 << QString() << uid << false << 9 << 0 << 0 << uidText << 0 << 0 << 7
                            << false << none;
    QTest::newRow("token on a large screen") << "token" << 0 << QString() << uid << false << 9 << 0 << 0 << uidText
                                             << 0 << 1 << 6 << false << none;
    // Empty texts are refused before anything is sent: the signal reports it and the timer does
    // not start. The forced sign-in in the next row is refused too, but without a signal.
    QTest::newRow("both texts empty") << "empty" << 86 << QString() << qulonglong(0) << false << 1 << 0 << -1
                                      << QString() << 0 << 0 << 0 << false << QStringList{"loginAccidentError"};
    QTest::newRow("force with empty texts") << "force" << 0 << QString() << qulonglong(0) << false << 0 << 0 << -1
                                            << QString() << 0 << 0 << 0 << false << none;
}

void TestLoginSession::entryPoints()
{
    QFETCH(QString, entry);
    QFETCH(int, zone);
    QFETCH(QString, account);
    QFETCH(qulonglong, uid);
    QFETCH(bool, flag);
    QFETCH(int, passwordType);
    QFETCH(int, reason);
    QFETCH(int, accountType);
    QFETCH(QString, wireAccount);
    QFETCH(int, wirePasswordType);
    QFETCH(int, repetition);
    QFETCH(int, loginReason);
    QFETCH(bool, guest);
    QFETCH(QStringList, emitted);

    callEntry(m_login, entry, zone, account, uid, flag, passwordType, reason);
    // The entry points only queue work for the engine thread, so nothing can be checked before
    // this wait, least of all that nothing was sent.
    QVERIFY(syncEngine(m_engine));

    const QList<SentRequest> sent = sentLogins();
    if (accountType < 0) {
        QVERIFY(sent.isEmpty());
        QVERIFY(!loginTimerActive(m_login));
    } else {
        QCOMPARE(sent.size(), 1);
        const QVariantMap& fields = sent.first().fields;
        QCOMPARE(fields.value("accountType").toInt(), accountType);
        QCOMPARE(fields.value("account").toString(), wireAccount);
        QCOMPARE(fields.value("passwordType").toInt(), wirePasswordType);
        QVERIFY(fields.value("password").toString() == kPassword);
        QCOMPARE(fields.value("repetition").toInt(), repetition);
        // The call came from the test thread, and the request must still go out on the engine's.
        QCOMPARE(sent.first().threadName, kEngineThread);
        QVERIFY(loginTimerActive(m_login));
    }
    QCOMPARE(int(m_login->loginReason()), loginReason);
    // Both reasons agree until a sign-in succeeds. firstSuccess() shows them part.
    QCOMPARE(int(m_login->loginReasonSrc()), loginReason);
    QCOMPARE(m_login->isGuestLogin(), guest);
    QCOMPARE(m_log->lines(), emitted);
    QVERIFY(!m_login->isLogined());
    QVERIFY(ZolTrack::instance()->beginLoginTime() > 0);
}

void TestLoginSession::replyCodes_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("appSecret");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QString>("failReason"); // empty: no tracking event

    // Builds the expected line of a loginError signal. The text is the identifier of a message,
    // not the message itself.
    auto error = [](const char* code, const char* text) {
        return QStringLiteral("loginError %1 '%2'").arg(QLatin1String(code), QLatin1String(text));
    };
    // This code is reported as a check-in error and not as a login error, and it is the one row
    // that records no tracking event.
    QTest::newRow("client version not supported")
        << 0x01040001u << QString() << QStringList{"checkInError 0x01040001 'ID_loginobject_ClientNoSupported' ''"}
        << QString();
    // The same code is written in two ways: the signal has eight lower-case digits, the tracking
    // event at least three upper-case ones. Code 0xA below is "0x0000000a" in one and "0x00A" in
    // the other.
    QTest::newRow("database") << 0x9u << QString()
                              << QStringList{error("0x00000009", "ID_loginobject_AccessDatabaseFailed")}
                              << "0x009:ID_loginobject_AccessDatabaseFailed";
    QTest::newRow("limit") << 0xAu << QString() << QStringList{error("0x0000000a", "ID_loginobject_LoginLimitReached")}
                           << "0x00A:ID_loginobject_LoginLimitReached";
    QTest::newRow("unknown account")
        << 0x02010001u << QString() << QStringList{error("0x02010001", "ID_loginobject_UnknownAccount")}
        << "0x02010001:ID_loginobject_UnknownAccount";
    QTest::newRow("account format")
        << 0x02010002u << QString() << QStringList{error("0x02010002", "ID_loginobject_IncorrectAccountFormat")}
        << "0x02010002:ID_loginobject_IncorrectAccountFormat";
    QTest::newRow("no such account")
        << 0x02010003u << QString() << QStringList{error("0x02010003", "ID_loginobject_AccountNotExist")}
        << "0x02010003:ID_loginobject_AccountNotExist";
    QTest::newRow("password") << 0x02010004u << QString()
                              << QStringList{error("0x02010004", "ID_loginobject_IncorrectPassword")}
                              << "0x02010004:ID_loginobject_IncorrectPassword";
    QTest::newRow("banned") << 0x02010005u << QString() << QStringList{error("0x02010005", "ID_AccountBanned")}
                            << "0x02010005:ID_AccountBanned";
    QTest::newRow("not activated")
        << 0x02010006u << QString() << QStringList{error("0x02010006", "ID_loginobject_UnactivatedAccount")}
        << "0x02010006:ID_loginobject_UnactivatedAccount";
    // Here the reply's uid is passed on before the error. The error has no text, so the tracked
    // reason ends right after its colon.
    QTest::newRow("local id") << 0x0201000Cu << QString() << QStringList{"uid 777", error("0x0201000c", "")}
                              << "0x0201000C:";
    // The uid travels in needCheckEmail here, and no separate uid signal comes.
    QTest::newRow("check e-mail") << 0x0201000Eu << QString()
                                  << QStringList{"needCheckEmail 777", error("0x0201000e", "")} << "0x0201000E:";
    QTest::newRow("0x01040002") << 0x01040002u << QString() << QStringList{error("0x01040002", "")} << "0x01040002:";
    QTest::newRow("0x01040004") << 0x01040004u << QString() << QStringList{error("0x01040004", "")} << "0x01040004:";
    QTest::newRow("0x01040006") << 0x01040006u << QString() << QStringList{error("0x01040006", "")} << "0x01040006:";
    // Unlike its three neighbours above this code does have a text, the same general one that the
    // unlisted code 7 gets.
    QTest::newRow("0x01040007") << 0x01040007u << QString()
                                << QStringList{error("0x01040007", "ID_loginobject_LoginFailed")}
                                << "0x01040007:ID_loginobject_LoginFailed";
    QTest::newRow("other") << 0x7u << QString() << QStringList{error("0x00000007", "ID_loginobject_LoginFailed")}
                           << "0x007:ID_loginobject_LoginFailed";
    // A secret in the reply is passed on even though the sign-in failed, and before the error. The
    // log line carries just the word, and the value is kept apart in secrets().
    QTest::newRow("failure carrying a secret")
        << 0x02010004u << kAppSecret
        << QStringList{"appSecret", error("0x02010004", "ID_loginobject_IncorrectPassword")}
        << "0x02010004:ID_loginobject_IncorrectPassword";
}

void TestLoginSession::replyCodes()
{
    QFETCH(uint, code);
    QFETCH(QString, appSecret);
    QFETCH(QStringList, emitted);
    QFETCH(QString, failReason);

    startSignIn(QStringLiteral("alice"));
    // The uid 777 goes with every code, so the exact signal lists also show that most failures do
    // not pass it on.
    QVERIFY(deliverLoginReply(code, 777, appSecret));
    QVERIFY(syncEngine(m_engine));

    QCOMPARE(m_log->lines(), emitted);
    if (!appSecret.isEmpty())
        QVERIFY(m_log->secrets() == QStringList{appSecret});
    // Holds for each recorded signal: receivers can count on the login object's own thread as the
    // sender.
    for (QThread* thread : m_log->threads())
        QCOMPARE(thread, m_login->thread());
    const QList<ZolTrack::Event> events = loginEvents();
    if (failReason.isEmpty()) {
        QVERIFY(events.isEmpty());
    } else {
        QCOMPARE(events.size(), 1);
        const QVariantMap& properties = events.first().properties;
        QCOMPARE(properties.value("login_type").toString(), QString::fromUtf8("主动登录"));
        // The property holds the account as typed, even when that is a name and not a number.
        QCOMPARE(properties.value("phone_number").toString(), QStringLiteral("alice"));
        // The type is checked before the value, because a text "false" would also convert to false
        // and hide a wrongly typed property.
        QCOMPARE(properties.value("is_success").userType(), int(QMetaType::Bool));
        QCOMPARE(properties.value("is_success").toBool(), false);
        QCOMPARE(properties.value("fail_reason").toString(), failReason);
    }
    QVERIFY(!loginTimerActive(m_login));
    QVERIFY(!m_login->isLogined());
    // A failed first sign-in leaves the session signed out. reconnection() shows the other case,
    // where a failure keeps it signed in.
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusNotLogined);
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonUser);
}

void TestLoginSession::firstSuccess()
{
    // Removed first, so that the "Auto" checked below cannot be a value left from an earlier run.
    ZolSettings::instance()->removeSettingKey(QStringLiteral("LastSerAddr/SerAddr"));
    startSignIn(kPhone);
    QVERIFY(deliverLoginReply(0, 4242, kAppSecret, 7));
    QVERIFY(syncEngine(m_engine));

    // The engine's finish-login handler saw reason 0: no reconnection.
    QCOMPARE(m_log->lines(),
             (QStringList{"appSecret", "uid 4242", "telephone 13800138000", "loginOK reason=0"}));
    QVERIFY(m_log->secrets() == QStringList{kAppSecret});
    // Success turns the reason to reconnect, so that the next forced sign-in counts as one. The
    // source reason still tells how the session began.
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonReconnect);
    QCOMPARE(m_login->loginReasonSrc(), ZolEngine::LoginReasonUser);
    QVERIFY(m_login->isLogined());
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogined);
    QVERIFY(!loginTimerActive(m_login));

    QCOMPARE(m_engine->uid(), quint64(4242));
    QCOMPARE(m_engine->telephone(), kPhone);
    QVERIFY(m_engine->getAppSecret() == kAppSecret);
    QCOMPARE(ZolSettings::instance()->getSetting(QStringLiteral("LastSerAddr/SerAddr")).toString(),
             QStringLiteral("Auto"));
    QCOMPARE(ZolTrack::instance()->loginUid(), QStringLiteral("4242"));

    const QList<ZolTrack::Event> events = loginEvents();
    QCOMPARE(events.size(), 1);
    const QVariantMap& properties = events.first().properties;
    QCOMPARE(properties.value("login_type").toString(), QString::fromUtf8("主动登录"));
    QCOMPARE(properties.value("phone_number").toString(), kPhone);
    // The account type recorded for a telephone number. A plain name behaves differently, as
    // lateReplyAfterTimeout() shows.
    QCOMPARE(properties.value("account_type").toString(), QString::fromUtf8("手机号"));
    QCOMPARE(properties.value("is_success").toBool(), true);
    // The key must be absent on success, not just empty.
    QVERIFY(!properties.contains("fail_reason"));
}

// Needs the session that firstSuccess() left signed in with the telephone account. The test passes
// no credentials: the login object has to send the ones it kept.
void TestLoginSession::reconnection()
{
    QVERIFY(m_login->isLogined());
    // Switched on here so that the check after the reply shows that a successful sign-in switches
    // it off.
    ZolTrack::instance()->setAutoLogin(true);

    // The client's reconnection: the kept credentials again, forced.
    m_login->onUserForceLogin();
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(sentLogins().size(), 1);
    // The first sign-in was an ordinary one with repetition 0. Forcing it changes that to 1 while
    // the account stays the same.
    QCOMPARE(sentLogins().first().fields.value("repetition").toInt(), 1);
    QCOMPARE(sentLogins().first().fields.value("account").toString(), kPhone);
    QVERIFY(deliverLoginReply(0, 4242));
    QVERIFY(syncEngine(m_engine));

    // The engine handles signalLoginOK before this log's own handler.
    QCOMPARE(m_log->lines(), (QStringList{"uid 4242", "telephone 13800138000", "engine reconnected",
                                          "loginOK reason=1"}));
    QVERIFY(!ZolTrack::instance()->isAutoLogin());
    QCOMPARE(loginEvents().size(), 1);
    QCOMPARE(loginEvents().first().properties.value("login_type").toString(), QString::fromUtf8("断线重连"));

    // A failed reconnection leaves the session signed in.
    m_log->clear();
    ZolTrack::instance()->clearRecordedEvents();
    // Asks again from the signed-in state, this time to be refused. The log and the events were
    // emptied, so only the second attempt counts.
    m_login->onUserForceLogin();
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0x02010004));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(),
             (QStringList{"loginErrorWhenReconnect", "loginError 0x02010004 'ID_loginobject_IncorrectPassword'"}));
    QCOMPARE(loginEvents().first().properties.value("fail_reason").toString(),
             QStringLiteral("0x02010004:ID_loginobject_IncorrectPassword"));
    // The code is the one that leaves a first sign-in signed out in replyCodes(). During a
    // reconnection the status and the reason must both survive it.
    QVERIFY(m_login->isLogined());
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogined);
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonReconnect);
}

void TestLoginSession::timeoutWhileSignedIn()
{
    m_login->onUserForceLogin();
    QVERIFY(syncEngine(m_engine));
    QVERIFY(loginTimerActive(m_login));
    // Calls the time-out handler directly, so the test does not wait the 15 seconds of the timer.
    QVERIFY(invokeOnLogin(m_login, "onTimeout"));

    QCOMPARE(m_log->lines(), QStringList{"needBreakDown"});
    QVERIFY(!loginTimerActive(m_login));
    QVERIFY(m_login->isLogined());
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogined);
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonReconnect);
    // The credentials stay, so another reconnection can use them. A time-out before any success
    // clears them, as lateReplyAfterTimeout() checks.
    QCOMPARE(m_login->getAccount().account, kPhone);
    QVERIFY(m_login->getPassword().text == kPassword);
}

void TestLoginSession::logoutDuringSignIn()
{
    m_login->onUserLogin(86, QStringLiteral("alice"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(loginTimerActive(m_login));

    QCOMPARE(m_login->requestLogout(), 0);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(!loginTimerActive(m_login));
    // The test has delivered no reply to the Logout request at this point, so the sign-out is
    // reported without waiting for one.
    QCOMPARE(m_log->lines(), QStringList{"logoutOK"});
    const QList<SentRequest> sent = ServerProxy::instance().journal().requests();
    // The login request is not withdrawn from the journal: both are there, in call order.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).name, QStringLiteral("UserLogin"));
    QCOMPARE(sent.at(1).name, QStringLiteral("Logout"));
    QCOMPARE(sent.at(1).threadName, kEngineThread);
    QVERIFY(!m_login->isLogined());
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogout);
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonUser);
    QVERIFY(m_login->getAccount().account.isEmpty());
    QVERIFY(m_login->getPassword().text.isEmpty());

    // The reply to the abandoned request does not sign the user back in.
    QVERIFY(deliverLoginReply(0, 4242, kAppSecret));
    QVERIFY(syncEngine(m_engine));
    // The reply was a success with a uid and a secret, and neither is passed on. The signal list
    // is the same as before it arrived.
    QCOMPARE(m_log->lines(), QStringList{"logoutOK"});
    QVERIFY(!m_login->isLogined());
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogout);
    QCOMPARE(CapturedLog::containing(QStringLiteral("login response after logout ignored")).size(), 1);

    // A new sign-in is answered as usual.
    m_log->clear();
    // A new request ends the state in which replies are ignored, so the next reply is taken as
    // usual.
    m_login->onUserLogin(86, QStringLiteral("alice"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0, 4243));
    QVERIFY(syncEngine(m_engine));
    // The account is a name, so no telephone line comes between the uid and loginOK. Reason 0
    // marks a fresh sign-in and not a reconnection.
    QCOMPARE(m_log->lines(), (QStringList{"uid 4243", "loginOK reason=0"}));
    QVERIFY(m_login->isLogined());

    // Signs out again, because lateReplyAfterTimeout() requires a session that is not signed in.
    m_login->requestLogout();
    QVERIFY(syncEngine(m_engine));
    QVERIFY(!m_login->isLogined());
}

void TestLoginSession::lateReplyAfterTimeout()
{
    QVERIFY(!m_login->isLogined());
    m_login->onUserLogin(86, QStringLiteral("alice"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(invokeOnLogin(m_login, "onTimeout"));
    QCOMPARE(m_log->lines(), QStringList{"needBreakDown"});
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusNotLogined);
    // No sign-in had succeeded, so there is no session to restore and the time-out drops the
    // credentials.
    QVERIFY(m_login->getAccount().account.isEmpty());
    QVERIFY(m_login->getPassword().text.isEmpty());

    // No sign-out in between: the late reply still signs in.
    QVERIFY(deliverLoginReply(0, 99));
    QVERIFY(syncEngine(m_engine));
    // The log was not emptied after the time-out, so the list shows the whole course: first the
    // break-down, then the sign-in by the late reply.
    QCOMPARE(m_log->lines(), (QStringList{"needBreakDown", "uid 99", "loginOK reason=0"}));
    QVERIFY(m_login->isLogined());
    // A user-name account has no telephone: its tracking waits for one.
    QVERIFY(ZolTrack::instance()->isLaterTrackLogin());
    QCOMPARE(ZolTrack::instance()->laterTrackLoginType(), QString::fromUtf8("主动登录"));
    // The event is held back and not lost: the sign-in type checked above is kept for it until a
    // telephone number is known.
    QVERIFY(loginEvents().isEmpty());
}

// Works on the message objects alone and sends nothing. Both text forms are checked, since either
// could end up in a log.
void TestLoginSession::requestTextFormsHideSecrets()
{
    const UserLogin request(UserLogin::AccountTelephone, kPhone.toStdString(), UserLogin::PasswordType(1),
                            kPassword.toStdString(), UserLogin::RepetitionNone);
    const QString dump = QString::fromStdString(request.Dump());
    QVERIFY(!dump.contains(kPassword));
    // The key stays with a mask as its value, and the telephone number stays readable, so the dump
    // is still of use.
    QVERIFY(dump.contains(QLatin1String("\"password\":\"***\"")));
    QVERIFY(dump.contains(kPhone));
    QVERIFY(!QString::fromStdString(request.toString()).contains(kPassword));

    UserLogin::Response reply;
    reply.appSecret = kAppSecret.toStdString();
    QVERIFY(!QString::fromStdString(reply.Dump()).contains(kAppSecret));
    QVERIFY(!QString::fromStdString(reply.toString()).contains(kAppSecret));
}

void TestLoginSession::settersKeepCallOrder_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("setter");
    // Had the clearing run at once on the test thread, the queued sign-in would have filled the
    // credentials in again afterwards.
    QTest::newRow("clear after a sign-in entry") << "signIn" << "clearPrepare";
    // If set at once, the status would be overwritten by the sign-out still waiting in the queue,
    // and would end as LoginStatusLogout.
    QTest::newRow("status after a sign-out") << "signOut" << "status";
    // If switched off at once, the flag would already be off when the waiting reply was handled,
    // and no second sign-in would go out.
    QTest::newRow("after-check-in flag after a check-in reply") << "checkIn" << "afterCheckin";
}

void TestLoginSession::settersKeepCallOrder()
{
    QFETCH(QString, step);
    QFETCH(QString, setter);
    // Signed in, so that a plain check-in reply signs in again.
    m_login->onUserLogin(86, QStringLiteral("alice"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0, 77));
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_login->isLogined());
    // Drops the request that signed the session in, so that the count of 1 below refers to the
    // step alone.
    ServerProxy::instance().journal().clear();

    // The step is queued (or its reply delivered) before the setter is called.
    ThreadHold hold(m_login);
    // The engine thread is held from here on, so the step and the setter are both called before
    // either can run there.
    if (step == QLatin1String("signIn"))
        m_login->onUserLogin(86, QStringLiteral("bob"), kPassword, 1);
    else if (step == QLatin1String("signOut"))
        m_login->requestLogout();
    else
        QVERIFY(deliverPlainCheckIn());
    if (setter == QLatin1String("clearPrepare"))
        m_login->clearLoginPrepareStatus();
    else if (setter == QLatin1String("status"))
        m_login->setLoginStatus(ZolEngine::LoginStatusNotLogined);
    else
        m_login->setLoginAfterCheckin(false);
    // Has to come before syncEngine, which would otherwise wait for a thread that is itself
    // waiting.
    hold.release();
    QVERIFY(syncEngine(m_engine));

    if (setter == QLatin1String("clearPrepare")) {
        // One request shows that the sign-in ran, and the empty credentials show that the clearing
        // ran after it.
        QCOMPARE(sentLogins().size(), 1);
        QVERIFY(m_login->getAccount().account.isEmpty());
        QVERIFY(m_login->getPassword().text.isEmpty());
    } else if (setter == QLatin1String("status")) {
        QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusNotLogined);
    } else {
        // The reply came first: it still signed in again.
        QCOMPARE(sentLogins().size(), 1);
        // Later check-in replies depend on this flag, so it is put back for whatever runs next.
        m_login->setLoginAfterCheckin(true);
    }
    // Leaves each row signed out. It also ends the sign-in that the first row never answers, and
    // with it the running login timer.
    m_login->requestLogout();
    QVERIFY(syncEngine(m_engine));
}

ZOL_ENGINE_TEST_MAIN(TestLoginSession)
#include "tst_login_session.moc"
