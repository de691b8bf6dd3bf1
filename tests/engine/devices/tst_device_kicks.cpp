// Kicks and forced logouts of this client, through the real engine's
// manager: one kick type and one signal per push, the first kick winning,
// the remembered accounts, the reset at sign-out and the text for the user.
// The functions run in order: the first runs before any sign-in.

#include <QtTest>

#include <QFile>
#include <QTranslator>

#include <ctime>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "DeviceTestSupport.h"
#include "SettingLocalAccount.h"
#include "ZolSettings.h"

using namespace devicetest;

namespace {

// The second entry of threeAccounts() has this id, with a neighbour on each side. Removing the
// signed-in user's account therefore leaves {11, 33}, which also proves that the other two stayed
// in place and in order.
constexpr quint64 kUid = 7002;
const QString kAccountsKey = QStringLiteral("LocalAccount/List");

QVector<UserAccountInfo> threeAccounts()
{
    return {{QStringLiteral("first@example.org"), 11}, {QStringLiteral("13800138000"), kUid},
            {QStringLiteral("third"), 33}};
}

// Reads the accounts back through the same store class that init() writes with. The ids keep the
// order of the store, so a comparison notices a reordered list as well as a missing account.
QVector<quint64> storedUids()
{
    QVector<UserAccountInfo> accounts;
    SettingLocalAccount::readLocalAccount(accounts);
    QVector<quint64> uids;
    for (const UserAccountInfo& account : accounts)
        uids << account.uid;
    return uids;
}

// The flag is what tells two kicks apart later: firstKickWins() sends "first" and then "second"
// and looks at which record was kept. The reason decides whether the remembered account goes, as 9
// removes it and 3 does not.
KickUserDeviceInform kickPush(quint8 reason, const char* flag = "kicker")
{
    KickUserDeviceInform push;
    push.reason = reason;
    push.clientType = wireType(1);
    push.cVer = "5.0";
    push.cFlag = flag;
    push.clientDesc = hostDesc("Phone of A");
    push.osFlag = 4;
    push.cIP = 0xC0A80001u;
    push.serverTime = 1700000400u;
    return push;
}

bool deliverInfoChange(quint8 infoType)
{
    UserLoginInfoChangedInform push;
    push.infoType = infoType;
    return deliver(push);
}

bool deliverSystemKick(quint64 uid, quint8 reason)
{
    SystemKickUserDeviceInform push;
    push.uid = uid;
    push.reason = reason;
    return deliver(push);
}

// The three kick texts with their place markers in view.
class KickTexts : public QTranslator
{
public:
    // A QTranslator that has loaded no file reports itself as empty, and installTranslator()
    // returns false for an empty one. Without this override the QVERIFY around the installation in
    // kickoutTexts() would fail.
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* id, const char*, int) const override
    {
        const QByteArray key(id);
        if (key == "ID_userdevicemanager_YouHaveLoggedOut")
            return QStringLiteral("signed out elsewhere");
        if (key == "ID_userdevicemanager_MaximumLimitYouHaveLoggedOut")
            return QStringLiteral("too many clients");
        if (key == "ID_userdevicemanager_YourAccountLoggedInOhter")
            return QStringLiteral("at %1 %2 on %3 from %4");
        // A null string means "no translation here", so Qt goes on to the next translator and in
        // the end to the source text. An empty but non-null string would count as a translation
        // and blank out unrelated texts.
        return QString();
    }
};

} // namespace

class TestDeviceKicks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void ignoredBeforeSignIn();
    void pushes_data();
    void pushes();
    void firstKickWins();
    void oneKickThroughEngineAndManager();
    void signOutResetsKick();
    void damagedStoreLeftAlone();
    void ignoredAfterSignOut();
    void kickoutTexts();

private:
    void pushAll(quint64 uid);
    void ensureSignedIn();

    ZolEngine::CoreEngine* m_engine = nullptr;
    UserDeviceManager* m_manager = nullptr;
    std::unique_ptr<SignalRelay> m_relay;
};

void TestDeviceKicks::initTestCase()
{
    // Eight hours east of UTC, so that local time shows in the kick text.
    qputenv("TZ", "UTC-8");
    // Makes the C library read the TZ variable just set. The sign in a POSIX TZ value is reversed,
    // so "UTC-8" is a zone ahead of UTC: 22:20 UTC reads as 06:20 local time.
    tzset();
    CapturedLog::install();
    m_engine = logintest::startedEngine();
    QVERIFY(m_engine);
    // A sign-out before any sign-in resets the kick type: that makes the
    // manager, on the engine thread.
    m_engine->loginObject()->requestLogout();
    // The sign-out has to be worked off before instance() is called below. Otherwise this call
    // could be the first one and make the manager on the test thread, which the thread name check
    // would report.
    QVERIFY(drain(m_engine));
    m_manager = &UserDeviceManager::instance();
    QCOMPARE(m_manager->thread()->objectName(), QStringLiteral("QThread-CoreEngineImpl"));
    m_relay = std::make_unique<SignalRelay>(m_manager);
}

void TestDeviceKicks::init()
{
    // The second argument forces the change. Without it a kick left by the previous function or
    // data row would stand and KickNone would be refused, as firstKickWins() shows.
    QVERIFY(m_manager->setKickType(UserDeviceManager::KickNone, true));
    // A row such as "system 11" takes kUid out of the store, so the three accounts are written
    // again before each function and row.
    QVERIFY(SettingLocalAccount::saveLocalAccount(threeAccounts()));
    // Waits for work left over from the previous function before the relay and the log are
    // cleared. With the order reversed, a late signal or log line would be counted in the next
    // function.
    QVERIFY(drain(m_engine));
    m_relay->clear();
    CapturedLog::clear();
}

// Signs in only when needed, because a session lasts across functions until one of them signs out.
// A failed QVERIFY in here returns from this helper alone; the calling function goes on, already
// marked as failed.
void TestDeviceKicks::ensureSignedIn()
{
    if (!m_engine->loginObject()->isLogined())
        QVERIFY(signIn(m_engine, kUid));
    QVERIFY(drain(m_engine));
    // A fresh sign-in can bring signals of its own. They are dropped here so that the caller
    // compares only what its own pushes cause.
    m_relay->clear();
}

// Sends pushes that would each count as a kick during a session. Reasons 9, 11 and 3 are the ones
// that also remove the account in pushes(), so an untouched store afterwards shows that the whole
// push was ignored and not just its signal.
void TestDeviceKicks::pushAll(quint64 uid)
{
    QVERIFY(deliverInfoChange(0));
    QVERIFY(deliverInfoChange(2));
    QVERIFY(deliver(kickPush(9)));
    QVERIFY(deliverSystemKick(uid, 11));
    QVERIFY(deliverSystemKick(uid, 3));
    QVERIFY(drain(m_engine));
}

void TestDeviceKicks::ignoredBeforeSignIn()
{
    QCOMPARE(m_engine->uid(), quint64(0));
    // The engine's user id is 0 here and the system kicks carry 0 too, so the ids match. They must
    // be refused because nobody is signed in, and not because they name another user.
    pushAll(0);
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickNone);
    QVERIFY(m_relay->lines().isEmpty());
    QCOMPARE(m_manager->getKickUserDeviceInfo(), UserDeviceInfoPtr());
    QCOMPARE(storedUids(), (QVector<quint64>{11, kUid, 33}));
}

// Each row gives one push and its full effect: the kick type left standing, the exact list of
// signals and whether kUid leaves the store. An info type without a meaning of its own, such as 7,
// must leave no trace.
void TestDeviceKicks::pushes_data()
{
    QTest::addColumn<QString>("push");
    QTest::addColumn<int>("value"); // info type or reason
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<int>("kickType");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<bool>("accountRemoved");

    using M = UserDeviceManager;
    QTest::newRow("info 0") << "info" << 0 << false << int(M::KickPasswordChanged)
                            << QStringList{"signalPasswordChanged"} << false;
    QTest::newRow("info 1") << "info" << 1 << false << int(M::KickEmailChanged) << QStringList{"signalEmailChanged"}
                            << false;
    QTest::newRow("info 2") << "info" << 2 << false << int(M::KickTelephoneChanged)
                            << QStringList{"signalTelephoneChanged"} << false;
    QTest::newRow("info 7") << "info" << 7 << false << int(M::KickNone) << QStringList{} << false;
    QTest::newRow("system 8") << "system" << 8 << false << int(M::KickAccountLocked)
                              << QStringList{"signalAccountLocked"} << false;
    QTest::newRow("system 11") << "system" << 11 << false << int(M::KickAccountCancelled)
                               << QStringList{"accountCancellation"} << true;
    // Emits the same signal as reason 8 but leaves another kick type and removes the account, so
    // the signal alone does not tell the two cases apart.
    QTest::newRow("system 3") << "system" << 3 << false << int(M::KickSystem) << QStringList{"signalAccountLocked"}
                              << true;
    // Sent for uid 7003 while 7002 is signed in. Reason 11 would remove the account if the id were
    // not compared.
    QTest::newRow("system, other user") << "system" << 11 << true << int(M::KickNone) << QStringList{} << false;
    // The engine's kick notice follows each kick push, and is refused.
    QTest::newRow("kick 9") << "kick" << 9 << false << int(M::KickUserDevice) << QStringList{"signalKickUserDevice"}
                            << true;
    QTest::newRow("kick 3") << "kick" << 3 << false << int(M::KickUserDevice) << QStringList{"signalKickUserDevice"}
                            << false;
}

void TestDeviceKicks::pushes()
{
    QFETCH(QString, push);
    QFETCH(int, value);
    QFETCH(bool, otherUser);
    QFETCH(int, kickType);
    QFETCH(QStringList, emitted);
    QFETCH(bool, accountRemoved);
    ensureSignedIn();
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickNone);

    // Info and system pushes go out directly. A kick push is held, so that the manager's own call
    // runs before the engine's notice; sent directly, the kick could end as KickOut and the
    // expected type would not be certain.
    if (push == QLatin1String("info"))
        QVERIFY(deliverInfoChange(quint8(value)));
    else if (push == QLatin1String("system"))
        QVERIFY(deliverSystemKick(otherUser ? kUid + 1 : kUid, quint8(value)));
    else
        QVERIFY(deliverHeld(m_engine, kickPush(quint8(value))));
    QVERIFY(drain(m_engine));

    QCOMPARE(int(m_manager->getKickType()), kickType);
    QCOMPARE(m_relay->lines(), emitted);
    const QVector<quint64> remaining = accountRemoved ? QVector<quint64>{11, 33} : QVector<quint64>{11, kUid, 33};
    QCOMPARE(storedUids(), remaining);
    // The record describes the client that did the kicking, so it is checked for kick pushes only.
    // The push carried wireType(1), and the record must hold the plain type 1 again.
    if (push == QLatin1String("kick")) {
        const UserDeviceInfoPtr kicker = m_manager->getKickUserDeviceInfo();
        QVERIFY(kicker);
        QCOMPARE(kicker->reason, quint8(value));
        QCOMPARE(kicker->clientType, 1u);
        QCOMPARE(kicker->cLocalHostName, QStringLiteral("Phone of A"));
        QCOMPARE(kicker->serverTime, 1700000400u);
    }
}

void TestDeviceKicks::firstKickWins()
{
    ensureSignedIn();
    QVERIFY(deliverHeld(m_engine, kickPush(3, "first")));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickUserDevice);
    // The engine's notice of the first kick has already been refused and logged by now. Clearing
    // the log keeps that line out of the count below, which expects exactly one refusal.
    m_relay->clear();
    CapturedLog::clear();

    QVERIFY(deliverInfoChange(0));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickUserDevice);
    QVERIFY(m_relay->lines().isEmpty());
    const QList<CapturedLine> refused = CapturedLog::from(kManagerFile, QStringLiteral("already kick: "));
    QCOMPARE(refused.size(), 1);
    // The standing kick comes first and the refused one second: 5 is KickUserDevice, 2 the
    // password change just pushed. simplified() evens out the spacing of the log line.
    QCOMPARE(refused[0].message.simplified(), QStringLiteral("already kick: 5 2"));

    // A second kick by a client: the first record stays, even with reason 9.
    QVERIFY(deliver(kickPush(9, "second")));
    QVERIFY(drain(m_engine));
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("repeat kick out")).size(), 1);
    QCOMPARE(m_manager->getKickUserDeviceInfo()->cFlag, QStringLiteral("first"));
    QVERIFY(m_relay->lines().isEmpty());

    // Covers both values of the second argument. KickNone without force is refused while a kick
    // stands, with force it clears the kick, and after that the unforced call succeeds because
    // nothing stands in its way.
    QVERIFY(!m_manager->setKickType(UserDeviceManager::KickNone, false));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickUserDevice);
    QVERIFY(m_manager->setKickType(UserDeviceManager::KickNone, true));
    QVERIFY(m_manager->setKickType(UserDeviceManager::KickNone, false));
}

void TestDeviceKicks::oneKickThroughEngineAndManager()
{
    ensureSignedIn();
    // A plain int is enough: with this as the context object, Qt runs the lambda on the test
    // thread whichever thread emits. The lambda holds a reference to the local, so the connection
    // is cut before the function ends.
    int engineKicks = 0;
    const QMetaObject::Connection counting =
        connect(m_engine, &ZolEngine::CoreEngine::signalKickout, this, [&engineKicks] { ++engineKicks; });
    // Both subscribers' calls wait in the engine thread's queue, the engine's
    // first; its notice then queues behind the manager's own call.
    QVERIFY(deliverHeld(m_engine, kickPush(3)));
    QVERIFY(drain(m_engine));
    QVERIFY(drain(m_engine));
    // The engine noticed it too, and its notice was refused by the manager.
    QCOMPARE(engineKicks, 1);
    QCOMPARE(m_relay->lines(), QStringList{"signalKickUserDevice"});
    const QList<CapturedLine> refused = CapturedLog::from(kManagerFile, QStringLiteral("already kick: "));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].message.simplified(), QStringLiteral("already kick: 5 1"));
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("emit signalKickUserDevice")).size(), 1);

    // Unheld, the engine's notice may run first: still one kick, one signal.
    QVERIFY(m_manager->setKickType(UserDeviceManager::KickNone, true));
    m_relay->clear();
    QVERIFY(deliver(kickPush(3)));
    QVERIFY(drain(m_engine));
    QVERIFY(drain(m_engine));
    disconnect(counting);
    // The counter was not reset after the first part, so one notice for each of the two pushes
    // makes 2.
    QCOMPARE(engineKicks, 2);
    // Either subscriber may have come first, so two kick types are accepted. The signal below must
    // belong to the type that won, and there must be only one.
    const UserDeviceManager::KickType type = m_manager->getKickType();
    QVERIFY(type == UserDeviceManager::KickUserDevice || type == UserDeviceManager::KickOut);
    QCOMPARE(m_relay->lines(),
             QStringList{type == UserDeviceManager::KickOut ? "signalKickout" : "signalKickUserDevice"});
    // The kicking client's record is there even when the engine's notice won and the type is
    // KickOut.
    QVERIFY(m_manager->getKickUserDeviceInfo());
}

void TestDeviceKicks::signOutResetsKick()
{
    ensureSignedIn();
    // Gives the manager a list with one client, "a". The sign-in of "b" after the kick can then be
    // seen as a size of 2 although no signal tells of it.
    QVERIFY(deliverList({listEntry("a", 0, 10)}));
    QVERIFY(deliverHeld(m_engine, kickPush(3, "first")));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), (QStringList{"signalGetDeviceList", "signalKickUserDevice"}));
    m_relay->clear();
    // After a kick the list follows the pushes without telling.
    QVERIFY(deliver(loginLogoutPush(0, "b")));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_manager->deviceList().size(), std::size_t(2));
    QVERIFY(m_relay->lines().isEmpty());

    // Nothing here calls setKickType(), so the type and the record checked below can only have
    // been reset by the sign-out.
    m_engine->loginObject()->requestLogout();
    QVERIFY(drain(m_engine));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickNone);
    QCOMPARE(m_manager->getKickUserDeviceInfo(), UserDeviceInfoPtr());
    QVERIFY(signIn(m_engine, kUid));
    QVERIFY(drain(m_engine));
    m_relay->clear();

    QVERIFY(deliver(loginLogoutPush(0, "c")));
    QVERIFY(drain(m_engine));
    // The same kind of push was silent while the kick stood. The signal is back, so the silence
    // ended with the old session.
    QCOMPARE(m_relay->lines(), QStringList{"signalDeviceUpdate 0"});
    QVERIFY(deliverHeld(m_engine, kickPush(10, "second")));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), (QStringList{"signalDeviceUpdate 0", "signalKickUserDevice"}));
    QCOMPARE(m_manager->getKickUserDeviceInfo()->cFlag, QStringLiteral("second"));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickUserDevice);
}

void TestDeviceKicks::damagedStoreLeftAlone()
{
    ensureSignedIn();
    ZolSettings* const settings = ZolSettings::instance();
    // A JSON array cut off in the middle, still showing the id of the signed-in user. Reason 9
    // normally removes that account, which would mean writing back a list that could not be read.
    settings->setSetting(kAccountsKey, QStringLiteral("[{\"uid\":\"7002\""), true);
    QVERIFY(drain(m_engine));
    QFile file(settings->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are kept because comparing the setting alone would miss a file that was
    // rewritten with the same value. The file is closed in between and opened again, so the second
    // read starts at the beginning.
    const QByteArray before = file.readAll();
    file.close();

    QVERIFY(deliverHeld(m_engine, kickPush(9)));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), QStringList{"signalKickUserDevice"});
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("remembered accounts not readable")).size(), 1);
    QCOMPARE(settings->getSetting(kAccountsKey).toString(), QStringLiteral("[{\"uid\":\"7002\""));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestDeviceKicks::ignoredAfterSignOut()
{
    ensureSignedIn();
    m_engine->loginObject()->requestLogout();
    QVERIFY(drain(m_engine));
    m_relay->clear();
    CapturedLog::clear();

    // The id is that of the session just ended, so the system kicks still name the last user.
    // Being signed out must be reason enough to ignore them.
    pushAll(kUid);
    // The engine's own notice of the kick push is ignored as well.
    QVERIFY(drain(m_engine));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickNone);
    QVERIFY(m_relay->lines().isEmpty());
    QCOMPARE(m_manager->getKickUserDeviceInfo(), UserDeviceInfoPtr());
    QCOMPARE(storedUids(), (QVector<quint64>{11, kUid, 33}));
    QVERIFY(!CapturedLog::from(kManagerFile, QStringLiteral("kick notice while signed out")).isEmpty());

    // The next session takes the first kick.
    QVERIFY(signIn(m_engine, kUid));
    QVERIFY(deliverInfoChange(1));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickEmailChanged);
    // Only the new push is told. The pushes ignored while signed out were dropped and not kept for
    // the next session.
    QCOMPARE(m_relay->lines(), QStringList{"signalEmailChanged"});
}

void TestDeviceKicks::kickoutTexts()
{
    auto device = std::make_shared<UserDeviceInfo>();
    device->clientType = 1;
    device->cIP = 0xC0A80001u;
    // With the zone set in initTestCase(), 22:20 plus eight hours gives the 06:20 expected below.
    device->serverTime = 1700000400u; // 22:20 UTC
    device->reason = 3;
    QCOMPARE(UserDeviceManager::toKickoutString(nullptr), QString());

    KickTexts texts;
    // Installed after the null check, which needs no texts. If a comparison fails and the function
    // returns early, the QTranslator destructor takes the object out again.
    QVERIFY(QCoreApplication::installTranslator(&texts));
    const QString app = QCoreApplication::applicationName();
    // The four markers are filled with local time, application name, device and address. The
    // address is read from the high byte down: 0xC0, 0xA8, 0x00, 0x01 gives 192.168.0.1. Reason 3
    // has no fixed text, while 9 and 10 below use none of the details.
    QCOMPARE(UserDeviceManager::toKickoutString(device),
             QStringLiteral("at 06:20 %1 on iPhone from 192.168.0.1").arg(app));
    device->reason = 9;
    QCOMPARE(UserDeviceManager::toKickoutString(device), QStringLiteral("signed out elsewhere"));
    device->reason = 10;
    QCOMPARE(UserDeviceManager::toKickoutString(device), QStringLiteral("too many clients"));
    QCoreApplication::removeTranslator(&texts);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestDeviceKicks)
#include "tst_device_kicks.moc"
