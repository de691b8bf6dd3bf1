// The user record: getters, setters, the store of server records, reads from
// many threads, the application secret and the network-parameter providers.

#include <QtTest>

#include <atomic>
#include <functional>
#include <vector>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "CoreEngineImpl.h"
#include "EngineTestSupport.h"
#include "SecretGuard.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "UserInfo.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"
#include "loginobject.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

// Settings key of the configured default secret. Tests write or remove it to choose what
// getAppSecret() falls back on.
const QString kSecretKey = QString::fromLatin1(ZolEngine::CoreEngineImpl::kDefaultAppSecretKey);
// Compared with the whole logged message, so any rewording in getAppSecret() has to be repeated
// here and in the text below.
const QString kLoggedInEmpty =
    QStringLiteral("getAppSecret: User is logged in but appSecret is empty, using default key.");
const QString kLoggedOutWithSecret = QStringLiteral(
    "getAppSecret: User is not logged in but appSecret is not empty, this is unexpected. Using default key.");

// Returns all matching lines captured so far, not just the latest. A caller notes the count first
// and looks only at what was added after it.
QList<CapturedLine> appSecretLines()
{
    QList<CapturedLine> found;
    for (const CapturedLine& line : CapturedLog::from(kImplFile)) {
        if (line.function.contains(QLatin1String("getAppSecret")))
            found.append(line);
    }
    return found;
}

// A record whose every field differs from the default and from `tag`'s
// other records.
UserInfo filledRecord(const QString& tag, quint64 base)
{
    // The numbers run from base + 1 to base + 9: base 100 gives 101 to 109 and base 200 gives 201
    // to 209, so two records never share a value. The flags are cut to eight bits, so a base above
    // 251 would wrap and could break that.
    UserInfo r;
    r.uid = base + 1;
    r.userName = tag + QStringLiteral("-name");
    r.userAccount = tag + QStringLiteral("-account");
    r.profileText1 = tag + QStringLiteral("-p1");
    r.profileText2 = tag + QStringLiteral("-p2");
    r.telephone = tag + QStringLiteral("-tel");
    r.email = tag + QStringLiteral("-mail");
    r.profileFlag1 = quint8(base + 2);
    r.profileFlag2 = quint8(base + 3);
    r.profileFlag3 = quint8(base + 4);
    r.profileText3 = tag + QStringLiteral("-p3");
    r.cloudDiskID = base + 5;
    r.passwordLevel = base + 6;
    r.avatarUrl = tag + QStringLiteral("-avatar");
    r.avatarUrlJson = tag + QStringLiteral("-avatarJson");
    r.privacyFlags = base + 7;
    r.webData = tag + QStringLiteral("-web");
    r.accountProperty = quint32(base + 8);
    r.region = quint32(base + 9);
    r.appSecret = tag + QStringLiteral("-secret");
    return r;
}

} // namespace

// All slots share one engine, and QtTest runs them in the order declared here. The defaults have
// to be checked before anything changes the record, and appSecret() comes last because its later
// rows sign a user in for good. Slots in between call resetUserInfo() at their end, so that the
// next one starts from an empty record. A new slot that needs the signed-out state belongs before
// appSecret().
class TestEngineUserRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void defaultsBeforeSignIn();
    void settersStoreAndResetClears();
    void setUidEmitsEveryTimeButStaysHiddenSignedOut();
    void displayAccount_data();
    void displayAccount();
    void storedRecordKeepsWhatTheReplyDoesNotCarry_data();
    void storedRecordKeepsWhatTheReplyDoesNotCarry();
    void readersSeeWholeValuesWhileTheEngineWrites();
    void providersReadTheCurrentEngine();
    void appSecret_data();
    void appSecret();

private:
    bool signIn(quint64 uid, const QString& appSecret);

    // Borrowed from CoreEngine::instance(). It is given back through CoreEngine::release(), never
    // deleted here.
    CoreEngine* m_engine = nullptr;
};

void TestEngineUserRecord::initTestCase()
{
    // Capturing starts before the engine exists, so its start-up lines are recorded too.
    CapturedLog::install();
    // The web proxy's own providers, which the engine must hand back unchanged.
    ZolNetworkParameters own = ZolNetworkConfig::getParameters();
    own.clientVersionProvider = [] { return QStringLiteral("client-version-9"); };
    own.deviceIdProvider = [] { return QStringLiteral("device-9"); };
    // Deliberately unlike the 0 expected of a signed-out engine, so that
    // providersReadTheCurrentEngine() can tell the engine's provider from this one.
    own.uidProvider = [] { return quint64(999); };
    // Has to happen before the engine is created below, so that the engine finds these providers
    // already in place.
    ZolNetworkConfig::setParameters(&own);

    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
}

void TestEngineUserRecord::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineUserRecord::defaultsBeforeSignIn()
{
    CoreEngine* e = m_engine;
    QCOMPARE(e->uid(), quint64(0));
    QCOMPARE(e->cloudDiskID(), quint64(0));
    QCOMPARE(e->userName(), QString());
    QCOMPARE(e->userAccount(), QString());
    QCOMPARE(e->profileText1(), QString());
    QCOMPARE(e->profileText2(), QString());
    QCOMPARE(e->profileText3(), QString());
    QCOMPARE(e->telephone(), QString());
    QCOMPARE(e->email(), QString());
    QCOMPARE(e->profileFlag1(), false);
    QCOMPARE(e->profileFlag2(), false);
    QCOMPARE(e->profileFlag3(), false);
    QCOMPARE(e->privacyFlags(), quint64(0));
    QCOMPARE(e->passwordLevel(), quint64(0));
    QCOMPARE(e->isWeakPassword(), false);
    QCOMPARE(e->isAccountPropertyOne(), false);
    // The one flag here that starts out true: an unset region counts as the default one.
    QCOMPARE(e->isDefaultRegion(), true);
    QCOMPARE(e->userAvatar(), QString());
    QCOMPARE(e->isUserInfoReady(), false);
    QCOMPARE(e->isBasicBreakdown(), false);
    QCOMPARE(e->isKickedOut(), false);
    QCOMPARE(e->isGuestLogin(), false);
    QCOMPARE(e->clientIp(), QString());
    QCOMPARE(e->livecastServerIps(), QStringList());
    QCOMPARE(e->clientStringList(), QStringList());
    QCOMPARE(e->password(), QString());
    QCOMPARE(e->webData(), QString());
    QCOMPARE(e->userConfigData(), QString());
    // The machine's values do not depend on a user, so they are compared with the utility
    // functions and not with empty strings.
    QCOMPARE(e->macAddress(), ZolBaseUtils::getMacAddress());
    QCOMPARE(e->machineUniqueFlag(), ZolBaseUtils::getMachineUniqueFlag());
    // With neither telephone nor e-mail on record, the display text is the masked form of an empty
    // e-mail.
    QCOMPARE(e->displayAccount(), ZolBaseUtils::displayEmail(QString(), true));
}

void TestEngineUserRecord::settersStoreAndResetClears()
{
    // The client's own thread, and queued onto the engine thread, as the
    // login object's signals do.
    m_engine->setUserName(QStringLiteral("Ada"));
    // Invoking by name finds the setter at run time. A renamed setter or a changed parameter type
    // still compiles, but makes the call return false, which is why each of these calls is
    // verified.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setTelephone", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("13800001234"))));
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setUserAvatar", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("https://cdn.test/a.png"))));
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setCloudDiskID", Qt::QueuedConnection, Q_ARG(qulonglong, 77)));
    m_engine->setRegion(3);
    m_engine->setClientStringList({QStringLiteral("x"), QStringLiteral("y")});
    // The queued setters have not necessarily run yet. Without this wait the getters below could
    // still see the old values.
    QVERIFY(syncEngine(m_engine));

    QCOMPARE(m_engine->userName(), QStringLiteral("Ada"));
    QCOMPARE(m_engine->telephone(), QStringLiteral("13800001234"));
    QCOMPARE(m_engine->userAvatar(), QStringLiteral("https://cdn.test/a.png"));
    QCOMPARE(m_engine->cloudDiskID(), quint64(77));
    QCOMPARE(m_engine->isDefaultRegion(), false);
    QCOMPARE(m_engine->clientStringList(), QStringList({QStringLiteral("x"), QStringLiteral("y")}));

    // Called directly, so the cleared values can be read at once without another wait.
    m_engine->resetUserInfo();
    QCOMPARE(m_engine->userName(), QString());
    QCOMPARE(m_engine->telephone(), QString());
    QCOMPARE(m_engine->userAvatar(), QString());
    QCOMPARE(m_engine->cloudDiskID(), quint64(0));
    QCOMPARE(m_engine->isDefaultRegion(), true);
    // Only the record goes: the client's list stays.
    QCOMPARE(m_engine->clientStringList(), QStringList({QStringLiteral("x"), QStringLiteral("y")}));
    // The reset does not clear this list, so it is emptied by hand to leave the shared engine as
    // it was found.
    m_engine->setClientStringList({});
}

void TestEngineUserRecord::setUidEmitsEveryTimeButStaysHiddenSignedOut()
{
    QList<qulonglong> seen;
    // With no context object the lambda runs directly in the emitting thread. As setUid() is
    // called on this thread, the list is filled by the time each call returns.
    const QMetaObject::Connection connection =
        connect(m_engine, &CoreEngine::signalUidChanged, [&seen](qulonglong uid) { seen.append(uid); });
    m_engine->setUid(5);
    // The same value again: the expected list {5, 5} shows that the signal is not limited to
    // changes.
    m_engine->setUid(5);
    // The lambda refers to a local list, so the connection must not outlive this method while the
    // engine lives on.
    disconnect(connection);
    QCOMPARE(seen, QList<qulonglong>({5, 5}));
    QVERIFY(!m_engine->loginObject()->isLogined());
    // The signal carried 5, yet the getter answers 0 as long as the login object is not signed in.
    QCOMPARE(m_engine->uid(), quint64(0));
    m_engine->resetUserInfo();
}

void TestEngineUserRecord::displayAccount_data()
{
    QTest::addColumn<QString>("telephone");
    QTest::addColumn<QString>("expected");
    // The expected text comes from the same utility that does the masking. These rows therefore
    // check which function and options the engine picks for a given telephone, not the masked
    // format itself.
    QTest::newRow("telephone, masked with its zone")
        << "0086-13800001234" << ZolBaseUtils::displayTelephone(QStringLiteral("0086-13800001234"), true, true);
    QTest::newRow("plain telephone") << "13800001234"
                                     << ZolBaseUtils::displayTelephone(QStringLiteral("13800001234"), true, true);
    QTest::newRow("nothing: the masked empty e-mail") << QString() << ZolBaseUtils::displayEmail(QString(), true);
}

void TestEngineUserRecord::displayAccount()
{
    QFETCH(QString, telephone);
    QFETCH(QString, expected);
    m_engine->setTelephone(telephone);
    QCOMPARE(m_engine->displayAccount(), expected);
    // Guards against a utility that returns its input unmasked, which the comparison above would
    // not notice. The empty row is exempt, as it has nothing to hide.
    QVERIFY(m_engine->displayAccount() != telephone || telephone.isEmpty());
    m_engine->resetUserInfo();
}

void TestEngineUserRecord::storedRecordKeepsWhatTheReplyDoesNotCarry_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("general information") << false;
    QTest::newRow("complete user data") << true;
}

void TestEngineUserRecord::storedRecordKeepsWhatTheReplyDoesNotCarry()
{
    QFETCH(bool, full);
    const UserInfo current = filledRecord(QStringLiteral("cur"), 100);
    const UserInfo incoming = filledRecord(QStringLiteral("inc"), 200);
    // Works on plain records and leaves the engine alone. Since no field is equal in both, each
    // comparison shows which side a value came from: cloudDiskID is 205 for complete user data and
    // stays 105 for general information, while uid stays 101 in both rows.
    const UserInfo stored = mergeUserInfo(current, incoming, full);

    // Never from a server record.
    QCOMPARE(stored.uid, current.uid);
    QCOMPARE(stored.userName, current.userName);
    QCOMPARE(stored.telephone, current.telephone);
    QCOMPARE(stored.privacyFlags, current.privacyFlags);
    QCOMPARE(stored.appSecret, current.appSecret);
    QCOMPARE(stored.region, current.region);
    // Only the login information carries it.
    QCOMPARE(stored.accountProperty, current.accountProperty);
    // Only the complete user data carries these.
    QCOMPARE(stored.webData, full ? incoming.webData : current.webData);
    QCOMPARE(stored.cloudDiskID, full ? incoming.cloudDiskID : current.cloudDiskID);
    QCOMPARE(stored.passwordLevel, full ? incoming.passwordLevel : current.passwordLevel);
    // The rest is what the reply brought.
    QCOMPARE(stored.userAccount, incoming.userAccount);
    QCOMPARE(stored.profileText1, incoming.profileText1);
    QCOMPARE(stored.profileText2, incoming.profileText2);
    QCOMPARE(stored.profileText3, incoming.profileText3);
    QCOMPARE(stored.email, incoming.email);
    QCOMPARE(stored.profileFlag1, incoming.profileFlag1);
    QCOMPARE(stored.profileFlag2, incoming.profileFlag2);
    QCOMPARE(stored.profileFlag3, incoming.profileFlag3);
    QCOMPARE(stored.avatarUrl, incoming.avatarUrl);
    QCOMPARE(stored.avatarUrlJson, incoming.avatarUrlJson);
}

// Four threads read while the engine thread works off queued writes. The values carry a rising
// number, so a reader can detect a damaged text or an old value that comes back.
void TestEngineUserRecord::readersSeeWholeValuesWhileTheEngineWrites()
{
    constexpr int kWrites = 3000;
    constexpr int kReaders = 4;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<QThread*> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(QThread::create([this, &done, &wrong] {
            // Kept per reader, as the threads progress at their own pace. Starting at -1 lets the
            // first number, 0, pass.
            int lastName = -1;
            int lastPhone = -1;
            // Checks one text against the last one this reader saw. After "name-16", "name-16" and
            // "name-17" pass, while "name-15" or a text without a valid number counts as wrong. An
            // empty text is skipped, because the record is empty until the first write lands.
            auto serial = [&wrong](const QString& text, const QString& prefix, int& last) {
                if (text.isEmpty())
                    return;
                bool ok = false;
                const int n = text.mid(prefix.size()).toInt(&ok);
                // One writer: each reader sees whole texts, never going back.
                if (!text.startsWith(prefix) || !ok || n < last)
                    wrong.fetch_add(1);
                last = n;
            };
            while (!done.load()) {
                serial(m_engine->userName(), QStringLiteral("name-"), lastName);
                serial(m_engine->telephone(), QStringLiteral("tel-"), lastPhone);
                // Only the upper bound is checked: 0 is valid before the first write, and the
                // highest number written is 2999.
                const quint64 disk = m_engine->cloudDiskID();
                if (disk > quint64(kWrites))
                    wrong.fetch_add(1);
                // The results are dropped. These calls are here to have more of the getters run
                // alongside the writes.
                m_engine->displayAccount();
                m_engine->livecastServerIps();
            }
        }));
        readers.back()->start();
    }
    // Queued calls from one thread to one object run in the order posted, so the engine writes 0,
    // 1, 2 and so on. The readers' check that numbers never fall depends on that order and on
    // there being no second writer.
    for (int n = 0; n < kWrites; ++n) {
        QMetaObject::invokeMethod(m_engine, "setUserName", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("name-%1").arg(n)));
        QMetaObject::invokeMethod(m_engine, "setTelephone", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("tel-%1").arg(n)));
        QMetaObject::invokeMethod(m_engine, "setCloudDiskID", Qt::QueuedConnection, Q_ARG(qulonglong, n));
    }
    // Waits for the queued writes before the readers are told to stop, so that they are reading
    // for as long as the engine is writing.
    QVERIFY(syncEngine(m_engine));
    done = true;
    for (QThread* reader : readers) {
        // A QThread must have finished before it is deleted. The wait also makes sure that no
        // reader adds to the error count after it is read below.
        QVERIFY(reader->wait(60000));
        delete reader;
    }
    QCOMPARE(wrong.load(), 0);
    // The last write wins, so the final name is "name-2999".
    QCOMPARE(m_engine->userName(), QStringLiteral("name-%1").arg(kWrites - 1));
    QCOMPARE(m_engine->cloudDiskID(), quint64(kWrites - 1));
    m_engine->resetUserInfo();
}

void TestEngineUserRecord::providersReadTheCurrentEngine()
{
    // A copy taken after the engine has started. It holds the engine's providers next to the ones
    // installed in initTestCase().
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    // Fields 2 and 3 are the web proxy's own.
    QCOMPARE(parameters.clientVersionProvider(), QStringLiteral("client-version-9"));
    QCOMPARE(parameters.deviceIdProvider(), QStringLiteral("device-9"));

    ZolSettings::instance()->setSetting(kSecretKey, QStringLiteral("providerdefault"), true);
    m_engine->setTelephone(QStringLiteral("13900000000"));
    // Called from a request thread of the web proxy.
    QString secret, phone, web, dynamicUrl;
    // Both start with the opposite of what is expected, so a provider call that never took place
    // would show up as a failure.
    quint64 uid = 1;
    bool loggedIn = true;
    QThread* request = QThread::create([&] {
        secret = parameters.appSecretProvider();
        phone = parameters.telephoneProvider();
        web = parameters.webDataProvider();
        dynamicUrl = parameters.dynamicUrlProvider();
        uid = parameters.uidProvider();
        loggedIn = parameters.loginStateProvider();
    });
    request->start();
    // Once the thread has finished, the locals it wrote through references can be read here
    // without a lock.
    QVERIFY(request->wait(60000));
    delete request;
    QCOMPARE(secret, QStringLiteral("providerdefault"));
    QCOMPARE(phone, QStringLiteral("13900000000"));
    QCOMPARE(web, m_engine->webData());
    QCOMPARE(dynamicUrl, m_engine->cdnDynamicUrl());
    // Neither the initial 1 nor the 999 from initTestCase(): the engine has put its own provider
    // in place, and it reports 0 while signed out.
    QCOMPARE(uid, quint64(0));
    QCOMPARE(loggedIn, false);
    m_engine->resetUserInfo();
    ZolSettings::instance()->removeSettingKey(kSecretKey);
}

// Signs in through the login object's login reply; false while the login
// object cannot sign in.
bool TestEngineUserRecord::signIn(quint64 uid, const QString& appSecret)
{
    // Once signed in, later calls return here and ignore both arguments. The secret of a later row
    // therefore has to be set separately, as appSecret() does.
    if (m_engine->loginObject()->isLogined())
        return true;
    UserLogin::Response reply;
    reply.uid = uid;
    reply.appSecret = appSecret.toStdString();
    // Delivered without a sign-in having been requested: the reply alone is expected to sign the
    // user in.
    ServerProxy::instance().deliver(reply);
    // The reply is handled on the engine's thread, so the login state is read only after that
    // thread has caught up.
    syncEngine(m_engine);
    return m_engine->loginObject()->isLogined();
}

void TestEngineUserRecord::appSecret_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("configuredDefault"); // empty: not configured
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("warning");
    // Signed-out rows first: nothing signs out again.
    QTest::newRow("signed out, no own secret") << false << QString() << "defaultkey" << "defaultkey" << QString();
    QTest::newRow("signed out, own secret") << false << "own-secret-1"
                                            << "defaultkey"
                                            << "defaultkey" << kLoggedOutWithSecret;
    // Without the setting: the value the build was given (none by default).
    QTest::newRow("signed out, no default configured")
        << false << QString() << QString() << QStringLiteral(ZOL_DEFAULT_APP_SECRET) << QString();
    // The first row that signs in. User 4242 stays signed in for the row after it, so signed-out
    // rows cannot be added below this point.
    QTest::newRow("signed in, own secret") << true << "own-secret-2"
                                           << "defaultkey"
                                           << "own-secret-2" << QString();
    // Being signed in is not enough to use the own secret: when it is empty, the configured
    // default is returned and a warning is logged.
    QTest::newRow("signed in, no own secret") << true << QString() << "defaultkey"
                                              << "defaultkey" << kLoggedInEmpty;
}

void TestEngineUserRecord::appSecret()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, own);
    QFETCH(QString, configuredDefault);
    QFETCH(QString, expected);
    QFETCH(QString, warning);
    // Given every secret this row can involve, before any of them is used. The check at the end
    // then fails if one turned up in the log.
    zol::test::SecretGuard guard({own, configuredDefault, QStringLiteral(ZOL_DEFAULT_APP_SECRET)});

    // An empty column stands for a missing setting, so the key is removed and not stored as an
    // empty text. A value left by the row before would otherwise still count as configured.
    if (configuredDefault.isEmpty())
        ZolSettings::instance()->removeSettingKey(kSecretKey);
    else
        ZolSettings::instance()->setSetting(kSecretKey, configuredDefault, true);
    if (signedIn)
        QVERIFY2(signIn(4242, own), "a successful login reply did not sign user 4242 in");
    // Comes after the sign-in, which may have been skipped or have brought a secret of its own.
    // For signed-out rows this is the only way the own secret gets into the record.
    m_engine->setAppSecret(own);

    // The log keeps the lines of earlier rows. Counting first limits the check to what the next
    // call writes.
    const int before = appSecretLines().size();
    QCOMPARE(m_engine->getAppSecret(), expected);
    // Taken before the provider is asked further down, as that call can log the same warning again
    // and would raise the count to two.
    const QList<CapturedLine> lines = appSecretLines().mid(before);
    if (warning.isEmpty()) {
        QCOMPARE(lines.size(), 0);
    } else {
        // Exactly one line, so a warning that is logged twice for a single call fails as well.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtWarningMsg);
        QCOMPARE(lines.first().message, warning);
    }
    // The web proxy's provider answers the same.
    QCOMPARE(ZolNetworkConfig::getParameters().appSecretProvider(), expected);
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineUserRecord)
#include "tst_engine_user_record.moc"
