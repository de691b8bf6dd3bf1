// Grey-upgrade batches of channel 7: the accepted message, the delete of the
// obsolete run and the ids handed back to be marked read.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/ServerProxy.h"
#include "VersionsTestSupport.h"

using namespace enginetest;
using namespace versionstest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

const QString kRunning = QStringLiteral("5.2.9.100");

QString grayVersionOf(quint64 id)
{
    return QStringLiteral("5.3.0.%1").arg(id);
}

// "<id>:<kind>"; see the kinds below.
SysMsgInfoPtr messageFrom(const QString& description)
{
    // The kind is everything behind the first colon, so "1:date=2099-02-29" splits into id 1 and
    // kind "date=2099-02-29".
    const quint64 id = description.section(':', 0, 0).toULongLong();
    const QString kind = description.section(':', 1);
    const QString version = grayVersionOf(id);
    // Meets every condition: tag 14, matching platform, unread, a higher version, and an expiry on
    // 2030-06-16, the day after the fixed program day.
    if (kind == "apply")
        return grayMessage(id, grayAppendix(version, 1));
    if (kind == "applyRead")
        return grayMessage(id, grayAppendix(version, 1), true);
    if (kind == "expired")
        return grayMessage(id, grayAppendix(version, -1));
    if (kind == "expiredRead")
        return grayMessage(id, grayAppendix(version, -1), true);
    // Expires on the program day itself, while the program clock stands at noon. It tests on which
    // side of the limit that day falls.
    if (kind == "today")
        return grayMessage(id, grayAppendix(version, 0));
    if (kind == "otherLive")
        return grayMessage(id, grayAppendix(version, 1, "mac_64"));
    if (kind == "otherExpired")
        return grayMessage(id, grayAppendix(version, -1, "mac_64"));
    // Live and for this platform, so only its version rules it out.
    if (kind == "low")
        return grayMessage(id, grayAppendix(QStringLiteral("5.2.8.1"), 1));
    if (kind == "badJson")
        return grayMessage(id, "{\"clientType\":");
    // Identical to "apply" but for tag 18, so the tag alone disqualifies it.
    if (kind == "wrongTag")
        return grayMessage(id, grayAppendix(version, 1), false, 18);
    if (kind == "noGrayInfo")
        return grayMessage(id, R"({"clientType":"win_64","expiryDate":"2030-06-16"})");
    if (kind == "typeNumber") // clientType is no string: another platform
        return grayMessage(id, R"({"clientType":64,"expiryDate":"2030-06-16","grayInfo":{}})");
    if (kind.startsWith("date=")) { // applicable but for its expiry text
        // Starts from a valid appendix and replaces just the expiry text, so the outcome depends
        // on how that text is read. mid(5) cuts off "date=".
        QJsonObject object = QJsonDocument::fromJson(grayAppendix(version, 1)).object();
        object.insert(QStringLiteral("expiryDate"), kind.mid(5));
        return grayMessage(id, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    if (kind == "badDate") // expiry that is no date: expired
        return grayMessage(id, R"({"clientType":"win_64","expiryDate":"2030/06/20","grayInfo":[]})");
    // A mistyped kind aborts the run instead of quietly testing something else. The return only
    // satisfies the signature.
    qFatal("unknown message kind");
    return nullptr;
}

std::vector<SysMsgInfoPtr> batchFrom(const QStringList& descriptions)
{
    std::vector<SysMsgInfoPtr> batch;
    for (const QString& description : descriptions)
        batch.push_back(messageFrom(description));
    return batch;
}

} // namespace

class TestVersionsGray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // This test and the next expect that no grey upgrade has been accepted yet. Slots run in order
    // of declaration, so they have to stay ahead of the tests that accept one.
    void nothingAcceptedAtStart();
    void notReachableByName();
    void batches_data();
    void batches();
    void acceptedRecord_data();
    void acceptedRecord();
    void batchThroughTheRouter();

private:
    QList<quint64> sentDeletes();

    CoreEngine* m_engine = nullptr;
    std::unique_ptr<EngineSignalLog> m_log;
};

void TestVersionsGray::initTestCase()
{
    QCoreApplication::setApplicationVersion(kRunning);
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
    // Has to follow the wait, because the engine's init installs its own clock and would replace
    // the fixed one.
    fixProgramClock();
    m_log = std::make_unique<EngineSignalLog>(m_engine);
}

void TestVersionsGray::cleanupTestCase()
{
    // The log keeps a raw pointer to the engine and is connected to it, so it goes before the
    // engine is released.
    m_log.reset();
    CoreEngine::release();
}

void TestVersionsGray::init()
{
    // Lets requests of the previous test reach the journal before it is cleared.
    QVERIFY(syncSysMsgManager());
    ServerProxy::instance().journal().clear();
    // Withdraws the regular version a row may have offered, since a higher offered version keeps a
    // grey one from being accepted. Signals this raises are dropped by the take() that follows.
    m_engine->setNewVersionInfo(QString(), QString());
    m_log->take();
}

// The message ids of the channel-7 entries of the delete requests sent.
QList<quint64> TestVersionsGray::sentDeletes()
{
    // 0 is an id no row expects, so a failed wait makes the comparison fail instead of passing as
    // "nothing deleted". Entries of other channels are turned into 0 below for the same reason.
    if (!syncSysMsgManager())
        return {0};
    QList<quint64> ids;
    for (const auto& request : ServerProxy::instance().journal().requests(QStringLiteral("DeleteSystemMessage"))) {
        for (const QVariant& entry : request.fields.value("channels").toList()) {
            if (entry.toMap().value("channelType").toUInt() == 7)
                ids << entry.toMap().value("msgId").toULongLong();
            else
                ids << 0;
        }
    }
    return ids;
}

void TestVersionsGray::nothingAcceptedAtStart()
{
    QVERIFY(!m_engine->hasGrayUpgrade());
    QVERIFY(!m_engine->isGrayUpgradeForced());
    QVERIFY(!m_engine->isOnGrayVersion());
    // The outputs start with values the engine would not give here, so the checks prove that all
    // three are overwritten even when there is nothing to report.
    QString version = "x", url = "x";
    quint8 reminderType = 9;
    m_engine->grayUpgradeInfo(version, url, reminderType);
    QCOMPARE(version, QString());
    QCOMPARE(url, QString());
    QCOMPARE(reminderType, quint8(0));
}

// Whoever holds the engine cannot plant a grey upgrade through the meta-object.
void TestVersionsGray::notReachableByName()
{
    // The method list covers signals, slots and invokable methods, inherited ones included, which
    // are the ones a call by name can find.
    const QMetaObject* meta = m_engine->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i)
        QVERIFY2(meta->method(i).name() != "handleGrayUpgradeMessages", meta->method(i).methodSignature().constData());

    std::vector<quint64> toRead;
    // Expects the warning Qt prints for the unknown name. The test also fails if that warning does
    // not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such method"));
    const bool invoked = QMetaObject::invokeMethod(m_engine, "handleGrayUpgradeMessages", Qt::BlockingQueuedConnection,
                                                   Q_RETURN_ARG(std::vector<quint64>, toRead),
                                                   Q_ARG(std::vector<SysMsgInfoPtr>, batchFrom({"1:apply"})));
    QVERIFY(!invoked);
    QVERIFY(!m_engine->hasGrayUpgrade());
}

void TestVersionsGray::batches_data()
{
    QTest::addColumn<QString>("offered"); // the regular version offered before the batch
    QTest::addColumn<QStringList>("batch");
    QTest::addColumn<quint64>("accepted"); // 0: none
    QTest::addColumn<QList<quint64>>("deleted");
    QTest::addColumn<QList<quint64>>("read");

    using Ids = QList<quint64>;
    QTest::newRow("empty") << "" << QStringList() << quint64(0) << Ids() << Ids();
    // 1 is expired, 2 is read, and 3 is outdone by 4 and follows 2 directly, so the run is 1 to 3
    // and one delete names 3. Covered by the delete, 3 is not marked read as well.
    QTest::newRow("obsolete run, then applicable")
        << "" << QStringList{"1:expired", "2:applyRead", "3:apply", "4:apply"} << quint64(4) << Ids{3} << Ids();
    // The ids are taken in ascending order, 1, 3, 4, whatever the batch order. 3 does not follow 1
    // directly, so it is marked read instead of joining the run.
    QTest::newRow("unsorted batch") << "" << QStringList{"4:apply", "1:expired", "3:apply"} << quint64(4) << Ids{1}
                                    << Ids{3};
    QTest::newRow("unsorted batch without a gap")
        << "" << QStringList{"4:apply", "1:expired", "2:apply"} << quint64(4) << Ids{2} << Ids();
    // An applicable message joins the run only when its id follows the run's last id.
    QTest::newRow("gap after the run")
        << "" << QStringList{"10:expired", "20:apply", "30:apply"} << quint64(30) << Ids{10} << Ids{20};
    // Without an obsolete message in front there is no run to join, so the outdone 5 is marked
    // read.
    QTest::newRow("two applicable") << "" << QStringList{"5:apply", "7:apply"} << quint64(7) << Ids() << Ids{5};
    // A newest applicable message that is already read leaves nothing accepted; the engine does
    // not fall back to the unread 2.
    QTest::newRow("newest read") << "" << QStringList{"1:apply", "2:apply", "3:applyRead"} << quint64(0) << Ids()
                                 << Ids{1};
    QTest::newRow("newest read after a run")
        << "" << QStringList{"1:expired", "2:apply", "3:apply", "4:applyRead"} << quint64(0) << Ids{2} << Ids();
    // A live message for another platform ends the run before it has begun. The expired 2 behind
    // it is then marked read, not deleted.
    QTest::newRow("live message of another platform first")
        << "" << QStringList{"1:otherLive", "2:expired", "3:apply"} << quint64(3) << Ids() << Ids{2};
    // Expired messages of other platforms count for the run as well: 1 is deleted, the live 2 ends
    // the run, and 3 is marked read.
    QTest::newRow("other platforms only") << "" << QStringList{"1:otherExpired", "2:otherLive", "3:otherExpired"}
                                          << quint64(0) << Ids{1} << Ids{3};
    QTest::newRow("run of read and expired") << "" << QStringList{"1:expiredRead", "2:expired"} << quint64(0)
                                             << Ids{2} << Ids();
    // The expiry day no longer counts as valid: the message is obsolete from the start of that
    // day, and one more day, as in the next row, makes it applicable.
    QTest::newRow("expires today") << "" << QStringList{"1:today"} << quint64(0) << Ids{1} << Ids();
    QTest::newRow("expires tomorrow") << "" << QStringList{"1:apply"} << quint64(1) << Ids() << Ids();
    // A version that is too low makes the message neither accepted nor obsolete, so it is neither
    // deleted nor marked.
    QTest::newRow("grey version below the running one") << "" << QStringList{"1:low"} << quint64(0) << Ids() << Ids();
    QTest::newRow("grey version below the offered one")
        << "5.3.0.50" << QStringList{"1:apply"} << quint64(0) << Ids() << Ids();
    // Equal to the offered version is enough; only a lower grey version, as in the row above, is
    // turned down.
    QTest::newRow("grey version equal to the offered one")
        << grayVersionOf(1) << QStringList{"1:apply"} << quint64(1) << Ids() << Ids();
    // Messages that are no candidates take no position in the run.
    QTest::newRow("non-candidates before the run")
        << "" << QStringList{"1:badJson", "2:wrongTag", "3:noGrayInfo", "4:expired", "5:apply"} << quint64(5)
        << Ids{4} << Ids();
    // The broken 2 is ignored but does not bridge the ids: 3 is not 1 + 1, so the run ends at 1
    // and 3 is marked read.
    QTest::newRow("non-candidate inside the run")
        << "" << QStringList{"1:expired", "2:badJson", "3:apply", "4:apply"} << quint64(4) << Ids{1} << Ids{3};
    // The numeric clientType makes 1 a live message of another platform, which ends the run. The
    // expired 2 can therefore only be marked read.
    QTest::newRow("values of the wrong type") << "" << QStringList{"1:typeNumber", "2:badDate"} << quint64(0) << Ids()
                                              << Ids{2};
    // The second message outdoes the first although the ids are equal, so 5 is both accepted and
    // handed back.
    QTest::newRow("equal ids") << "" << QStringList{"5:apply", "5:apply"} << quint64(5) << Ids() << Ids{5};
    // Expiry texts read as "yyyy-MM-dd" is read by QDate: a text that is no
    // day is expired (and, alone, the obsolete run).
    const char* const liveDays[] = {"2096-02-29", "2400-02-29", "2099-+6-20"};
    // 2096 and 2400 are leap years, 2400 because it divides by 400. In "2099-+6-20" the sign and
    // the digit fill the two places of the month.
    for (const char* day : liveDays)
        QTest::newRow(qPrintable(QStringLiteral("expiry %1").arg(day)))
            << "" << QStringList{QStringLiteral("1:date=%1").arg(day)} << quint64(1) << Ids() << Ids();
    // Neither 2099 nor 2100 is a leap year, as 2100 divides by 100 but not by 400. The others have
    // a month or day out of range, a month of one digit, or characters before or after the date.
    const char* const noDays[] = {"2099-02-29", "2100-02-29", "2099-13-01", "2099-12-00", "2099-6-20",
                                  "2099-06-20x", " 2099-06-20", "2099-06-20 ", "-2099-06-20"};
    for (const char* day : noDays)
        QTest::newRow(qPrintable(QStringLiteral("expiry %1").arg(day)))
            << "" << QStringList{QStringLiteral("1:date=%1").arg(day)} << quint64(0) << Ids{1} << Ids();
}

void TestVersionsGray::batches()
{
    QFETCH(QString, offered);
    QFETCH(QStringList, batch);
    QFETCH(quint64, accepted);
    QFETCH(QList<quint64>, deleted);
    QFETCH(QList<quint64>, read);

    m_engine->setNewVersionInfo(offered, QString());
    // Drops what offering the version signalled, so the log compared at the end holds the batch's
    // signals alone.
    m_log->take();
    const std::vector<quint64> toRead = runGrayBatch(m_engine, batchFrom(batch));

    QCOMPARE(QList<quint64>(toRead.begin(), toRead.end()), read);
    // The deletes are sent on the manager's thread, so sentDeletes() waits for it before reading
    // the journal.
    QCOMPARE(sentDeletes(), deleted);
    QStringList expected;
    // With 0 the expected log holds the finish signal alone, which shows that no grey upgrade was
    // announced.
    if (accepted != 0) {
        const QString version = grayVersionOf(accepted);
        expected << QStringLiteral("gray:%1 https://dl.test/gray_%1.exe").arg(version);
        QVERIFY(m_engine->hasGrayUpgrade());
        QString acceptedVersion, url;
        quint8 reminderType = 9;
        m_engine->grayUpgradeInfo(acceptedVersion, url, reminderType);
        QCOMPARE(acceptedVersion, version);
        QCOMPARE(url, QStringLiteral("https://dl.test/gray_%1.exe").arg(version));
        QCOMPARE(reminderType, quint8(0));
    }
    // The finish signal comes last and once per batch, even for an empty one or one with nothing
    // accepted.
    expected << QStringLiteral("grayFinish");
    QCOMPARE(m_log->take(), expected);
}

void TestVersionsGray::acceptedRecord_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<quint8>("reminderType");
    QTest::addColumn<bool>("forced");

    QTest::newRow("reminder type 1") << "5.3.0.1" << QJsonObject{{"reminderType", 1}} << quint8(1) << false;
    // Text is converted here, unlike a redNum in a to-do message: "1" counts as 1. A type of 2, in
    // the next row, is reported as 0.
    QTest::newRow("reminder type as text") << "5.3.0.1" << QJsonObject{{"reminderType", "1"}} << quint8(1) << false;
    QTest::newRow("reminder type 2") << "5.3.0.1" << QJsonObject{{"reminderType", 2}} << quint8(0) << false;
    QTest::newRow("force list naming the running version")
        << "5.3.0.1" << QJsonObject{{"forceList", QJsonArray{"1.0.0.0", kRunning}}} << quint8(0) << true;
    // After a forced one: a message without the running version is not forced.
    QTest::newRow("force list without the running version")
        << "5.3.0.1" << QJsonObject{{"forceList", QJsonArray{"5.2.9.101", 7, "5.2.9"}}} << quint8(0) << false;
    // A grey version equal to the running one is still accepted, but then reports being on the
    // grey version and needs no upgrade.
    QTest::newRow("grey version is the running one") << kRunning << QJsonObject() << quint8(0) << false;
}

void TestVersionsGray::acceptedRecord()
{
    QFETCH(QString, version);
    QFETCH(QJsonObject, extra);
    QFETCH(quint8, reminderType);
    QFETCH(bool, forced);

    // A single unread message that expires tomorrow, so the extra fields are all that varies
    // between most rows.
    runGrayBatch(m_engine, {grayMessage(1, grayAppendix(version, 1, "win_64", extra))});
    QVERIFY(m_engine->hasGrayUpgrade());
    QString acceptedVersion, url;
    quint8 acceptedType = 9;
    m_engine->grayUpgradeInfo(acceptedVersion, url, acceptedType);
    QCOMPARE(acceptedVersion, version);
    QCOMPARE(acceptedType, reminderType);
    QCOMPARE(m_engine->isGrayUpgradeForced(), forced);
    QCOMPARE(m_engine->isOnGrayVersion(), version == kRunning);
    // init() has withdrawn the regular version, so the answer depends on the accepted grey version
    // alone.
    QCOMPARE(m_engine->needUpgrade(), version != kRunning);
}

// A channel-7 batch as SysMsgManager hands it over: the delete and the read
// marks reach the server, in that order.
void TestVersionsGray::batchThroughTheRouter()
{
    // 1 is the whole run, because the live 2 ends it. 3 is expired but lies behind 2, and 4 is
    // outdone by 6, so both are marked read, and 6 is accepted.
    const std::vector<SysMsgInfoPtr> batch = batchFrom({"1:expired", "2:otherLive", "3:expired", "4:apply", "6:apply"});
    emit SysMsgManager::instance()->signalsSysMsgInform(7, batch, false);
    // The order of the two waits matters: the engine handles the batch first and in doing so gives
    // the manager its requests. The other way round, the journal could be read too early.
    QVERIFY(syncEngine(m_engine));
    QVERIFY(syncSysMsgManager());

    // Takes the requests of every name, so an extra one or a swapped order would fail the
    // comparison of names.
    const QList<zol::serverproxy::SentRequest> sent = ServerProxy::instance().journal().requests();
    QStringList names;
    for (const auto& request : sent)
        names << request.name;
    QCOMPARE(names, (QStringList{"DeleteSystemMessage", "SetSystemMessageAsRead"}));
    QCOMPARE(sentDeletes(), QList<quint64>{1});
    const QVariantMap read = sent.at(1).fields;
    QCOMPARE(read.value("channelType").toUInt(), 7u);
    QList<quint64> readIds;
    for (const QVariant& id : read.value("msgIds").toList())
        readIds << id.toULongLong();
    QCOMPARE(readIds, (QList<quint64>{3, 4}));
    QCOMPARE(m_log->take(), (QStringList{"gray:5.3.0.6 https://dl.test/gray_5.3.0.6.exe", "grayFinish"}));
}

ZOL_ENGINE_TEST_MAIN(TestVersionsGray)
#include "tst_versions_gray.moc"
