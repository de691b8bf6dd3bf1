// Offered and server versions, the upgrade-information reply and push, and
// the have-new-version flag after pushes and check-ins.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "StateStore.h"
#include "VersionsTestSupport.h"
#include "loginobject.h"

using namespace enginetest;
using namespace versionstest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

const QString kRunning = QStringLiteral("5.2.9.100");
const QString kNewer = QStringLiteral("5.3.0.1");
const QString kOlder = QStringLiteral("5.2.8.1");
const QString kOtherGray = QStringLiteral("5.4.0.1");

// The version sits inside the file name because an upgrade push carries an address but no version,
// and flagUpdates still expects the engine to report the version. An empty version gives an empty
// link, as when nothing is offered.
QString link(const QString& version)
{
    return version.isEmpty() ? QString() : QStringLiteral("https://dl.test/Client_win_64_%1_setup.exe").arg(version);
}

// Spells flag changes as the signal log records them, oldest first: flags({true, false}) means the
// flag was raised and then cleared.
QStringList flags(std::initializer_list<bool> values)
{
    QStringList list;
    for (bool value : values)
        list << (value ? QStringLiteral("flag:true") : QStringLiteral("flag:false"));
    return list;
}

} // namespace

// One engine serves the whole run and Qt Test calls the slots in declaration order, so state
// carries over between tests. nothingOfferedMeansNoUpgradeDue has to stay first, since it looks at
// the untouched engine. flagUpdates has to stay last, since it accepts grey upgrades that earlier
// tests require to be absent.
class TestVersionsUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingOfferedMeansNoUpgradeDue();
    void settersAndTheirSignals();
    void upgradeReplies_data();
    void upgradeReplies();
    void greyRuleRewritesTheOfferedVersion();
    void silentCheckInLogsTheOfferedVersion();
    // Rows without a grey upgrade run first: nothing takes an accepted one back.
    void flagUpdates_data();
    void flagUpdates();

private:
    QPair<QString, QString> newVersion();
    QPair<QString, QString> serverVersion();
    void deliverReply(uint code, const QString& current, const QString& compatible, const QString& address,
                      const QString& info);
    void checkIn(bool silent, const QString& offered);
    void acceptGray(const QString& version);

    CoreEngine* m_engine = nullptr;
    // take() returns the recorded signals and empties the log, so a take() just before an action
    // limits the next one to what that action caused.
    std::unique_ptr<EngineSignalLog> m_log;
    quint64 m_nextGrayId = 100;
};

void TestVersionsUpgrade::initTestCase()
{
    CapturedLog::install();
    QCoreApplication::setApplicationVersion(kRunning);
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
    fixProgramClock();
    m_log = std::make_unique<EngineSignalLog>(m_engine);
}

void TestVersionsUpgrade::cleanupTestCase()
{
    m_log.reset();
    CoreEngine::release();
}

QPair<QString, QString> TestVersionsUpgrade::newVersion()
{
    QPair<QString, QString> result;
    m_engine->newVersionInfo(result.first, result.second);
    return result;
}

QPair<QString, QString> TestVersionsUpgrade::serverVersion()
{
    QPair<QString, QString> result;
    m_engine->serverVersionInfo(result.first, result.second);
    return result;
}

// Hands the reply to the server proxy as if the server had answered, then waits for the engine to
// catch up, so callers can compare state and signals straight away. A failing QVERIFY in here
// leaves only this helper; the calling test goes on.
void TestVersionsUpgrade::deliverReply(uint code, const QString& current, const QString& compatible,
                                       const QString& address, const QString& info)
{
    GetUpgradeInfo::Response reply;
    reply.SetResponseCode(code);
    reply.currentVersion = current.toStdString();
    reply.compatibleVersion = compatible.toStdString();
    reply.upgradeAddress = address.toStdString();
    reply.upgradeInfo = info.toStdString();
    QVERIFY(ServerProxy::instance().deliver(reply));
    QVERIFY(syncEngine(m_engine));
}

// The login object's check-in signal, emitted where it is emitted: on the engine thread.
void TestVersionsUpgrade::checkIn(bool silent, const QString& offered)
{
    // The offer is stored first because needUpgrade() depends on it. The take() then drops the
    // newVersion signal this may cause, so the caller sees only what the check-in triggered.
    m_engine->setNewVersionInfo(offered, link(offered));
    m_log->take();
    ZolEngine::LoginObject* const login = m_engine->loginObject();
    // The blocking call returns once the lambda has run on the engine thread, so directly
    // connected receivers have finished by then. Made from the engine thread itself, it would
    // deadlock.
    QVERIFY(QMetaObject::invokeMethod(
        m_engine,
        [login, silent, offered] {
            if (silent)
                emit login->signalCheckInSilent(0, offered, link(offered), QString());
            else
                emit login->signalCheckInSuggest(0, offered, link(offered), QString());
        },
        Qt::BlockingQueuedConnection));
}

void TestVersionsUpgrade::acceptGray(const QString& version)
{
    m_engine->setNewVersionInfo(QString(), QString());
    runGrayBatch(m_engine, {grayMessage(m_nextGrayId++, grayAppendix(version, 1))});
    QVERIFY(m_engine->hasGrayUpgrade());
    QString accepted, url;
    quint8 reminderType = 0;
    // hasGrayUpgrade() would also be true for an upgrade accepted in an earlier row, so the
    // version is read back to prove that this message was taken.
    m_engine->grayUpgradeInfo(accepted, url, reminderType);
    QCOMPARE(accepted, version);
}

void TestVersionsUpgrade::nothingOfferedMeansNoUpgradeDue()
{
    QCOMPARE(newVersion(), qMakePair(QString(), QString()));
    QVERIFY(!m_engine->hasNewVersion());
    QVERIFY(!m_engine->needUpgrade());
    QVERIFY(!m_engine->haveNewVersionFlag());
    QVERIFY(!m_engine->hasGrayUpgrade());
    QVERIFY(!m_engine->isOnGrayVersion());
}

void TestVersionsUpgrade::settersAndTheirSignals()
{
    m_log->take();
    // Setting the flag to the value it already has still emits. flagUpdates relies on this
    // wherever it expects two equal entries in a row.
    m_engine->setHaveNewVersionFlag(true);
    m_engine->setHaveNewVersionFlag(true);
    QCOMPARE(m_log->take(), flags({true, true}));

    m_engine->setNewVersionInfo(kNewer, QStringLiteral("first"));
    QCOMPARE(m_log->take(), QStringList{"newVersion"});
    // Same version with another link: the link is replaced, but only a change of version emits a
    // signal.
    m_engine->setNewVersionInfo(kNewer, QStringLiteral("second"));
    QCOMPARE(m_log->take(), QStringList());
    QCOMPARE(newVersion(), qMakePair(kNewer, QStringLiteral("second")));
    QVERIFY(m_engine->hasNewVersion());
    QVERIFY(m_engine->needUpgrade());

    m_engine->setNewVersionInfo(kRunning, QString());
    QVERIFY(!m_engine->hasNewVersion());
    // A textual difference is a new version, even when the numbers are equal.
    m_engine->setNewVersionInfo(QStringLiteral("5.2.9.0100"), QString());
    QVERIFY(m_engine->hasNewVersion());
    QCOMPARE(m_log->take(), (QStringList{"newVersion", "newVersion"}));

    m_engine->setServerVersionInfo(kOlder, QStringLiteral("server-link"));
    QCOMPARE(serverVersion(), qMakePair(kOlder, QStringLiteral("server-link")));
    QCOMPARE(m_log->take(), QStringList());
}

// "stored" says whether the reply replaces the stored versions and links, "hasNew" whether an
// upgrade is due afterwards. A reply naming the running version is stored and still offers nothing
// new.
void TestVersionsUpgrade::upgradeReplies_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("hasNew");

    const QString noRuleHolds = QString::fromUtf8(QJsonDocument(QJsonObject{
        {"grayUpgrade", QJsonArray{QJsonObject{{"condition", "0"}, {"targetVersion", "9.9.9.9"}}}}})
                                                      .toJson(QJsonDocument::Compact));
    QTest::newRow("newer version") << 0u << kNewer << link(kNewer) << "{}" << true << true;
    QTest::newRow("running version") << 0u << kRunning << link(kRunning) << "{}" << true << false;
    QTest::newRow("grey rule that does not hold") << 0u << kNewer << link(kNewer) << noRuleHolds << true << true;
    QTest::newRow("upgrade information not JSON") << 0u << kNewer << link(kNewer) << "[1," << true << true;
    // A zero code is enough for a reply to be stored: the empty strings overwrite the earlier
    // offer, and an empty version does not count as new.
    QTest::newRow("empty reply") << 0u << QString() << QString() << QString() << true << false;
    // A failed reply keeps what was stored before (an offer of an older version).
    QTest::newRow("failed reply") << 7u << kNewer << link(kNewer) << "{}" << false << true;
}

void TestVersionsUpgrade::upgradeReplies()
{
    QFETCH(uint, code);
    QFETCH(QString, current);
    QFETCH(QString, address);
    QFETCH(QString, info);
    QFETCH(bool, stored);
    QFETCH(bool, hasNew);

    const QString before = QStringLiteral("5.0.0.1");
    m_engine->setNewVersionInfo(before, QStringLiteral("old-link"));
    m_engine->setServerVersionInfo(before, QStringLiteral("old-server-link"));
    StateStore::instance().setGreyUpdateDownloadUrl(QStringLiteral("old-grey-link"));
    m_log->take();

    const QString compatible = QStringLiteral("5.0.0.0");
    deliverReply(code, current, compatible, address, info);

    const QString finish = QStringLiteral("finish:%1|%2|%3|%4|%5").arg(code).arg(current, compatible, address, info);
    if (stored) {
        const QString version = current; // the links name the current version
        QCOMPARE(serverVersion(), qMakePair(version, address));
        QCOMPARE(newVersion(), qMakePair(version, address));
        QCOMPARE(StateStore::instance().getGreyUpdateDownloadUrl(), address);
        QCOMPARE(m_log->take(), (QStringList{"newVersion", finish}));
    } else {
        QCOMPARE(serverVersion(), qMakePair(before, QStringLiteral("old-server-link")));
        QCOMPARE(newVersion(), qMakePair(before, QStringLiteral("old-link")));
        QCOMPARE(StateStore::instance().getGreyUpdateDownloadUrl(), QStringLiteral("old-grey-link"));
        QCOMPARE(m_log->take(), QStringList{finish});
    }
    QCOMPARE(m_engine->hasNewVersion(), hasNew);
    QCOMPARE(m_engine->needUpgrade(), hasNew);
}

void TestVersionsUpgrade::greyRuleRewritesTheOfferedVersion()
{
    const QJsonObject rules{
        {"grayUpgrade", QJsonArray{QJsonObject{{"condition", "1"}, {"targetVersion", "7.0.1.0"}}}}};
    // The expected link is whatever the login object's own rule parser makes of the plain one. The
    // lambda writes to locals by reference, which works because the blocking call waits for it.
    ZolEngine::LoginObject* const login = m_engine->loginObject();
    QString expectedVersion = kNewer;
    QString expectedLink = link(kNewer);
    int applied = 0;
    QVERIFY(QMetaObject::invokeMethod(
        m_engine, [&] { applied = login->parseGrayUpgradeInfo(rules, expectedVersion, expectedLink); },
        Qt::BlockingQueuedConnection));
    // If the rule were ignored here, both strings would stay unchanged and the link comparisons
    // below would prove nothing.
    QVERIFY2(applied != 0, "a grey rule whose condition holds was not applied");
    QCOMPARE(expectedVersion, QStringLiteral("7.0.1.0"));

    m_log->take();
    const QString info = QString::fromUtf8(QJsonDocument(rules).toJson(QJsonDocument::Compact));
    deliverReply(0, kNewer, QStringLiteral("5.0.0.0"), link(kNewer), info);

    QCOMPARE(serverVersion(), qMakePair(kNewer, link(kNewer)));
    QCOMPARE(newVersion(), qMakePair(QStringLiteral("7.0.1.0"), expectedLink));
    QCOMPARE(StateStore::instance().getGreyUpdateDownloadUrl(), expectedLink);
    const QStringList signalsSeen = m_log->take();
    QCOMPARE(signalsSeen.size(), 2);
    QCOMPARE(signalsSeen.last(),
             QStringLiteral("finish:0|7.0.1.0|5.0.0.0|%1|%2").arg(expectedLink, info));
}

// Both check-ins offer the same version, so only their kind differs: the suggested one must log no
// flag line, the silent one exactly one, naming version and link.
void TestVersionsUpgrade::silentCheckInLogsTheOfferedVersion()
{
    QVERIFY(!m_engine->hasGrayUpgrade());
    CapturedLog::clear();
    checkIn(false, kNewer);
    QVERIFY(CapturedLog::from(kImplFile, QStringLiteral("setHaveNewVersionFlag:")).isEmpty());

    checkIn(true, kNewer);
    const QList<CapturedLine> lines = CapturedLog::from(kImplFile, QStringLiteral("setHaveNewVersionFlag:"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().message.contains(kNewer) && lines.first().message.contains(link(kNewer)),
             qPrintable(lines.first().message));
}

void TestVersionsUpgrade::flagUpdates_data()
{
    QTest::addColumn<QString>("gray");    // "", or the version of the accepted grey upgrade
    QTest::addColumn<QString>("trigger"); // "push", "suggest" or "silent"
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("version"); // pushed, or offered at the check-in
    // The flag signals in order; the last entry is also the state in which the flag must be left.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("needUpgrade");

    // Without a grey upgrade; pushes leave no version offered.
    QTest::newRow("none, push equal") << "" << "push" << 0u << kRunning << flags({false, false}) << false;
    QTest::newRow("none, push older") << "" << "push" << 0u << kOlder << flags({true, false}) << false;
    // The push raises the flag but changes only the server version. With nothing offered, no
    // upgrade is due.
    QTest::newRow("none, push newer") << "" << "push" << 0u << kNewer << flags({true}) << false;
    QTest::newRow("none, push failed") << "" << "push" << 5u << kNewer << QStringList() << false;
    QTest::newRow("none, suggest newer") << "" << "suggest" << 0u << kNewer << flags({true}) << true;
    QTest::newRow("none, silent newer") << "" << "silent" << 0u << kNewer << flags({true}) << true;
    QTest::newRow("none, suggest equal") << "" << "suggest" << 0u << kRunning << flags({true, false}) << false;
    QTest::newRow("none, suggest older") << "" << "suggest" << 0u << kOlder << flags({true, false}) << true;
    QTest::newRow("none, suggest nothing") << "" << "suggest" << 0u << QString() << flags({true, false}) << false;

    // A grey upgrade whose version is the running one.
    QTest::newRow("on grey, push equal") << kRunning << "push" << 0u << kRunning << flags({false, false}) << false;
    QTest::newRow("on grey, push older") << kRunning << "push" << 0u << kOlder << flags({true, false}) << false;
    QTest::newRow("on grey, push newer") << kRunning << "push" << 0u << kNewer << flags({true}) << false;
    // While the client runs its grey version, a newer ordinary offer is not due; without the grey
    // upgrade the same check-in leaves the flag raised.
    QTest::newRow("on grey, suggest newer") << kRunning << "suggest" << 0u << kNewer << flags({true, false}) << false;

    // A grey upgrade to a version the client does not run yet.
    QTest::newRow("other grey, push equal") << kOtherGray << "push" << 0u << kRunning << flags({false, true})
                                            << true;
    QTest::newRow("other grey, push older") << kOtherGray << "push" << 0u << kOlder << flags({true, true}) << true;
    QTest::newRow("other grey, push newer") << kOtherGray << "push" << 0u << kNewer << flags({true}) << true;
    QTest::newRow("other grey, silent older") << kOtherGray << "silent" << 0u << kOlder << flags({true, true})
                                              << true;
}

void TestVersionsUpgrade::flagUpdates()
{
    QFETCH(QString, gray);
    QFETCH(QString, trigger);
    QFETCH(uint, code);
    QFETCH(QString, version);
    QFETCH(QStringList, expected);
    QFETCH(bool, needUpgrade);

    if (gray.isEmpty())
        QVERIFY(!m_engine->hasGrayUpgrade());
    else
        acceptGray(gray);
    QCOMPARE(m_engine->isOnGrayVersion(), gray == kRunning);

    if (trigger == QLatin1String("push")) {
        // With no offer stored, needUpgrade() below can only be true because of the grey upgrade.
        // The "before" values show whether the push replaced the server version.
        m_engine->setNewVersionInfo(QString(), QString());
        m_engine->setServerVersionInfo(QStringLiteral("before"), QStringLiteral("before-link"));
        m_log->take();
        UpgradeInfoUpdatedInform push;
        push.SetResponseCode(code);
        push.upgradeAddress = link(version).toStdString();
        QVERIFY(ServerProxy::instance().deliver(push));
        QVERIFY(syncEngine(m_engine));
        QCOMPARE(newVersion(), qMakePair(QString(), QString()));
        if (code == 0)
            QCOMPARE(serverVersion(), qMakePair(version, link(version)));
        else
            QCOMPARE(serverVersion(), qMakePair(QStringLiteral("before"), QStringLiteral("before-link")));
    } else {
        checkIn(trigger == QLatin1String("silent"), version);
    }

    QCOMPARE(m_log->take(), expected);
    // After a failed push no signal is expected and the flag still holds what an earlier step
    // left, so it is not compared.
    if (!expected.isEmpty())
        QCOMPARE(m_engine->haveNewVersionFlag(), expected.last() == QLatin1String("flag:true"));
    QCOMPARE(m_engine->needUpgrade(), needUpgrade);
}

ZOL_ENGINE_TEST_MAIN(TestVersionsUpgrade)
#include "tst_versions_upgrade.moc"
