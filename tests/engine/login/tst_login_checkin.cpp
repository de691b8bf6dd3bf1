// Check-in replies and upgrade pushes as the service sends them: the upgrade
// decision, its signals, the versions the facade learns and the sign-in that
// follows a check-in.

#include <QtTest>

#include <memory>

#include <QSemaphore>

#include "EngineTestMain.h"
#include "PlatformAs.h"
#include "CapturedLog.h"
#include "LoginTestSupport.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

using namespace logintest;

namespace {

const QString kPassword = QStringLiteral("check-in-password");
const QString kBase = QStringLiteral("https://dl.example.test/client/");
const QString kOwnVersion = QStringLiteral("5.2.9");

// Pads to eight digits so that expected lines can be written as fixed text: 7 becomes
// "0x00000007".
QString hex(uint code)
{
    return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

// Without notes the plain text in the signals is empty, which the log shows as ''. The info is
// passed as raw bytes, so a row can also send something that does not parse.
bool deliverCheckIn(uint code, const QString& version, const QString& link, const QByteArray& info,
                    const std::vector<CheckIn::VersionNode>& notes = {})
{
    CheckIn::Response reply;
    reply.SetResponseCode(code);
    reply.currentVersion = version.toStdString();
    reply.upgradeAddress = link.toStdString();
    reply.upgradeInfo = info;
    reply.versionList = notes;
    return ServerProxy::instance().deliver(reply);
}

// A push carries the oldest compatible version where a check-in carries the current one, and it
// has no version notes, so the last field of its "force" line is empty.
bool deliverPush(uint code, const QString& compatible, const QString& link, const QByteArray& info)
{
    UpgradeInfoUpdatedInform push;
    push.SetResponseCode(code);
    push.compatibleVersion = compatible.toStdString();
    push.upgradeAddress = link.toStdString();
    push.upgradeInfo = info.toStdString();
    return ServerProxy::instance().deliver(push);
}

// The first string is the version, the second its text; the reply's plain text is put together
// from such pairs.
CheckIn::VersionNode note(const char* first, const char* second)
{
    CheckIn::VersionNode node;
    node.first = first;
    node.second = second;
    return node;
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}


// The check-in signals in the order emitted, recorded on the emitting thread.
class CheckInLog : public SignalLines
{
public:
    // Each signal becomes one line with its arguments in quotes, so an empty argument stays
    // visible as '' and a missing one cannot be mistaken for it.
    explicit CheckInLog(ZolEngine::LoginObject* login)
    {
        using ZolEngine::LoginObject;
        // The later lambdas take this helper by copy through [=]; a reference would dangle once
        // the constructor returns.
        auto quoted = [](const QString& text) { return QStringLiteral("'%1'").arg(text); };
        m_connections << QObject::connect(login, &LoginObject::signalCheckInOK, [this] { add("ok"); });
        m_connections << QObject::connect(
            login, &LoginObject::signalCheckInSilent,
            [=](uint code, const QString& version, const QString& link, const QString& plain) {
                add(QStringList{"silent", hex(code), quoted(version), quoted(link), quoted(plain)}.join(' '));
            });
        m_connections << QObject::connect(
            login, &LoginObject::signalCheckInSuggest,
            [=](uint code, const QString& version, const QString& link, const QString& plain) {
                add(QStringList{"suggest", hex(code), quoted(version), quoted(link), quoted(plain)}.join(' '));
            });
        // The only signal with a hint text, which stands before the version.
        m_connections << QObject::connect(
            login, &LoginObject::signalCheckInForce,
            [=](uint code, const QString& hint, const QString& version, const QString& link, const QString& plain) {
                add(QStringList{"force", hex(code), quoted(hint), quoted(version), quoted(link), quoted(plain)}.join(
                    ' '));
            });
        m_connections << QObject::connect(login, &LoginObject::signalCheckInError,
                                          [=](uint code, const QString& text, const QString& link) {
                                              add(QStringList{"error", hex(code), quoted(text), quoted(link)}.join(' '));
                                          });
        m_connections << QObject::connect(login, &LoginObject::signalPrepareCheckedFinished,
                                          [this] { add("prepared"); });
    }
};

} // namespace

// The slots run in the order declared and share one login object. init() restores the signed-out
// state, but the upgrade flags survive it: upgradeFlagsStaySet counts on the suggestions made by
// the decision table.
class TestLoginCheckIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void decisions_data();
    void decisions();
    void windowsLink_data();
    void windowsLink();
    void upgradeFlagsStaySet();
    void facadeLearnsTheVersions();
    void suggestionThenSignIn();
    void checkInWhileSignedInSignsInAgain();
    void upgradePush_data();
    void upgradePush();
    void configurationPasses();
    void queuedPassesKeepTheNewest();

private:
    void signOut();
    void signIn(quint64 uid);
    // Tests clear the journal just before the step they examine, so that earlier sign-in requests
    // are not counted with the new ones.
    QList<SentRequest> logins() const { return sentLogins(); }

    ZolEngine::CoreEngine* m_engine = nullptr;
    ZolEngine::LoginObject* m_login = nullptr;
    std::unique_ptr<CheckInLog> m_log;
};

void TestLoginCheckIn::initTestCase()
{
    CapturedLog::install();
    // Set before the engine starts, because the upgrade decisions and the rule conditions depend
    // on the application's own version.
    QCoreApplication::setApplicationVersion(kOwnVersion);
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    QVERIFY(m_login);
    m_log = std::make_unique<CheckInLog>(m_login);
}

// Qt Test calls this before every data row too, so each row starts with the prepare flag set. The
// sign-out comes first, and the clearing after it drops whatever the sign-out itself sent or
// logged.
void TestLoginCheckIn::init()
{
    signOut();
    ServerProxy::instance().journal().clear();
    m_log->clear();
    CapturedLog::clear();
}

// Signed out with the prepare flag set and no credentials.
void TestLoginCheckIn::signOut()
{
    m_login->requestLogout();
    QVERIFY(syncEngine(m_engine));
    // Stopped after the sync, once the sign-out has been handled, so that a timer started before
    // cannot add sign-in requests during a test.
    stopLoginTimer(m_login);
    QVERIFY(!m_login->isLogined());
}

// Goes through the real sequence: the credentials are stored first, then a reply with code 0 signs
// the user in under the given id. A failed check leaves only this helper, not the test that called
// it.
void TestLoginCheckIn::signIn(quint64 uid)
{
    m_login->onUserLogin(86, QStringLiteral("alice"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0, uid));
    QVERIFY(syncEngine(m_engine));
    stopLoginTimer(m_login);
    QVERIFY(m_login->isLogined());
}

// Each row gives a reply and the exact lines it must produce from a signed-out start. "complete"
// is false for forced upgrades and errors, and true for plain, silent and suggested outcomes.
void TestLoginCheckIn::decisions_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<bool>("complete");

    // The version is read from the file name, split at the underscores: in
    // name_win_64_5.2.10_setup.exe it is the fourth part.
    const QString setup = kBase + "name_win_64_5.2.10_setup.exe";
    const QString own = kBase + "name_win_64_5.2.9_setup.exe";
    const QString newer = kBase + "name_win_64_6.0.0_setup.exe";
    const QByteArray forced = json({{"forceUpgrade", QJsonArray{"5.2.8", kOwnVersion}}});
    const QByteArray suggested = json({{"suggestUpgrade", QJsonArray{kOwnVersion}}});
    const QString newVersion = QStringLiteral("ID_loginobject_FindNewVersionUpgrade");

    // The code alone forces the upgrade; the info is empty.
    QTest::newRow("forced by code") << 0x01040003u << "6.0.0" << newer << QByteArray()
                                    << QStringList{"force 0x01040003 '" + newVersion + "' '6.0.0' '" + newer + "' ''",
                                                   "prepared"}
                                    << false;
    // The reply has code 0 and names the client's own version, yet the list forces the upgrade.
    // The signal then reports 0x01040003, not the code received.
    QTest::newRow("own version in forceUpgrade")
        << 0u << kOwnVersion << own << forced
        << QStringList{"force 0x01040003 '" + newVersion + "' '5.2.9' '" + own + "' ''", "prepared"} << false;
    // A suggestion needs no link, and no "ok" follows it.
    QTest::newRow("minor greater") << 0u << "5.3.0" << QString() << QByteArray()
                                   << QStringList{"suggest 0x00000000 '5.3.0' '' ''", "prepared"} << true;
    QTest::newRow("major greater") << 0u << "6.0.0" << newer << QByteArray()
                                   << QStringList{"suggest 0x00000000 '6.0.0' '" + newer + "' ''", "prepared"} << true;
    // The version is not newer here; being named in the list is enough for a suggestion.
    QTest::newRow("own version in suggestUpgrade")
        << 0u << kOwnVersion << QString() << suggested
        << QStringList{"suggest 0x00000000 '5.2.9' '' ''", "prepared"} << true;
    // The parts compare as numbers: 10 is above 9, while as text "5.2.10" would sort before
    // "5.2.9". A silent upgrade does not hold up the check-in, so "ok" follows.
    QTest::newRow("micro greater, link names it")
        << 0u << "5.2.10" << setup << QByteArray()
        << QStringList{"silent 0x00000000 '5.2.10' '" + setup + "' ''", "ok", "prepared"} << true;
    // The reply's version is newer, but the link leads to 5.2.9, which the client already has, so
    // nothing is offered.
    QTest::newRow("link names the own version") << 0u << "5.2.10" << own << QByteArray()
                                                << QStringList{"ok", "prepared"} << true;
    // The file name starts after the last slash. Without a slash no version is read, although the
    // text ends in a newer one.
    QTest::newRow("link without slash") << 0u << "5.2.10" << "name_win_64_5.2.11" << QByteArray()
                                        << QStringList{"ok", "prepared"} << true;
    // Split at the underscores this gives only name, win and 5.2.11.exe, too few parts to hold a
    // version in the fourth place.
    QTest::newRow("three-part file name") << 0u << "5.2.10" << kBase + "name_win_5.2.11.exe" << QByteArray()
                                          << QStringList{"ok", "prepared"} << true;
    // Info that does not parse acts like an empty object and does not fail the check-in.
    QTest::newRow("info not JSON") << 0u << kOwnVersion << QString() << QByteArray("{not json")
                                   << QStringList{"ok", "prepared"} << true;
    // The info also forces the own version, but an error code wins over the lists.
    QTest::newRow("highest supported")
        << 0x01040001u << "5.1.0" << own << forced
        << QStringList{"error 0x01040001 'ID_loginobject_HighestSupportedUpgrade' '" + own + "'", "prepared"} << false;
    QTest::newRow("client type not supported")
        << 0x01040002u << "5.1.0" << own << QByteArray()
        << QStringList{"error 0x01040002 'ID_loginobject_ClientTypeNotSupportedUpgrade' '" + own + "'", "prepared"}
        << false;
    // The text is empty but the link is still handed on.
    QTest::newRow("code 4 has no text") << 0x01040004u << "" << own << QByteArray()
                                        << QStringList{"error 0x01040004 '' '" + own + "'", "prepared"} << false;
    QTest::newRow("code 5 has no text") << 0x01040005u << "" << QString() << QByteArray()
                                        << QStringList{"error 0x01040005 '' ''", "prepared"} << false;
    // Codes outside the known ones get a common text, unlike codes 4 and 5, whose text is empty.
    // The suggestion list in the info is not followed.
    QTest::newRow("unknown code") << 0x00000007u << "" << QString() << suggested
                                  << QStringList{"error 0x00000007 'ID_loginobject_UnknownResponseCode' ''", "prepared"}
                                  << false;
}

void TestLoginCheckIn::decisions()
{
    QFETCH(uint, code);
    QFETCH(QString, version);
    QFETCH(QString, link);
    QFETCH(QByteArray, info);
    QFETCH(QStringList, emitted);
    QFETCH(bool, complete);

    QVERIFY(deliverCheckIn(code, version, link, info));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(), emitted);
    QCOMPARE(m_login->checkinComplete(), complete);
    // For the row with broken JSON both sides are an empty object, as a document that fails to
    // parse has no content.
    QCOMPARE(m_login->getUpdateInfo(), QJsonDocument::fromJson(info).object());
    // Signed out and without credentials: no sign-in follows.
    QVERIFY(logins().isEmpty());

    // The prepare flag is spent: the same reply again has no preparation signal.
    m_log->clear();
    QVERIFY(deliverCheckIn(code, version, link, info));
    QVERIFY(syncEngine(m_engine));
    // Only the missing line is checked, since the others may differ as well: a suggestion, for
    // one, is not signalled again after the preparation.
    QVERIFY(!m_log->lines().contains(QStringLiteral("prepared")));
}

// The platform is stored as an int, so the enum need not be known to Qt's meta-type system. Apart
// from that each row varies the info and the version, while the reply's own link stays fixed.
void TestLoginCheckIn::windowsLink_data()
{
    using ZolBaseUtils::PlatformAnswer;
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QString>("newLink"); // as the facade learns it

    const QString own = kBase + "name_win_64_5.2.9_setup.exe";
    const QString build = kBase + "name_win10_64_5.2.11_setup.exe";
    const QString minor = kBase + "name_win10_64_5.3.0_setup.exe";
    const QString unnamed = kBase + "setup.exe";
    const QByteArray buildInfo = json({{"win10UpgradeAddr", build}});
    const QStringList plain{"ok", "prepared"};

    // The reply says 5.2.10, but the Windows 10 link names 5.2.11, and both the signal and the
    // facade go by the link.
    QTest::newRow("64-bit Windows 10, newer build")
        << int(PlatformAnswer::Windows64Win10) << "5.2.10" << buildInfo
        << QStringList{"silent 0x00000000 '5.2.11' '" + build + "' ''", "ok", "prepared"} << build;
    // The version from the link also decides the kind of upgrade: the reply names the client's own
    // version, yet 5.3.0 in the link makes it a suggestion.
    QTest::newRow("64-bit Windows 10, newer minor")
        << int(PlatformAnswer::Windows64Win10) << kOwnVersion << json({{"win10UpgradeAddr", minor}})
        << QStringList{"suggest 0x00000000 '5.3.0' '" + minor + "' ''", "prepared"} << minor;
    // The link is taken, the version stays the reply's.
    QTest::newRow("64-bit Windows 10, link names no version")
        << int(PlatformAnswer::Windows64Win10) << "5.2.10" << json({{"win10UpgradeAddr", unnamed}}) << plain
        << unnamed;
    // An empty value still replaces the reply's link. The next row has no such key at all and
    // keeps the link.
    QTest::newRow("64-bit Windows 10, empty link")
        << int(PlatformAnswer::Windows64Win10) << "5.2.10" << json({{"win10UpgradeAddr", ""}}) << plain << QString();
    QTest::newRow("64-bit Windows 10, no Windows 10 link")
        << int(PlatformAnswer::Windows64Win10) << "5.2.10" << json({{"suggestUpgrade", QJsonArray{"5.2.8"}}})
        << plain << own;
    // This row and the two after it send the same Windows 10 link as the first row, but it is
    // ignored; the reply's link names 5.2.9, so only "ok" remains.
    QTest::newRow("64-bit Windows before 10") << int(PlatformAnswer::Windows64Before10) << "5.2.10" << buildInfo
                                              << plain << own;
    QTest::newRow("32-bit Windows 10") << int(PlatformAnswer::Windows32Win10) << "5.2.10" << buildInfo << plain
                                       << own;
    QTest::newRow("not Windows") << int(PlatformAnswer::NotWindows) << "5.2.10" << buildInfo << plain << own;
}

// Only 64-bit Windows 10 or later downloads from the Windows 10 link.
void TestLoginCheckIn::windowsLink()
{
    QFETCH(int, platform);
    QFETCH(QString, version);
    QFETCH(QByteArray, info);
    QFETCH(QStringList, emitted);
    QFETCH(QString, newLink);

    // A named object, so that it lives until the end of the function and covers the time in which
    // the engine handles the reply.
    const PlatformAs answer{ZolBaseUtils::PlatformAnswer(platform)};
    QVERIFY(deliverCheckIn(0, version, kBase + "name_win_64_5.2.9_setup.exe", info));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(), emitted);
    QString learntVersion;
    QString learntLink;
    m_engine->newVersionInfo(learntVersion, learntLink);
    QCOMPARE(learntLink, newLink);
}

// Three replies in a row: a forced upgrade, an unsupported version and a plain one. The flags add
// up, while the message and the download link follow the latest upgrade reply.
void TestLoginCheckIn::upgradeFlagsStaySet()
{
    const QString link = kBase + "name_win_64_6.1.0_setup.exe";
    const std::vector<CheckIn::VersionNode> notes{note("6.1.0", "faster"), note("6.0.0", "newer")};
    QVERIFY(deliverCheckIn(0x01040003, "6.1.0", link, QByteArray(), notes));
    QVERIFY(syncEngine(m_engine));
    // The notes are joined in the order given, each as version, line break, text and an empty
    // line, so two notes end in two line breaks as well.
    QCOMPARE(m_log->lines().value(0), "force 0x01040003 'ID_loginobject_FindNewVersionUpgrade' '6.1.0' '" + link
                                          + "' '6.1.0\nfaster\n\n6.0.0\nnewer\n\n'");
    QVERIFY(m_login->isForceUpgrade());
    QCOMPARE(m_login->upgradeSuggestVersion(), QStringLiteral("6.1.0"));
    QCOMPARE(m_login->upgradeSuggestDownload(), link);
    QCOMPARE(m_login->getUpgradeMessage(), QStringLiteral("ID_loginobject_FindNewVersionUpgrade"));

    const QString unsupported = kBase + "name_win_64_5.0.0_setup.exe";
    QVERIFY(deliverCheckIn(0x01040001, "5.0.0", unsupported, QByteArray()));
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_login->isVersionNotSupport());
    QCOMPARE(m_login->getUpgradeMessage(), QStringLiteral("ID_loginobject_HighestSupportedUpgrade"));
    // The second reply replaced the link of the forced upgrade, although the force flag itself
    // stays set.
    QCOMPARE(m_login->upgradeSuggestDownload(), unsupported);

    // A later plain reply clears none of them.
    QVERIFY(deliverCheckIn(0, kOwnVersion, QString(), QByteArray()));
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_login->isForceUpgrade());
    QVERIFY(m_login->isVersionNotSupport());
    QVERIFY(m_login->isNeedShowUpgradeSuggest()); // set by the decision table's suggestions
    QVERIFY(m_login->checkinComplete());
}

// A newer micro version reaches the facade twice, as the server's version and as the new version,
// and the change signal fires only when the values differ from those already held.
void TestLoginCheckIn::facadeLearnsTheVersions()
{
    QSignalSpy changed(m_engine, &ZolEngine::CoreEngine::singalNewVersionChanged);
    const QString link = kBase + "name_win_64_5.2.12_setup.exe";
    QVERIFY(deliverCheckIn(0, "5.2.12", link, QByteArray()));
    QVERIFY(syncEngine(m_engine));

    QString version;
    QString stored;
    m_engine->serverVersionInfo(version, stored);
    QCOMPARE(version, QStringLiteral("5.2.12"));
    QCOMPARE(stored, link);
    m_engine->newVersionInfo(version, stored);
    QCOMPARE(version, QStringLiteral("5.2.12"));
    QCOMPARE(stored, link);
    QCOMPARE(changed.count(), 1);

    QVERIFY(deliverCheckIn(0, "5.2.12", link, QByteArray()));
    QVERIFY(syncEngine(m_engine));
    // The same version and link again are no change, so the count stays at one.
    QCOMPARE(changed.count(), 1);
}

// The same reply is sent three times and its effect depends on the state: first the prepare flag
// is set, then it is spent, and last the sign-in after check-in is switched off.
void TestLoginCheckIn::suggestionThenSignIn()
{
    m_login->onUserLogin(86, QStringLiteral("alice"), kPassword, 1);
    QVERIFY(syncEngine(m_engine));
    stopLoginTimer(m_login);
    // Drops whatever the sign-in call sent itself, so that the journal shows only what the
    // check-ins cause.
    ServerProxy::instance().journal().clear();

    // The preparation check-in shows the suggestion and signs nobody in.
    QVERIFY(deliverCheckIn(0, "5.3.0", QString(), QByteArray()));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(), (QStringList{"suggest 0x00000000 '5.3.0' '' ''", "prepared"}));
    QVERIFY(logins().isEmpty());

    // A later one signs in with the stored credentials, not forced for reason 0.
    m_log->clear();
    QVERIFY(deliverCheckIn(0, "5.3.0", QString(), QByteArray()));
    QVERIFY(syncEngine(m_engine));
    // Once the preparation is over, the same suggestion is no longer signalled; the reply leads
    // straight to the sign-in.
    QVERIFY(m_log->lines().isEmpty());
    const QList<SentRequest> sent = logins();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().fields.value("account").toString(), QStringLiteral("alice"));
    QCOMPARE(sent.first().fields.value("repetition").toInt(), int(UserLogin::RepetitionNone));
    stopLoginTimer(m_login);

    // Not when sign-in after check-in is switched off.
    ServerProxy::instance().journal().clear();
    m_login->setLoginAfterCheckin(false);
    QVERIFY(deliverCheckIn(0, "5.3.0", QString(), QByteArray()));
    QVERIFY(syncEngine(m_engine));
    // Switched on again before the check below, so a failure there does not leave the setting off
    // for the later tests.
    m_login->setLoginAfterCheckin(true);
    QVERIFY(logins().isEmpty());
}

void TestLoginCheckIn::checkInWhileSignedInSignsInAgain()
{
    signIn(4242);
    // signIn sends a request of its own, which must not be counted below.
    ServerProxy::instance().journal().clear();
    m_log->clear();

    QVERIFY(deliverCheckIn(0, kOwnVersion, QString(), QByteArray()));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines().value(0), QStringLiteral("ok"));
    const QList<SentRequest> sent = logins();
    QCOMPARE(sent.size(), 1);
    // A session that is already signed in repeats the sign-in with force, while the sign-in from
    // stored credentials in suggestionThenSignIn uses RepetitionNone.
    QCOMPARE(sent.first().fields.value("repetition").toInt(), int(UserLogin::RepetitionForce));
    stopLoginTimer(m_login);

    // A silent newer version signs in again too.
    ServerProxy::instance().journal().clear();
    QVERIFY(deliverCheckIn(0, "5.2.10", kBase + "name_win_64_5.2.10_setup.exe", QByteArray()));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(logins().size(), 1);
    stopLoginTimer(m_login);
}

// A push forces an upgrade only for a signed-in user and a code of 0, and then either because the
// client is older than the compatible version or because its version is listed.
void TestLoginCheckIn::upgradePush_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("compatible");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QStringList>("emitted");

    const QString link = kBase + "name_win_64_5.4.0_setup.exe";
    // The version shown is the 5.4.0 of the link, not the compatible version of the push, and the
    // code stays 0, unlike a forced check-in, which reports 0x01040003.
    const QString force = "force 0x00000000 'ID_Pelorin_Need_Upgrade' '5.4.0' '" + link + "' ''";
    // The differing "note" values let the test tell which info the login object has stored.
    const QByteArray forced = json({{"forceUpgrade", QJsonArray{kOwnVersion}}, {"note", 1}});
    const QByteArray plain = json({{"note", 2}});

    // "5.3" has only two parts and still ranks above 5.2.9.
    QTest::newRow("signed in, client older") << true << 0u << "5.3" << plain << QStringList{force};
    QTest::newRow("signed in, own version forced") << true << 0u << "5.0.0" << forced << QStringList{force};
    // An equal version is compatible; only an older client is forced.
    QTest::newRow("signed in, compatible") << true << 0u << kOwnVersion << plain << QStringList();
    QTest::newRow("signed out") << false << 0u << "9.0.0" << forced << QStringList();
    QTest::newRow("failed push") << true << 1u << "9.0.0" << forced << QStringList();
}

void TestLoginCheckIn::upgradePush()
{
    QFETCH(bool, signedIn);
    QFETCH(uint, code);
    QFETCH(QString, compatible);
    QFETCH(QByteArray, info);
    QFETCH(QStringList, emitted);

    // Gives each row a known start: the check-in is complete and the stored info is {"before":
    // true}, which shows later whether the push replaced it.
    QVERIFY(deliverCheckIn(0, kOwnVersion, QString(), json({{"before", true}})));
    QVERIFY(syncEngine(m_engine));
    if (signedIn)
        signIn(5151);
    m_log->clear();
    QVERIFY(m_login->checkinComplete());

    QVERIFY(deliverPush(code, compatible, kBase + "name_win_64_5.4.0_setup.exe", info));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_log->lines(), emitted);
    // A push with code 0 replaces the info even when it emits nothing, as for a signed-out user. A
    // failed push leaves the earlier info alone.
    const QJsonObject expected = code == 0 ? QJsonDocument::fromJson(info).object() : QJsonObject{{"before", true}};
    QCOMPARE(m_login->getUpdateInfo(), expected);
    // Only a successful push to a signed-out client takes the completed state back, so that a new
    // check-in is due. In the other rows it stays true.
    QCOMPARE(m_login->checkinComplete(), signedIn || code != 0);
}

void TestLoginCheckIn::configurationPasses()
{
    ZolSettings* const settings = ZolSettings::instance();
    // Each rule stores its value under its key only if its condition holds. The user id is
    // compared as text, and the second rule cannot hold until that user has signed in.
    const QJsonArray rules{QJsonObject{{"key", "forAll"}, {"value", 1}, {"condition", "version === '5.2.9'"}},
                           QJsonObject{{"key", "forUser"}, {"value", 2}, {"condition", "uid === '6161'"}}};

    // Before sign-in only the rules without the user id apply.
    QVERIFY(deliverCheckIn(0, kOwnVersion, QString(), json({{"config", rules}})));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("forAll")).toInt(), 1);
    // An invalid value, not 0, shows that the rule was not applied at all.
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("forUser")).isValid());

    // The first sign-in runs the pass again with the user's id.
    signIn(6161);
    // signIn already syncs after the reply; this further sync gives the pass started by the
    // sign-in time to finish.
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("forUser")).toInt(), 2);
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("forAll")).toInt(), 1);
}

// Pushes handled while a pass waits replace it: one pass runs, with the
// newest rules; a push without rules leaves them in place.
void TestLoginCheckIn::queuedPassesKeepTheNewest()
{
    // Starts with no permits, so the queued acquire() blocks the engine's thread until the release
    // below. The lambda holds a reference, so the semaphore must outlive it; the sync at the end
    // sees to that.
    QSemaphore held;
    QMetaObject::invokeMethod(m_engine, [&held] { held.acquire(); }, Qt::QueuedConnection);
    // Every condition holds for the own version, so each of the five rule sets would apply if its
    // pass ran. The last value, 4, marks the newest.
    for (int serial = 0; serial < 5; ++serial) {
        const QJsonArray rules{QJsonObject{{"key", "serial"}, {"value", serial}, {"condition", "version === '5.2.9'"}}};
        QVERIFY(deliverPush(0, QString(), QString(), json({{"config", rules}})));
    }
    // A sixth push with info but no "config" key: it must not empty the rules that wait.
    QVERIFY(deliverPush(0, QString(), QString(), json({{"suggestUpgrade", QJsonArray()}})));
    // All pushes must be handled while the engine is still held. With an earlier release a pass
    // could run between two pushes, and the count below would exceed one.
    QVERIFY(ServerProxy::instance().flush());
    held.release();
    QVERIFY(syncEngine(m_engine));

    QCOMPARE(ZolSettings::instance()->getBackgroundConfig(QStringLiteral("serial")).toInt(), 4);
    // Each rule set has one rule, so each pass logs one matching line; the comparison adds 1 for a
    // line that names "serial" and 0 otherwise. init() cleared the captured log, so passes of
    // earlier tests do not count.
    int passes = 0;
    for (const CapturedLine& line : CapturedLog::containing(QStringLiteral("condition is ok")))
        passes += line.message.contains(QLatin1String("serial"));
    QCOMPARE(passes, 1);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestLoginCheckIn)
#include "tst_login_checkin.moc"
