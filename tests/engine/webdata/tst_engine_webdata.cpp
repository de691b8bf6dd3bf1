// The user's web data: what a new text derives (teen mode, education
// manager, guidance, offline switch, subject and section, the to-do
// configuration), the signals it gives, and the look-ups by key.

#include <QtTest>

#include <functional>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineSignalRecorder.h"
#include "EngineTestSupport.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolSafeFile.h"
#include "ZolSettings.h"

#include <QSemaphore>
#include <atomic>
#include <thread>

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

// Every row starts from this text: teen mode on with 99, not an education
// manager, subject and section 0, no to-do configuration.
const QString kBaseline =
    QStringLiteral(R"({"young":{"num":99},"EduManger":0,"subject_id":0,"section_id":0})");

const QString kTeenOff = QStringLiteral("CoreEngineImpl::parseWebData, disable TeenMode");
// parse() compares whole log lines, so both texts must match what the engine logs letter for
// letter, "enbale" included.
const QString kTeenOn = QStringLiteral("CoreEngineImpl::parseWebData, enbale TeenMode, young num:");

enum class Carrier { ConfigInform, UserDataReply };

// Only hands the message to the proxy and does not wait for the engine to process it. Callers must
// synchronise before they read results, as apply() does; the write-gate test calls this directly
// because it has to act while the engine is still busy.
void deliverWebData(const QString& text, Carrier carrier)
{
    if (carrier == Carrier::ConfigInform) {
        UserInfoCfgSyncInform inform;
        inform.cfgInfo.configText = text.toStdString();
        ServerProxy::instance().deliver(inform);
    } else {
        GetUserDataInfoNew::Response reply;
        reply.cfgInfo.configText = text.toStdString();
        ServerProxy::instance().deliver(reply);
    }
}

// Holds the first settings write that starts after it is armed until released.
struct WriteGate
{
    // Atomic because the test thread sets it while the thread that writes the settings reads and
    // clears it.
    static std::atomic<bool> armed;
    // The two semaphores point in opposite directions: the writer signals "entered" to the test,
    // and the test signals "released" to the writer.
    static QSemaphore entered;
    static QSemaphore released;

    static void observe(const QString&)
    {
        // Reading and clearing in one step lets exactly one write through to the wait. With a
        // separate read and store, two writers could both stop here, and the single permit given
        // later would free only one of them.
        if (!armed.exchange(false))
            return;
        // Must come before the wait below; otherwise the test would never learn that a write is
        // being held and would not hand out the permit.
        entered.release();
        released.acquire();
    }
};
std::atomic<bool> WriteGate::armed{false};
QSemaphore WriteGate::entered;
QSemaphore WriteGate::released;

} // namespace

// Lets the enum travel through a test data column and QFETCH. The macro has to stand at global
// scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Carrier)

class TestEngineWebData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parse_data();
    void parse();
    void directReceiverReadsTheNewValues_data();
    void directReceiverReadsTheNewValues();
    void lookUpByKey_data();
    void lookUpByKey();
    void gettersAnswerWhileTheSettingsAreWritten();

private:
    // Applies one text through the configuration inform and waits until its
    // signals are queued for the recorder.
    bool apply(const QString& text, Carrier carrier = Carrier::ConfigInform);

    // Shared by all tests, so its state carries over from one row to the next. Obtained from
    // instance() and given back through release(), never deleted here.
    CoreEngine* m_engine = nullptr;
    EngineSignalRecorder* m_recorder = nullptr;
};

void TestEngineWebData::initTestCase()
{
    // Installed before the engine is first requested, so that lines logged during its start are
    // captured too.
    CapturedLog::install();
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
    // Created only after initialisation has finished, so the signals of the start-up are not mixed
    // into the first recorded list.
    m_recorder = new EngineSignalRecorder(m_engine);
}

void TestEngineWebData::cleanupTestCase()
{
    // The recorder was built on the engine, so it goes first. If initTestCase() stopped early the
    // pointer is still null and the delete does nothing.
    delete m_recorder;
    CoreEngine::release();
}

// The result is returned rather than checked here, because QVERIFY leaves only the function it
// stands in; each test has to wrap the call itself. After false, the getters may still show the
// previous text.
bool TestEngineWebData::apply(const QString& text, Carrier carrier)
{
    deliverWebData(text, carrier);
    return syncEngine(m_engine);
}

void TestEngineWebData::parse_data()
{
    // Texts applied in order between the baseline and the text under test. They set up a state
    // that the text must then keep, change or reset.
    QTest::addColumn<QStringList>("prelude");
    QTest::addColumn<QString>("text");
    // The signals of `text` alone, before the inform's configChanged.
    QTest::addColumn<QStringList>("signalsAfter");
    QTest::addColumn<bool>("teenOn");
    // Holds the number after reduction to 8 bits: 300 is 256 + 44, so that row expects 44.
    QTest::addColumn<int>("teenNumber"); // checked when teenOn
    QTest::addColumn<bool>("eduManager");
    QTest::addColumn<qulonglong>("subject");
    QTest::addColumn<qulonglong>("section");

    const QStringList none;
    // Builds a row from the signals that are special to it. The "webData" entry is put in front
    // because every text gives it first, even an empty or unreadable one; parse() appends the
    // closing "configChanged".
    auto row = [](const char* name, const QStringList& prelude, const QString& text, const QStringList& extra,
                  bool teenOn, int teenNumber, bool edu, qulonglong subject, qulonglong section) {
        QTest::newRow(name) << prelude << text << (QStringList{QStringLiteral("webData ") + text} + extra) << teenOn
                            << teenNumber << edu << subject << section;
    };

    // Texts that give an empty object: teen mode off, everything else kept.
    row("empty object", none, "{}", {}, false, 0, false, 0, 0);
    row("empty text", none, "", {}, false, 0, false, 0, 0);
    row("not JSON", none, "{\"young\":", {}, false, 0, false, 0, 0);
    row("array at the top", none, R"([{"young":{"num":3}}])", {}, false, 0, false, 0, 0);

    // Teen mode.
    row("young num 300 keeps its low 8 bits", none, R"({"young":{"num":300}})", {}, true, 44, false, 0, 0);
    // The mere presence of "young" turns teen mode on. A number that is missing or not a JSON
    // number counts as 0, so the text "12" below gives 0 and not 12.
    row("young without num", none, R"({"young":{}})", {}, true, 0, false, 0, 0);
    row("young not an object", none, R"({"young":5})", {}, true, 0, false, 0, 0);
    row("young num as text", none, R"({"young":{"num":"12"}})", {}, true, 0, false, 0, 0);

    // Education manager: only the JSON number 1.
    row("EduManger 1", none, R"({"EduManger":1})", {}, false, 0, true, 0, 0);
    // The prelude sets the flag first, so the expected false shows a real reset and not just the
    // baseline value.
    row("EduManger 2", {R"({"EduManger":1})"}, R"({"EduManger":2})", {}, false, 0, false, 0, 0);
    // Absence means "no change" here, unlike "young", whose absence switches teen mode off.
    row("EduManger absent keeps the last", {R"({"EduManger":1})"}, "{}", {}, false, 0, true, 0, 0);
    row("EduManger as text 1", {R"({"EduManger":1})"}, R"({"EduManger":"1"})", {}, false, 0, false, 0, 0);

    // Guidance: Qt's conversion to bool.
    row("userGuidance true", none, R"({"userGuidance":true})", {"guidance "}, false, 0, false, 0, 0);
    row("userGuidance false", none, R"({"userGuidance":false})", {}, false, 0, false, 0, 0);
    // Qt converts a text to false only when it is empty, "0" or "false" in any letter case; "yes"
    // is therefore true.
    row("userGuidance text", none, R"({"userGuidance":"yes"})", {"guidance "}, false, 0, false, 0, 0);
    row("userGuidance text false", none, R"({"userGuidance":"false"})", {}, false, 0, false, 0, 0);
    row("userGuidance 0", none, R"({"userGuidance":0})", {}, false, 0, false, 0, 0);

    // Offline switch: present means a signal, whatever the value converts to.
    row("offline 2", none, R"({"ippt_offline_HuiDu":2})", {"offline 2"}, false, 0, false, 0, 0);
    row("offline as text", none, R"({"ippt_offline_HuiDu":"3"})", {"offline 3"}, false, 0, false, 0, 0);
    // An object has no integer value and converts to 0, yet the key is present, so the signal
    // still goes out.
    row("offline an object", none, R"({"ippt_offline_HuiDu":{}})", {"offline 0"}, false, 0, false, 0, 0);

    // Subject and section: section first in the signal.
    row("section after subject", {R"({"subject_id":3})"}, R"({"section_id":7})", {"sectionSubject 7 3"}, false, 0,
        false, 3, 7);
    // Ids given as text are converted, unlike the number of "young". The signal carries both
    // current values, so the untouched section appears as the baseline's 0.
    row("subject as text", none, R"({"subject_id":"12"})", {"sectionSubject 0 12"}, false, 0, false, 12, 0);
    // A text that is no number overwrites the earlier 5 with 0 instead of leaving it alone.
    row("subject not a number", {R"({"subject_id":5})"}, R"({"subject_id":"abc"})", {"sectionSubject 0 0"}, false,
        0, false, 0, 0);
    row("both ids", none, R"({"subject_id":8,"section_id":9})", {"sectionSubject 9 8"}, false, 0, false, 8, 9);

    // To-do configuration: signalled when it differs from the last one.
    const QString rp = QStringLiteral(R"({"tdc_rp":{"a":1}})");
    // The baseline has no to-do member, so the last configuration is empty and this first one
    // counts as a difference.
    row("first to-do", none, rp, {R"(backlog {"tdc_rp":{"a":1}})"}, false, 0, false, 0, 0);
    row("same to-do again", {rp}, rp, {}, false, 0, false, 0, 0);
    row("to-do content changed", {rp}, R"({"tdc_rp":{"a":2}})", {R"(backlog {"tdc_rp":{"a":2}})"}, false, 0, false,
        0, 0);
    // The signalled configuration is made up of the to-do members alone; other keys of the text do
    // not appear in it.
    row("to-do member added", {rp}, R"({"tdc_rp":{"a":1},"tdc_show":{"b":true}})",
        {R"(backlog {"tdc_rp":{"a":1},"tdc_show":{"b":true}})"}, false, 0, false, 0, 0);
    row("to-do removed", {rp}, "{}", {"backlog {}"}, false, 0, false, 0, 0);
    // An unreadable text acts like an empty object, so it also clears a stored configuration. The
    // "not JSON" row above gives no such signal because there was nothing to clear.
    row("to-do gone with bad JSON", {rp}, "nonsense", {"backlog {}"}, false, 0, false, 0, 0);
    // A member of the wrong type is kept as an empty object, which differs from the member being
    // absent.
    row("to-do not an object", none, R"({"tdc_show":5})", {R"(backlog {"tdc_show":{}})"}, false, 0, false, 0, 0);
    // The member name is part of the comparison: the same content under another name is a change.
    row("to-do moved to the other member", {rp}, R"({"tdc_show":{"a":1}})", {R"(backlog {"tdc_show":{"a":1}})"},
        false, 0, false, 0, 0);

    // Everything at once: the order of the signals.
    row("every key", none,
        R"({"young":{"num":1},"EduManger":1,"userGuidance":true,"ippt_offline_HuiDu":1,)"
        R"("subject_id":5,"section_id":6,"tdc_rp":{},"tdc_show":{}})",
        {"guidance ", "offline 1", "sectionSubject 6 5", R"(backlog {"tdc_rp":{},"tdc_show":{}})"}, true, 1, true, 5,
        6);
}

void TestEngineWebData::parse()
{
    QFETCH(QStringList, prelude);
    QFETCH(QString, text);
    QFETCH(QStringList, signalsAfter);
    QFETCH(bool, teenOn);
    QFETCH(int, teenNumber);
    QFETCH(bool, eduManager);
    QFETCH(qulonglong, subject);
    QFETCH(qulonglong, section);

    // The engine outlives each row, so every row first returns to the baseline and does not depend
    // on the rows before it.
    for (const QString& before : QStringList{kBaseline} + prelude)
        QVERIFY(apply(before));
    // Drops the signals of the baseline and prelude, and the next line their log lines; only the
    // text under test is counted below.
    m_recorder->take();
    CapturedLog::clear();

    QVERIFY(apply(text));
    // The full list is compared, so a surplus, missing or reordered signal fails the row.
    QCOMPARE(m_recorder->take(), signalsAfter + QStringList{QStringLiteral("configChanged")});

    // Both getters give back the raw text, even when it could not be parsed.
    QCOMPARE(m_engine->webData(), text);
    QCOMPARE(m_engine->userConfigData(), text);
    QCOMPARE(m_engine->isEduManager(), eduManager);
    QCOMPARE(m_engine->subjectId(), quint64(subject));
    QCOMPARE(m_engine->sectionId(), quint64(section));

    ZolSettings* settings = ZolSettings::instance();
    QCOMPARE(settings->isTeenModeConfigEnabled(ZolSettings::TeenModeWebData), teenOn);
    const QList<CapturedLine> teenLines = CapturedLog::from(kImplFile, QStringLiteral("TeenMode"));
    // Each text logs its teen mode exactly once, whether or not the mode changed.
    QCOMPARE(teenLines.size(), 1);
    if (teenOn) {
        QCOMPARE(int(settings->teenModeNumber()), teenNumber);
        QCOMPARE(teenLines.first().message, kTeenOn + QStringLiteral(" %1").arg(teenNumber));
    } else {
        QCOMPARE(teenLines.first().message, kTeenOff);
    }
}

void TestEngineWebData::directReceiverReadsTheNewValues_data()
{
    QTest::addColumn<Carrier>("carrier");
    QTest::newRow("configuration inform") << Carrier::ConfigInform;
    QTest::newRow("complete user data") << Carrier::UserDataReply;
}

// A receiver called directly on the engine thread may read the engine: the
// signals leave after the data lock is released, and the values are stored.
void TestEngineWebData::directReceiverReadsTheNewValues()
{
    QFETCH(Carrier, carrier);
    QVERIFY(apply(kBaseline, carrier));
    m_recorder->take();

    struct Seen
    {
        QString webData;
        // The starting values differ from those expected below, so a receiver that was never
        // called makes the test fail.
        bool eduManager = false;
        quint64 subject = 0;
        quint64 section = 0;
        QString backlog;
    };
    // Written on the engine thread, read after syncEngine().
    Seen seen;
    // The recorder gets its signals queued and would read too late, so these receivers are
    // connected directly and run inside the emit. The connections are kept because the lambdas
    // refer to the local "seen" and must be removed before it goes out of scope.
    const QList<QMetaObject::Connection> direct{
        connect(
            m_engine, &CoreEngine::signalWebDataChanged, m_engine,
            [&seen, this](QString) {
                seen.webData = m_engine->webData();
                seen.eduManager = m_engine->isEduManager();
            },
            Qt::DirectConnection),
        connect(
            m_engine, &CoreEngine::signalUpdateSectionSubject, m_engine,
            [&seen, this](qulonglong, qulonglong) {
                seen.subject = m_engine->subjectId();
                seen.section = m_engine->sectionId();
            },
            Qt::DirectConnection),
        connect(
            m_engine, &CoreEngine::signalBacklogConfigChanged, m_engine,
            [&seen, this](const QString& config) { seen.backlog = config + m_engine->userConfigData(); },
            Qt::DirectConnection)};

    // Changes every value against the baseline, so an old value read inside a receiver cannot pass
    // for the new one.
    const QString text = QStringLiteral(R"({"EduManger":1,"subject_id":21,"section_id":22,"tdc_rp":{"z":1}})");
    const bool applied = apply(text, carrier);
    // Comes before the check of "applied": a failing QVERIFY returns at once and would leave the
    // engine with receivers that refer to a dead local.
    for (const QMetaObject::Connection& connection : direct)
        disconnect(connection);
    QVERIFY(applied);

    QCOMPARE(seen.webData, text);
    QCOMPARE(seen.eduManager, true);
    QCOMPARE(seen.subject, quint64(21));
    QCOMPARE(seen.section, quint64(22));
    // The receiver joined the signal's argument and the getter's answer, so one comparison covers
    // both.
    QCOMPARE(seen.backlog, QStringLiteral(R"({"tdc_rp":{"z":1}})") + text);

    QStringList expected{QStringLiteral("webData ") + text, QStringLiteral("sectionSubject 22 21"),
                         QStringLiteral(R"(backlog {"tdc_rp":{"z":1}})"), QStringLiteral("configChanged")};
    QStringList got = m_recorder->take();
    if (carrier == Carrier::UserDataReply) {
        // The rest of the user-data reply follows the stored record.
        expected.append(QStringLiteral("userInfoGet"));
        // Signals after "userInfoGet" are cut off for this carrier only; the inform's list is
        // compared whole.
        got = got.mid(0, expected.size());
    }
    QCOMPARE(got, expected);
}

void TestEngineWebData::lookUpByKey_data()
{
    QTest::addColumn<QString>("web");
    QTest::addColumn<bool>("features");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("expected");

    const QString web = QStringLiteral(
        R"({"isPullDept":1,"name":"x","flags":[1,2],"features":{"ClientLaneName":"lane-7","n":2.5}})");
    // JSON numbers come back as doubles, hence 1.0, while a default comes back as it was given.
    QTest::newRow("number") << web << false << "isPullDept" << QVariant(0) << QVariant(1.0);
    QTest::newRow("text") << web << false << "name" << QVariant() << QVariant(QStringLiteral("x"));
    QTest::newRow("array") << web << false << "flags" << QVariant() << QVariant(QVariantList{1.0, 2.0});
    QTest::newRow("missing key gives the default") << web << false << "absent" << QVariant(42) << QVariant(42);
    QTest::newRow("keys are case-sensitive") << web << false << "ispulldept" << QVariant(7) << QVariant(7);
    // The plain look-up does not descend into "features"; only getWebDataFeatures() finds this
    // key.
    QTest::newRow("a feature is no top-level key") << web << false << "ClientLaneName" << QVariant("d")
                                                   << QVariant("d");
    QTest::newRow("feature") << web << true << "ClientLaneName" << QVariant() << QVariant(QStringLiteral("lane-7"));
    QTest::newRow("feature number") << web << true << "n" << QVariant() << QVariant(2.5);
    QTest::newRow("missing feature") << web << true << "absent" << QVariant("d") << QVariant("d");
    QTest::newRow("features not an object") << R"({"features":3})" << true << "n" << QVariant(5) << QVariant(5);
    QTest::newRow("empty web data") << QString() << false << "isPullDept" << QVariant(0) << QVariant(0);
    QTest::newRow("web data no JSON") << "isPullDept" << false << "isPullDept" << QVariant(9) << QVariant(9);
    QTest::newRow("feature of no JSON") << "x" << true << "ClientLaneName" << QVariant("d") << QVariant("d");
}

void TestEngineWebData::lookUpByKey()
{
    QFETCH(QString, web);
    QFETCH(bool, features);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, expected);

    // Each row replaces the whole text, and the look-ups depend on nothing else, so no baseline is
    // applied first.
    QVERIFY(apply(web));
    const QVariant value =
        features ? m_engine->getWebDataFeatures(key, defaultValue) : m_engine->getWebData(key, defaultValue);
    QCOMPARE(value, expected);
}


// A text that changes the teen mode rewrites the settings file; getters on
// other threads must not wait for the disk meanwhile.
void TestEngineWebData::gettersAnswerWhileTheSettingsAreWritten()
{
    // Turns teen mode on; the next text has no "young" and turns it off, which is the change that
    // causes the write.
    QVERIFY(apply(kBaseline));
    const QString text = QStringLiteral(R"({"EduManger":0,"subject_id":0,"section_id":0})");
    ZolSafeFile::setWriteObserver(&WriteGate::observe);
    // Armed before the delivery, since the write may start at once on another thread.
    WriteGate::armed = true;
    deliverWebData(text, Carrier::ConfigInform);
    // True means a writer is now parked inside observe() and stays there until the permit is
    // given.
    const bool writing = WriteGate::entered.tryAcquire(1, 30000);

    QSemaphore answered;
    // The getters run on a thread of their own, so that a blocked getter shows up as a timeout and
    // does not hang the test.
    std::thread reader([this, &answered] {
        m_engine->webData();
        m_engine->isEduManager();
        answered.release();
    });
    const bool readerAnswered = answered.tryAcquire(1, 10000);
    WriteGate::armed = false;
    // The permit is given only if a writer is waiting; a spare one would stay in the semaphore and
    // let a later gated write pass straight through.
    WriteGate::released.release(writing ? 1 : 0);
    // Must follow the release: a getter that does wait for the write could otherwise never finish,
    // and neither could the join.
    reader.join();
    ZolSafeFile::setWriteObserver(nullptr);

    // Checks start only after the thread is joined and the observer removed, because a failing
    // check returns immediately and destroying an unjoined std::thread ends the process.
    QVERIFY2(writing, "the text wrote no settings");
    QVERIFY2(readerAnswered, "a getter waited for the settings file");
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_engine->webData(), text);
    QVERIFY(!ZolSettings::instance()->isTeenModeConfigEnabled(ZolSettings::TeenModeWebData));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineWebData)
#include "tst_engine_webdata.moc"
