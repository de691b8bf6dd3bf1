// Diagnostics and statistics: the background-configuration switches of a
// statistics record, the secure-connection failures as logged and stored at
// sign-in, the operating-system record and the class-time statistics.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSysInfo>
#include <QtTest>

#include <map>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "PlatformAs.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "ServicesTestSupport.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

using namespace servicestest;
using ZolEngine::CoreEngine;
using ZolEngine::StatisticsTimeInfo;
using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

// Holds the distinct failure codes as a string list. initTestCase seeds it with 500 and
// storedCodes reads it back.
const QString kReasonsKey = QStringLiteral("HttpsErrorReason");
// Reads as true while the system record is still to be sent, and a missing entry counts as true
// because the tests pass that default. It turns false once the record has gone out.
const QString kOsInfoKey = QStringLiteral("SendOsInfo");
// Marks the log line of a sign-in that has failures to report. loggedReasons parses whatever
// follows this text as JSON.
const QString kReasonsLine = QStringLiteral("send https error reasons log:");
constexpr quint64 kUser = 77;

// Sorted so that the comparisons do not depend on the order in which codes were stored. The sort
// is textual, which matches numeric order for three-digit codes. Duplicates are kept and would
// make a comparison fail.
QStringList storedCodes()
{
    QStringList codes = ZolSettings::instance()->getSetting(kReasonsKey).toStringList();
    codes.sort();
    return codes;
}

// The objects logged at sign-in so far, in order.
QList<QJsonObject> loggedReasons()
{
    QList<QJsonObject> found;
    for (const CapturedLine& line : CapturedLog::from(enginetest::kImplFile, kReasonsLine)) {
        // Skips any prefix before the marker and the marker itself. Text that is not a JSON object
        // gives an empty object, so the line still counts in the size of the list.
        const QString json = line.message.mid(line.message.indexOf(kReasonsLine) + kReasonsLine.size()).trimmed();
        found.append(QJsonDocument::fromJson(json.toUtf8()).object());
    }
    return found;
}

// A sign-in of the same user again (the login object then signs in anew).
bool signInAgain(CoreEngine* engine)
{
    UserLogin::Response reply;
    reply.uid = kUser;
    // drain runs only if the reply was delivered. Callers may look at the log and the settings
    // straight afterwards because the engine has handled the sign-in by then.
    return ServerProxy::instance().deliver(reply) && drain(engine);
}

// Flattens a record so that a failed comparison shows every field. Person 11 with presence 5
// becomes "11 1 2 110 115 9 5".
QString text(const StatisticsTimeInfo& t)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(t.uid)
        .arg(t.byte1)
        .arg(t.byte2)
        .arg(t.startTime)
        .arg(t.endTime)
        .arg(t.value1)
        .arg(t.presence);
}

GetClassTimeStatistics::StudentTimeStatistics person(quint64 uid, quint32 presence)
{
    GetClassTimeStatistics::StudentTimeStatistics p;
    p.uid = uid;
    p.byte1 = 1;
    p.byte2 = 2;
    // The times follow from the id, so a record filed under the wrong person shows up: id 11 gives
    // 110 and 115, id 13 gives 130 and 135.
    p.startTime = quint32(uid * 10);
    p.endTime = quint32(uid * 10 + 5);
    p.value1 = 9;
    p.presence = presence;
    return p;
}


} // namespace

class TestEngineServicesDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs the slots in the order of declaration, and this class depends on it. This one
    // needs an engine without a user id, which the next test sets for good. The Windows tests must
    // leave the system record unsent for firstSignInSendsTheOsRecordOnly, and that test in turn
    // expects no failures logged so far.
    void statisticsNeedAUserId();
    void statisticSwitches_data();
    void statisticSwitches();
    void win64SendsNoOsRecord_data();
    void win64SendsNoOsRecord();
    void firstSignInSendsTheOsRecordOnly();
    void secureConnectionFailures();
    void failureFromAnotherThreadWaitsForTheEngine();
    void classTimeStatistics_data();
    void classTimeStatistics();

private:
    CoreEngine* m_engine = nullptr;
};

void TestEngineServicesDiagnostics::initTestCase()
{
    // Installed before the engine is created, so that lines logged during its start are captured
    // too.
    CapturedLog::install();
    // An earlier run recorded 500.
    ZolSettings::instance()->setSetting(kReasonsKey, QStringList{QStringLiteral("500")}, true);
    // Created only after the stored code is in place, so the engine finds the settings as a
    // previous run would have left them.
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(enginetest::waitForInit());
}

void TestEngineServicesDiagnostics::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineServicesDiagnostics::statisticsNeedAUserId()
{
    ServerProxy::instance().journal().clear();
    // Without a user id the call reports false, sends no request and writes no log line that
    // mentions it.
    QVERIFY(!m_engine->sendStatisticLog(QStringLiteral("Class"), QStringLiteral("join"), QStringLiteral("x")));
    QCOMPARE(ServerProxy::instance().journal().count(), 0);
    QVERIFY(CapturedLog::from(enginetest::kImplFile, QStringLiteral("sendStatisticLog")).isEmpty());
}

void TestEngineServicesDiagnostics::statisticSwitches_data()
{
    QTest::addColumn<QVariantMap>("config");
    QTest::addColumn<bool>("fromWorker");
    QTest::addColumn<bool>("sent");

    // Each of the five configurations runs from both threads, since the switches must decide the
    // same way wherever the call comes from. With the single row after the loop that makes eleven
    // rows.
    for (const bool worker : {false, true}) {
        const char* where = worker ? "another thread" : "the client's thread";
        // An empty configuration means sending is allowed: a switch that is not set counts as on.
        QTest::addRow("no configuration, %s", where) << QVariantMap() << worker << true;
        QTest::addRow("all on, %s", where)
            << QVariantMap{{"Class", true}, {"join", true}, {"Class/join", true}} << worker << true;
        QTest::addRow("module off, %s", where) << QVariantMap{{"Class", false}} << worker << false;
        QTest::addRow("action off, %s", where) << QVariantMap{{"join", false}} << worker << false;
        // The record "Class" with the action "join" has three switches: "Class", "join" and
        // "Class/join". One of them set to false is enough to stop it.
        QTest::addRow("combined key off, %s", where) << QVariantMap{{"Class/join", false}} << worker << false;
    }
    // Each of these keys shares only one half with "Class/join". Neither may stop the record, so
    // the combined key has to match as a whole.
    QTest::newRow("another record's combined key off")
        << QVariantMap{{"Other/join", false}, {"Class/leave", false}} << false << true;
}

void TestEngineServicesDiagnostics::statisticSwitches()
{
    QFETCH(QVariantMap, config);
    QFETCH(bool, fromWorker);
    QFETCH(bool, sent);
    // Without a user id every row would return false. The blocking call makes sure the id is set
    // before the record is sent. It must not be made from the engine's own thread, where it would
    // wait for itself.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setUid", Qt::BlockingQueuedConnection, Q_ARG(qulonglong, 4242)));
    ZolSettings* const settings = ZolSettings::instance();
    // The settings object is shared by all rows, so switches from an earlier one must not carry
    // over.
    settings->clearBackgroundConfig();
    for (auto it = config.cbegin(); it != config.cend(); ++it)
        settings->setBackgroundConfig(it.key(), it.value());

    // Characters outside ASCII show that the content travels as UTF-8 bytes; the last comparison
    // of this test checks them one for one.
    const QString data = QStringLiteral("{\"n\":\"数据 ü\"}");
    ServerProxy::instance().journal().clear();
    bool result = false;
    if (fromWorker) {
        std::thread worker([&] { result = m_engine->sendStatisticLog("Class", "join", data); });
        // The join comes before result is read, so the plain bool needs no lock.
        worker.join();
    } else {
        result = m_engine->sendStatisticLog("Class", "join", data);
    }
    // Cleared before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the switches set for later tests.
    settings->clearBackgroundConfig();

    QCOMPARE(result, sent);
    const QList<SentRequest> requests = ServerProxy::instance().journal().requests();
    // Counts the whole journal, so a record that is switched off must not cause a request of some
    // other kind either.
    QCOMPARE(requests.size(), sent ? 1 : 0);
    if (!sent)
        return;
    const QVariantMap fields = requests.first().fields;
    // From here the mapping is checked: the module goes into name, the action into description and
    // the data into content.
    QCOMPARE(requests.first().name, QStringLiteral("CollectClientStatisticLog"));
    QCOMPARE(fields.value("logType").toInt(), 0);
    QCOMPARE(fields.value("name").toString(), QStringLiteral("Class"));
    QCOMPARE(fields.value("extension").toString(), QString());
    QCOMPARE(fields.value("description").toString(), QStringLiteral("join"));
    QCOMPARE(fields.value("flag1").toInt(), 1);
    QCOMPARE(fields.value("flag2").toInt(), 0);
    QCOMPARE(fields.value("flag3").toInt(), 0);
    QCOMPARE(fields.value("content").toByteArray(), data.toUtf8());
}

void TestEngineServicesDiagnostics::win64SendsNoOsRecord_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<quint64>("uid");
    // The ids differ from each other and from kUser, so each row signs in a user of its own.
    QTest::newRow("Windows 10") << int(ZolBaseUtils::PlatformAnswer::Windows64Win10) << quint64(81);
    QTest::newRow("before Windows 10") << int(ZolBaseUtils::PlatformAnswer::Windows64Before10) << quint64(82);
}

void TestEngineServicesDiagnostics::win64SendsNoOsRecord()
{
    QFETCH(int, platform);
    QFETCH(quint64, uid);
    // A named object lives until the end of the function. An unnamed temporary would be gone
    // before the sign-in below.
    const PlatformAs answer{ZolBaseUtils::PlatformAnswer(platform)};
    ServerProxy::instance().journal().clear();
    SERVICES_SIGN_IN(m_engine, uid);

    QCOMPARE(ServerProxy::instance().journal().count("CollectClientStatisticLog"), 0);
    // Not sending must not mark the record as sent. The setting stays true, and
    // firstSignInSendsTheOsRecordOnly starts from that.
    QCOMPARE(ZolSettings::instance()->getSetting(kOsInfoKey, true).toBool(), true);
}

void TestEngineServicesDiagnostics::firstSignInSendsTheOsRecordOnly()
{
    // Any system but 64-bit Windows, 32-bit Windows too.
    const PlatformAs answer{ZolBaseUtils::PlatformAnswer::Windows32Win10};
    // Precondition: no earlier sign-in has sent the record. If this fails, look at the tests that
    // ran before.
    QVERIFY(ZolSettings::instance()->getSetting(kOsInfoKey, true).toBool());
    ServerProxy::instance().journal().clear();
    SERVICES_SIGN_IN(m_engine, kUser);

    const QList<SentRequest> records = ServerProxy::instance().journal().requests("CollectClientStatisticLog");
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().fields.value("name").toString(), QStringLiteral("CoreEngine"));
    QCOMPARE(records.first().fields.value("description").toString(), QStringLiteral("os"));
    // The content is the bare architecture name as Qt reports it, without JSON around it.
    QCOMPARE(records.first().fields.value("content").toByteArray(), QSysInfo::currentCpuArchitecture().toUtf8());
    // The sign-in reply is delivered from the test thread, but the record leaves from the
    // engine's.
    QCOMPARE(records.first().thread, m_engine->thread());
    QCOMPARE(ZolSettings::instance()->getSetting(kOsInfoKey, true).toBool(), false);
    // No failure recorded since the start: nothing logged, nothing stored.
    QVERIFY(loggedReasons().isEmpty());
    QCOMPARE(storedCodes(), QStringList{QStringLiteral("500")});

    // Sent once: the next sign-in sends no system record.
    ServerProxy::instance().journal().clear();
    QVERIFY(signInAgain(m_engine));
    QCOMPARE(ServerProxy::instance().journal().count("CollectClientStatisticLog"), 0);
}

// A code is recorded once, under the host that brought it first. Later failures with that code are
// dropped whatever their host, and so are codes stored by an earlier run.
void TestEngineServicesDiagnostics::secureConnectionFailures()
{
    SERVICES_SIGN_IN(m_engine, kUser);
    // From the client's thread, from the engine's and from a worker.
    m_engine->addHttpsErrorReason(QStringLiteral("a.test"), 404);
    // Dropped although the host is new, because a.test has already brought 404.
    QVERIFY(onEngineThread(m_engine, [this] { m_engine->addHttpsErrorReason(QStringLiteral("b.test"), 404); }));
    m_engine->addHttpsErrorReason(QStringLiteral("c.test"), 500); // known from the earlier run
    std::thread worker([this] { m_engine->addHttpsErrorReason(QStringLiteral("b.test"), 302); });
    worker.join();
    // The calls above may still wait in the engine's queue. Without this the two checks below
    // would pass simply because nothing had been handled yet.
    QVERIFY(drain(m_engine));
    // Recorded only: nothing is logged or stored before the next sign-in.
    QVERIFY(loggedReasons().isEmpty());
    QCOMPARE(storedCodes(), QStringList{QStringLiteral("500")});

    // No code of the 600s: no time.
    QVERIFY(signInAgain(m_engine));
    QList<QJsonObject> logged = loggedReasons();
    QCOMPARE(logged.size(), 1);
    // Of the four failures two are left: 404 under a.test and 302 under b.test. The 404 of b.test
    // and the 500 of c.test were known already, so c.test does not appear at all.
    QCOMPARE(logged.last(), (QJsonObject{{"a.test", QJsonArray{404}}, {"b.test", QJsonArray{302}}}));
    // The new codes join the stored 500 instead of replacing it.
    QCOMPARE(storedCodes(), (QStringList{"302", "404", "500"}));

    // Called by name through the meta-object system, which finds only slots and invokable methods
    // and compares the argument types as text. A rename would still compile but make this return
    // false.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "addHttpsErrorReason", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("a.test")), Q_ARG(int, 601)));
    m_engine->addHttpsErrorReason(QStringLiteral("d.test"), 302); // recorded before, in this run
    QVERIFY(signInAgain(m_engine));
    logged = loggedReasons();
    QCOMPARE(logged.size(), 2);
    QJsonObject reasons = logged.last();
    // The code 601 brings in the extra member, which the log before it did not have. JSON knows
    // one number type, so even a whole number answers to isDouble.
    QVERIFY(reasons.value("time_t").isDouble());
    QVERIFY(reasons.value("time_t").toDouble() > 0);
    // The value differs from run to run, so it is checked on its own and taken out before the
    // objects are compared.
    reasons.remove("time_t");
    // The most recent code of a host first.
    const QJsonObject expected{{"a.test", QJsonArray{601, 404}}, {"b.test", QJsonArray{302}}};
    QCOMPARE(reasons, expected);
    QCOMPARE(storedCodes(), (QStringList{"302", "404", "500", "601"}));

    // The reasons stay: the next sign-in logs them again.
    QVERIFY(signInAgain(m_engine));
    logged = loggedReasons();
    QCOMPARE(logged.size(), 3);
    QJsonObject again = logged.last();
    // The member comes back without a new failure, because 601 is still among the reasons.
    QVERIFY(again.contains("time_t"));
    again.remove("time_t");
    QCOMPARE(again, expected);
}

void TestEngineServicesDiagnostics::failureFromAnotherThreadWaitsForTheEngine()
{
    SERVICES_SIGN_IN(m_engine, kUser);
    // Hold the engine thread while a sign-in waits in its queue.
    QSemaphore held;
    QSemaphore go;
    // The wait is limited to 30 seconds, so a test that stops early cannot hold the engine thread
    // forever. Both semaphores are captured by reference and have to outlive this call.
    QMetaObject::invokeMethod(
        m_engine, [&] { held.release(); go.tryAcquire(1, 30000); }, Qt::QueuedConnection);
    // Goes on only when the engine thread is inside the call above. Otherwise it might handle the
    // sign-in before it is held.
    QVERIFY(held.tryAcquire(1, 30000));
    UserLogin::Response reply;
    reply.uid = kUser;
    QVERIFY(ServerProxy::instance().deliver(reply));
    // The sign-in has to be in the engine's queue before the failure is added. The engine thread
    // is held, so it cannot be drained at this point.
    QVERIFY(ServerProxy::instance().flush());

    // Handed to the engine thread: it comes after the waiting sign-in.
    m_engine->addHttpsErrorReason(QStringLiteral("late.test"), 701);
    go.release();
    QVERIFY(drain(m_engine));
    // Had the failure been recorded directly on the calling thread, the waiting sign-in would have
    // logged it. last() needs at least one logged line, and the reasons left by
    // secureConnectionFailures provide it.
    QVERIFY(!loggedReasons().last().contains("late.test"));

    QVERIFY(signInAgain(m_engine));
    // 701 has not occurred before in this run, so it is recorded and appears at the following
    // sign-in.
    QCOMPARE(loggedReasons().last().value("late.test").toArray(), QJsonArray{701});
}

void TestEngineServicesDiagnostics::classTimeStatistics_data()
{
    QTest::addColumn<QList<quint64>>("uids");
    QTest::addColumn<QList<quint32>>("presence");
    QTest::addColumn<QList<quint64>>("present");
    QTest::addColumn<QStringList>("map");

    // The class has an entry of its own among the persons. It carries only the start and end of
    // the reply and is filed under the classroom's id, 6.
    const QString classEntry = QStringLiteral("0 0 0 1000 2000 0 0");
    // Presence 0 means absent: person 12 is missing from the list and from the map.
    QTest::newRow("present and absent") << QList<quint64>{11, 12} << QList<quint32>{5, 0} << QList<quint64>{11}
                                        << QStringList{"6 " + classEntry, "11 11 1 2 110 115 9 5"};
    QTest::newRow("no persons") << QList<quint64>{} << QList<quint32>{} << QList<quint64>{}
                                << QStringList{"6 " + classEntry};
    // The list keeps the order of the reply, 13 before 11, while the map is sorted by id and gives
    // 11 first.
    QTest::newRow("reply order kept") << QList<quint64>{13, 11} << QList<quint32>{1, 2} << QList<quint64>{13, 11}
                                      << QStringList{"6 " + classEntry, "11 11 1 2 110 115 9 2",
                                                     "13 13 1 2 130 135 9 1"};
    // Person and class share the key 6 here, and the person's entry is the one that remains.
    QTest::newRow("a person with the classroom's id")
        << QList<quint64>{6} << QList<quint32>{3} << QList<quint64>{6} << QStringList{"6 6 1 2 60 65 9 3"};
}

void TestEngineServicesDiagnostics::classTimeStatistics()
{
    QFETCH(QList<quint64>, uids);
    QFETCH(QList<quint32>, presence);
    QFETCH(QList<quint64>, present);
    QFETCH(QStringList, map);

    QStringList order;
    QList<quint64> gotPresent;
    QStringList gotMap;
    QObject receiver; // on the test thread: both signals arrive queued
    // The lambdas write into the three containers above. receiver is declared after them and
    // therefore destroyed first, which cuts both connections before the containers go away.
    connect(m_engine, &CoreEngine::signalGetClassTimeStatistics, &receiver,
            [&](qulonglong school, qulonglong room, std::vector<quint64> persons) {
                order << QStringLiteral("present %1 %2").arg(school).arg(room);
                gotPresent = QList<quint64>(persons.begin(), persons.end());
            },
            Qt::QueuedConnection);
    connect(m_engine, &CoreEngine::signalGetClassTimeStatisticsAll, &receiver,
            [&](qulonglong school, qulonglong room, std::map<quint64, StatisticsTimeInfo> times) {
                order << QStringLiteral("all %1 %2").arg(school).arg(room);
                // A std::map is walked in ascending order of its keys, so the rows list their
                // expected entries sorted by id.
                for (const auto& entry : times)
                    gotMap << QStringLiteral("%1 %2").arg(entry.first).arg(text(entry.second));
            },
            Qt::QueuedConnection);

    GetClassTimeStatistics::Response reply;
    reply.SetResponseCode(0x77); // not examined
    reply.sid = 5;
    reply.cid = 6;
    reply.startTime = 1000;
    reply.endTime = 2000;
    for (int i = 0; i < uids.size(); ++i)
        reply.students.push_back(person(uids.at(i), presence.at(i)));
    QVERIFY(ServerProxy::instance().deliver(reply));
    // Both signals are queued to this thread, so the comparisons hold only after its own events
    // have been handled as well.
    QVERIFY(drain(m_engine));

    // The order of the signals is part of the contract: the list of those present comes before the
    // full map.
    QCOMPARE(order, (QStringList{"present 5 6", "all 5 6"}));
    QCOMPARE(gotPresent, present);
    QCOMPARE(gotMap, map);
}

// The test class is defined in this source file, so its moc output has to be included below, after
// the class.
ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineServicesDiagnostics)
#include "tst_engine_services_diagnostics.moc"
