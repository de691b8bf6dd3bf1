// Client reminders of the upgrade information: selection by date, rules and
// frequency, the stored "noReminders" records and their pruning.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QtTest>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolSettings.h"
#include "loginobject.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using ZolEngine::ReminderMsgInfo;
using zol::serverproxy::ServerProxy;

namespace {

const QString kRunning = QStringLiteral("5.2.9.100");
const QString kKey = QStringLiteral("noReminders");

// Dates are counted from today, so the rows hold on whatever day the test runs: day(1) is tomorrow
// and day(-1) yesterday.
QString day(int offsetDays)
{
    return QDate::currentDate().addDays(offsetDays).toString(Qt::ISODate);
}

// The empty rules object matters: a reminder with {} as rules is selected, while one without the
// "rules" key is not. `exp` is a QJsonValue so that rows can also pass text or numbers that are no
// date.
QJsonObject reminder(const QString& id, const QJsonValue& exp, const QString& freq = QStringLiteral("once"))
{
    return QJsonObject{{"msgId", id}, {"exp", exp}, {"freq", freq}, {"rules", QJsonObject()}};
}

// Works on a copy, so one base reminder can serve many rows. An existing key such as "exp" gets
// the new value, a missing one such as "noRemind" is added.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    object.insert(key, value);
    return object;
}

// The tests expect the engine to read the "win_64" list; a rules object that names just "mac_64"
// makes a reminder drop out.
QJsonObject win64Rules(const QJsonArray& rules)
{
    return QJsonObject{{"win_64", rules}};
}

QJsonObject rule(const QString& type, const QString& expression)
{
    return QJsonObject{{"type", type}, {"rule", expression}};
}

// Gives major, minor and micro joined by dots. The "platform version matches" row anchors this
// text at both ends, so the engine has to test its rule against exactly these three parts.
QString osVersionText()
{
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    return QStringLiteral("%1.%2.%3").arg(os.majorVersion()).arg(os.minorVersion()).arg(os.microVersion());
}

// The raw setting, for tests that must tell texts apart which storedRecords() would both turn into
// an empty array, such as "untouched" and "[]".
QString storedText()
{
    return ZolSettings::instance(QString())->getSetting(kKey).toString();
}

// Text that is not JSON gives a null document and so an empty array, not an error.
QJsonArray storedRecords()
{
    return QJsonDocument::fromJson(storedText().toUtf8()).array();
}

void store(const QJsonArray& records)
{
    ZolSettings::instance(QString())
        ->setSetting(kKey, QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)), true);
}

// Has the exact shape of a stored entry: the tests compare whole objects, so a missing or
// additional key fails them. popDT is in seconds since the epoch, noRem is 1 for a silenced
// reminder and 0 for one that was merely shown.
QJsonObject record(const QString& id, const QJsonValue& exp, qint64 popDT, int noRem)
{
    return QJsonObject{{"msgId", id}, {"exp", exp}, {"popDT", popDT}, {"noRem", noRem}};
}

} // namespace

// A typical test writes the stored records, pushes the reminders with setReminders(), calls
// handleReminderMsg() and then looks at remindMsgs(), the signal, the log and the setting. The
// engine and its settings are shared by all slots, which Qt Test runs in the order of declaration,
// so each test has to set the records and reminders it relies on.
class TestVersionsReminders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Before any selection run: the stored records are not loaded yet.
    void silencingBeforeTheFirstRunKeepsStoredRecords();
    void selection_data();
    void selection();
    void frequencies_data();
    void frequencies();
    void withoutRemindersNothingIsTouched();
    void loadPrunesTheStoredRecords();
    void eachRunListsAReminderOnce();
    void recordingTwiceKeepsOneRecord();

private:
    // Makes `info` the login object's upgrade information, through a push.
    bool setUpdateInfo(const QJsonObject& info);
    bool setReminders(const QJsonArray& reminders);

    // Obtained from CoreEngine::instance() and given up through CoreEngine::release(), so the test
    // must not delete it.
    CoreEngine* m_engine = nullptr;
};

void TestVersionsReminders::initTestCase()
{
    CapturedLog::install();
    QCoreApplication::setApplicationVersion(kRunning);
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
    QVERIFY2(setReminders(QJsonArray()), "an upgrade push did not become the login object's upgrade information");
}

void TestVersionsReminders::cleanupTestCase()
{
    CoreEngine::release();
}

// Runs before each data row as well, so the checks for exactly one log line count just the lines
// of their own row.
void TestVersionsReminders::init()
{
    CapturedLog::clear();
}

// True only if the push was delivered and the login object then holds exactly `info`. The
// comparison comes after syncEngine(), so that the engine has had its turn before the read.
bool TestVersionsReminders::setUpdateInfo(const QJsonObject& info)
{
    UpgradeInfoUpdatedInform push;
    push.upgradeInfo = QJsonDocument(info).toJson(QJsonDocument::Compact).toStdString();
    if (!ServerProxy::instance().deliver(push) || !syncEngine(m_engine))
        return false;
    return m_engine->loginObject()->getUpdateInfo() == info;
}

bool TestVersionsReminders::setReminders(const QJsonArray& reminders)
{
    // The "other" key is also what withoutRemindersNothingIsTouched() pushes, so the two cases
    // differ in nothing but the "reminders" key.
    return setUpdateInfo(QJsonObject{{"reminders", reminders}, {"other", 1}});
}

// A write has to load the stored records before it adds its own. If it started from an empty list
// instead, "kept" would be lost and the size would be 1.
void TestVersionsReminders::silencingBeforeTheFirstRunKeepsStoredRecords()
{
    const QJsonObject kept = record("kept", day(3), 100, 0);
    store({kept});

    ReminderMsgInfo info{"new", "daily", day(2), false};
    const QDateTime shown = QDateTime::currentDateTime();
    m_engine->writeNoReminderInfo(info, shown, true);

    const QJsonArray records = storedRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).toObject(), kept);
    // The moment shown is stored in whole seconds, the `true` argument becomes noRem 1, and the
    // frequency "daily" is not part of the record.
    QCOMPARE(records.at(1).toObject(), record("new", day(2), shown.toSecsSinceEpoch(), 1));
    QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("writeNoReminderInfo:")).size(), 1);
}

void TestVersionsReminders::selection_data()
{
    QTest::addColumn<QJsonObject>("reminder");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("logged"); // a line the run writes, when not empty
    QTest::addColumn<bool>("noRemind");

    const QJsonObject base = reminder("r1", day(1));
    // Escaped so that the dots of the version match dots only and not any character.
    const QString os = QRegularExpression::escape(osVersionText());

    QTest::newRow("expires tomorrow") << base << true << "" << false;
    // The day of expiry itself no longer counts: a reminder needs an expiry later than today.
    QTest::newRow("expires today") << with(base, "exp", day(0)) << false << "" << false;
    QTest::newRow("expired yesterday") << with(base, "exp", day(-1)) << false << "" << false;
    QTest::newRow("expiry not a date") << with(base, "exp", "soon") << false << "date is invalid soon" << false;
    // A number is no date even if its digits look like one. The log line shows it as plain digits,
    // not as an empty text.
    QTest::newRow("expiry a number") << with(base, "exp", 20991231) << false << "date is invalid 20991231" << false;
    QTest::newRow("no rules") << QJsonObject{{"msgId", "r1"}, {"exp", day(1)}} << false << "" << false;
    // Rules that are present but no object hold nothing back, just like the empty object of
    // `base`; the row above shows that a missing key does.
    QTest::newRow("rules an array") << with(base, "rules", QJsonArray{1}) << true << "" << false;
    QTest::newRow("rules a text") << with(base, "rules", "win_64") << true << "" << false;
    QTest::newRow("rules of other platforms only")
        << with(base, "rules", QJsonObject{{"mac_64", QJsonArray()}}) << false << "" << false;
    QTest::newRow("empty rule list") << with(base, "rules", win64Rules({})) << true << "" << false;
    QTest::newRow("client version matches")
        << with(base, "rules", win64Rules({rule("clientVersion", "^5\\.2\\.9\\.")})) << true << "" << false;
    // The expression is searched for anywhere in the version: "9\\.1" is found inside 5.2.9.100.
    QTest::newRow("client version matches unanchored")
        << with(base, "rules", win64Rules({rule("clientVersion", "9\\.1")})) << true << "" << false;
    QTest::newRow("client version does not match")
        << with(base, "rules", win64Rules({rule("clientVersion", "^6\\.")})) << false << "" << false;
    // The unclosed bracket makes the expression invalid, which counts as a rule that fails, not as
    // one to ignore.
    QTest::newRow("invalid expression")
        << with(base, "rules", win64Rules({rule("clientVersion", "(")})) << false << "" << false;
    QTest::newRow("platform version matches")
        << with(base, "rules", win64Rules({rule("platformVersion", "^" + os + "$")})) << true << "" << false;
    QTest::newRow("platform version does not match")
        << with(base, "rules", win64Rules({rule("platformVersion", "^no-such-version$")})) << false << "" << false;
    // Uses the same invalid expression as above, so the row passes only if rules of an unknown
    // type are not judged by their expression.
    QTest::newRow("other rule type ignored")
        << with(base, "rules", win64Rules({rule("cpu", "(")})) << true << "" << false;
    QTest::newRow("rule that is no object ignored")
        << with(base, "rules", win64Rules({"clientVersion"})) << true << "" << false;
    // The client version rule holds and the platform rule does not: one failing rule is enough to
    // drop the reminder.
    QTest::newRow("two rules, one failing")
        << with(base, "rules",
                win64Rules({rule("clientVersion", "^5\\."), rule("platformVersion", "^no-such-version$")}))
        << false << "" << false;
    QTest::newRow("noRemind 1") << with(base, "noRemind", 1) << true << "" << true;
    // The text "1" counts like the number 1, while the number 2 below leaves noRemind false. None
    // of these values keeps the reminder from being selected.
    QTest::newRow("noRemind as text") << with(base, "noRemind", "1") << true << "" << true;
    QTest::newRow("noRemind 2") << with(base, "noRemind", 2) << true << "" << false;
}

void TestVersionsReminders::selection()
{
    QFETCH(QJsonObject, reminder);
    QFETCH(bool, selected);
    QFETCH(QString, logged);
    QFETCH(bool, noRemind);

    // With no stored records, only the expiry date and the rules can decide about the reminder.
    store({});
    QVERIFY(setReminders({reminder}));
    // Made after the push, so that it counts the run's signal alone. The count is read without
    // waiting, because the signal has to come before handleReminderMsg() returns.
    QSignalSpy spy(m_engine, &CoreEngine::signalRemindMsgs);
    m_engine->handleReminderMsg();

    const std::vector<ReminderMsgInfo> msgs = m_engine->remindMsgs();
    // Each run replaces the list: a row that selects nothing must find it empty even if the row
    // before left a reminder there.
    QCOMPARE(msgs.size(), size_t(selected ? 1 : 0));
    QCOMPARE(spy.count(), selected ? 1 : 0);
    if (selected) {
        QCOMPARE(msgs[0].msgId, QStringLiteral("r1"));
        QCOMPARE(msgs[0].freq, QStringLiteral("once"));
        QCOMPARE(msgs[0].exp, day(1));
        QCOMPARE(msgs[0].noRemind, noRemind);
    }
    if (!logged.isEmpty())
        QCOMPARE(CapturedLog::from(kImplFile, logged).size(), 1);
}

void TestVersionsReminders::frequencies_data()
{
    QTest::addColumn<QString>("freq");
    QTest::addColumn<QString>("recordId");
    QTest::addColumn<qint64>("shownAgo"); // seconds before now
    QTest::addColumn<int>("noRem");
    QTest::addColumn<bool>("selected");

    QTest::newRow("no record") << "once" << "" << qint64(0) << 0 << true;
    QTest::newRow("record of another reminder") << "once" << "other" << qint64(3600) << 0 << true;
    QTest::newRow("once, shown") << "once" << "r1" << qint64(3600) << 0 << false;
    // A negative shownAgo puts the stored time an hour ahead. For "once" a showing in the future
    // does not count as shown.
    QTest::newRow("once, shown time ahead") << "once" << "r1" << qint64(-3600) << 0 << true;
    QTest::newRow("daily, shown yesterday") << "daily" << "r1" << qint64(86400) << 0 << true;
    QTest::newRow("daily, shown today") << "daily" << "r1" << qint64(0) << 0 << false;
    // For a frequency other than "once" and "daily", an earlier showing never holds the reminder
    // back; only noRem 1 does, as the next row shows.
    QTest::newRow("other frequency, shown") << "weekly" << "r1" << qint64(0) << 0 << true;
    QTest::newRow("other frequency, silenced") << "weekly" << "r1" << qint64(0) << 1 << false;
    // Differs from "daily, shown yesterday" in noRem alone: silencing wins over a frequency that
    // would allow the reminder again.
    QTest::newRow("daily, silenced yesterday") << "daily" << "r1" << qint64(86400) << 1 << false;
}

void TestVersionsReminders::frequencies()
{
    QFETCH(QString, freq);
    QFETCH(QString, recordId);
    QFETCH(qint64, shownAgo);
    QFETCH(int, noRem);
    QFETCH(bool, selected);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The record expires on day(5) and the reminder on day(1), so rows that expect a match prove
    // that the id alone links the two. The later date also keeps the record from being pruned when
    // it is loaded.
    store(recordId.isEmpty() ? QJsonArray() : QJsonArray{record(recordId, day(5), now - shownAgo, noRem)});
    // The reminder's own noRemind is 1 in each row and is only passed on to the message; what
    // silences a reminder is noRem in the stored record.
    QVERIFY(setReminders({with(reminder("r1", day(1), freq), "noRemind", 1)}));
    m_engine->handleReminderMsg();

    const std::vector<ReminderMsgInfo> msgs = m_engine->remindMsgs();
    QCOMPARE(msgs.size(), size_t(selected ? 1 : 0));
    if (selected) {
        QCOMPARE(msgs[0].freq, freq);
        QCOMPARE(msgs[0].noRemind, true);
    } else {
        QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("isNoReminder r1 %1").arg(freq)).size(), 1);
    }
}

void TestVersionsReminders::withoutRemindersNothingIsTouched()
{
    store({});
    QVERIFY(setReminders({reminder("r1", day(1))}));
    // Fills the list first, so that the size of 0 at the end shows that the second run emptied it.
    m_engine->handleReminderMsg();
    QCOMPARE(m_engine->remindMsgs().size(), size_t(1));

    // Text that is not JSON would be rewritten as "[]" by a run that loads the records, as
    // loadPrunesTheStoredRecords() checks. If it survives, the run neither loaded nor saved.
    ZolSettings::instance(QString())->setSetting(kKey, QStringLiteral("untouched"), true);
    QVERIFY(setUpdateInfo(QJsonObject{{"other", 1}}));
    QSignalSpy spy(m_engine, &CoreEngine::signalRemindMsgs);
    m_engine->handleReminderMsg();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(storedText(), QStringLiteral("untouched"));
    QCOMPARE(m_engine->remindMsgs().size(), size_t(0));
}

void TestVersionsReminders::loadPrunesTheStoredRecords()
{
    const QJsonObject kept = record("kept", day(1), 100, 1);
    // Four entries, of which one may stay: "today" has expired, "bad" has no valid date and 5 is
    // not even an object.
    store({record("today", day(0), 100, 0), kept, record("bad", "someday", 100, 0), 5});
    // An empty list is enough to have the stored records loaded and pruned; without the
    // "reminders" key nothing would happen.
    QVERIFY(setReminders({}));
    QSignalSpy spy(m_engine, &CoreEngine::signalRemindMsgs);
    m_engine->handleReminderMsg();

    QCOMPARE(storedRecords(), QJsonArray{kept});
    QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("delete:  today")).size(), 1);
    QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("date is invalid:  bad")).size(), 1);
    // One line is for "bad", the other for the entry 5, which yields no date either.
    QCOMPARE(CapturedLog::from(kImplFile, QStringLiteral("date is invalid: ")).size(), 2);
    QCOMPARE(spy.count(), 0);

    ZolSettings::instance(QString())->setSetting(kKey, QStringLiteral("not json"), true);
    m_engine->handleReminderMsg();
    // Unreadable text is treated as no records and replaced by an empty list.
    QCOMPARE(storedText(), QStringLiteral("[]"));
}

void TestVersionsReminders::eachRunListsAReminderOnce()
{
    store({});
    QVERIFY(setReminders({reminder("r1", day(1)), reminder("r2", day(2), "daily")}));
    QSignalSpy spy(m_engine, &CoreEngine::signalRemindMsgs);
    // The second run must list both again, although "r1" has the frequency "once": a run records
    // no showing by itself, that is left to writeNoReminderInfo(). It must not append to the first
    // run's list either, which would give 4 entries.
    for (int run = 1; run <= 2; ++run) {
        m_engine->handleReminderMsg();
        const std::vector<ReminderMsgInfo> msgs = m_engine->remindMsgs();
        QCOMPARE(msgs.size(), size_t(2));
        QCOMPARE(msgs[0].msgId, QStringLiteral("r1"));
        QCOMPARE(msgs[1].msgId, QStringLiteral("r2"));
        QCOMPARE(spy.count(), run);
    }
}

void TestVersionsReminders::recordingTwiceKeepsOneRecord()
{
    store({});
    QVERIFY(setReminders({reminder("r1", day(3), "weekly")}));
    m_engine->handleReminderMsg();
    const std::vector<ReminderMsgInfo> msgs = m_engine->remindMsgs();
    QCOMPARE(msgs.size(), size_t(1));

    // Ten minutes apart, so the two calls cannot yield the same popDT and the check shows which
    // one was kept.
    const QDateTime first = QDateTime::currentDateTime().addSecs(-600);
    const QDateTime second = QDateTime::currentDateTime();
    m_engine->writeNoReminderInfo(msgs[0], first, false);
    ReminderMsgInfo changed = msgs[0];
    changed.exp = day(4);
    m_engine->writeNoReminderInfo(changed, second, true);
    // The second call updates popDT and noRem of the record with the same id but leaves its expiry
    // at day(3); the changed day(4) is not taken over.
    QCOMPARE(storedRecords(), QJsonArray{record("r1", day(3), second.toSecsSinceEpoch(), 1)});

    // Silenced from now on.
    m_engine->handleReminderMsg();
    QCOMPARE(m_engine->remindMsgs().size(), size_t(0));
}

ZOL_ENGINE_TEST_MAIN(TestVersionsReminders)
#include "tst_versions_reminders.moc"
