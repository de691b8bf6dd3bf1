/*
 * Exercises state that lives for the whole process behind static calls and singletons: raw server
 * values, the event tracker and the school identity. Before each test function Qt Test runs
 * init(), which empties the value store and the recorded events, removes the sink and pins the
 * clock. The tracker stamps events from that clock, so one test can expect an exact time. Client
 * details, school fields and the identity are not reset there, so the tests that use them set them
 * first or depend on being the first to do so.
 */
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "SchoolDataManager.h"
#include "ZolLbServerInfo.h"
#include "ZolTime.h"
#include "ZolTrack.h"

class ZolSharedStateTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ZolLbServerInfo::clear();
        ZolTrack::instance()->clearRecordedEvents();
        // An empty function uninstalls the sink. One test installs a sink that captures a local
        // list by reference, so it must be gone before another test records an event.
        ZolTrack::instance()->setSink({});
        // The tracker test expects this same number as the time of its recorded event.
        ZolTime::setTimeFunction([] { return qint64(1614834367123); });
    }

    void rawValueAbsentAndPresent()
    {
        QVERIFY(!ZolLbServerInfo::getRawValue("Server/Port").isValid());
        ZolLbServerInfo::setRawValue("Server/Port", 443);
        QCOMPARE(ZolLbServerInfo::getRawValue("Server/Port").toInt(), 443);
        // Keys are exact: no case folding, no prefix handling.
        QVERIFY(!ZolLbServerInfo::getRawValue("server/port").isValid());
        QVERIFY(!ZolLbServerInfo::getRawValue("ZOLServerProxy/Server/Port").isValid());
        // A stored false or empty text is present, not absent.
        ZolLbServerInfo::setRawValue("Flag", false);
        // isValid() asks only whether the QVariant holds a type, so a caller must not test for
        // presence through toBool() or an empty string.
        ZolLbServerInfo::setRawValue("Empty", QString(""));
        QVERIFY(ZolLbServerInfo::getRawValue("Flag").isValid());
        QVERIFY(ZolLbServerInfo::getRawValue("Empty").isValid());
        // Storing an invalid QVariant makes the key read as absent again, although 443 was stored
        // there before.
        ZolLbServerInfo::setRawValue("Server/Port", QVariant());
        QVERIFY(!ZolLbServerInfo::getRawValue("Server/Port").isValid());
    }

    void rawValuesAreReplacedAsAWhole()
    {
        ZolLbServerInfo::setRawValue("Old", 1);
        // The new map replaces the old one without merging, which drops "Old". The invalid entry
        // "B" is filtered out as well: the key list below holds only "A", so "B" does not linger
        // as a key with no value.
        ZolLbServerInfo::setRawValues({{"A", "a"}, {"B", QVariant()}});
        QVERIFY(!ZolLbServerInfo::getRawValue("Old").isValid());
        QCOMPARE(ZolLbServerInfo::getRawValue("A").toString(), QString("a"));
        QVERIFY(!ZolLbServerInfo::getRawValue("B").isValid());
        QCOMPARE(ZolLbServerInfo::rawValues().keys(), QStringList{"A"});
    }

    // Each thread writes and reads only its own key, K0 to K5, so a read that differs from the
    // value just written means that another thread's update disturbed it.
    void lbInfoFromManyThreads()
    {
        std::atomic<int> wrong{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 6; ++t) {
            workers.emplace_back([t, &wrong] {
                const QString key = QString("K%1").arg(t);
                for (int i = 0; i < 500; ++i) {
                    ZolLbServerInfo::setRawValue(key, i);
                    if (ZolLbServerInfo::getRawValue(key).toInt() != i)
                        ++wrong;
                    // All threads overwrite this one setting and its final value depends on
                    // timing, so it is not checked. These three calls mix other readers and
                    // writers into the run.
                    ZolLbServerInfo::setBaggageHuidu(key);
                    ZolLbServerInfo::getCdnIndependentUrl();
                    ZolLbServerInfo::rawValues();
                }
            });
        }
        // Failures are counted in an atomic and compared after the join, because a failing
        // QCOMPARE inside a worker would return only from its lambda.
        for (auto& w : workers)
            w.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(ZolLbServerInfo::rawValues().size(), 6);
    }

    void trackRecordsToListSinkAndLog()
    {
        ZolTrack* tracker = ZolTrack::instance();
        QVERIFY(tracker);
        QList<ZolTrack::Event> seen;
        // The sink may read the tracker back: it runs outside the tracker's lock.
        tracker->setSink([&seen](const ZolTrack::Event& e) {
            // Appending first makes both sizes 1 for the first event, so the comparison also shows
            // that the tracker stores an event before it calls the sink.
            seen.append(e);
            QCOMPARE(ZolTrack::instance()->recordedEvents().size(), seen.size());
        });
        // The expected message has to be registered before the call that logs it, and the test
        // fails if it does not appear. The keys come out in alphabetical order, not in the order
        // passed to track().
        QTest::ignoreMessage(QtInfoMsg, R"(track Login {"is_success":true,"password":"***","phone_number":"***"})");
        tracker->track("Login", {{"phone_number", "13812345678"}, {"is_success", true}, {"password", "pa55"}});

        const auto events = tracker->recordedEvents();
        QCOMPARE(events.size(), 1);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(events[0].name, QString("Login"));
        QCOMPARE(events[0].msecsSinceEpoch, qint64(1614834367123));
        // Only the log line is masked; the event keeps what it was given.
        QCOMPARE(events[0].properties.value("password").toString(), QString("pa55"));
        QCOMPARE(events[0].properties.value("phone_number").toString(), QString("13812345678"));
        QCOMPARE(seen[0].properties, events[0].properties);
    }

    // The login type waits in the tracker until an event named "Login" takes it. "Other" passes
    // without using it up, the first "Login" gains login_type "wechat" and clears the wait, and
    // the second "Login" has none.
    void laterLoginTypeGoesWithTheNextLoginEvent()
    {
        ZolTrack* tracker = ZolTrack::instance();
        QVERIFY(!tracker->isLaterTrackLogin());
        tracker->setLaterTrackLoginType("wechat");
        QVERIFY(tracker->isLaterTrackLogin());

        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^track Other "));
        tracker->track("Other", {{"x", 1}});
        QVERIFY(tracker->isLaterTrackLogin());

        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^track Login "));
        tracker->track("Login", {{"phone_number", "138"}, {"is_success", true}});
        QVERIFY(!tracker->isLaterTrackLogin());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^track Login "));
        tracker->track("Login", {{"is_success", true}});

        const auto events = tracker->recordedEvents();
        QCOMPARE(events.size(), 3);
        QVERIFY(!events[0].properties.contains("login_type"));
        QCOMPARE(events[1].properties.value("login_type").toString(), QString("wechat"));
        QVERIFY(!events[2].properties.contains("login_type"));
    }

    void recordedEventsAreBounded()
    {
        ZolTrack* tracker = ZolTrack::instance();
        // Silences the log line that each track() call writes while the list is being filled past
        // its limit.
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        for (int i = 0; i < ZolTrack::MaxRecordedEvents + 5; ++i)
            tracker->track(QString("E%1").arg(i));
        // Restored before the checks, since a failing QCOMPARE returns at once and would leave
        // messages swallowed for later tests that expect them.
        qInstallMessageHandler(previous);
        const auto events = tracker->recordedEvents();
        QCOMPARE(events.size(), ZolTrack::MaxRecordedEvents);
        // Events E0 to E(Max+4) were sent, five more than fit. The oldest five, E0 to E4, are
        // dropped, so the list starts at E5.
        QCOMPARE(events.first().name, QString("E5"));
        QCOMPARE(events.last().name, QString("E%1").arg(ZolTrack::MaxRecordedEvents + 4));
    }

    void trackKeepsClientState()
    {
        ZolTrack* tracker = ZolTrack::instance();
        ZolTrack::AppStartTrackInfo info;
        info.type = ZolTrack::WebCallLMS;
        info.url = "u";
        info.params = "p";
        info.source = "s";
        QTest::ignoreMessage(QtInfoMsg, "track updateIp 10.0.0.5 2");
        tracker->updateIp("10.0.0.5", info);
        QCOMPARE(tracker->clientIp(), QString("10.0.0.5"));
        QCOMPARE(tracker->appStartTrackInfo().type, ZolTrack::WebCallLMS);
        QCOMPARE(tracker->appStartTrackInfo().source, QString("s"));
        tracker->setSchoolInfo(true, "School", "Pro");
        QVERIFY(tracker->hasSchool());
        QCOMPARE(tracker->schoolName(), QString("School"));
        QCOMPARE(tracker->editionLabel(), QString("Pro"));
    }

    void schoolIdentity()
    {
        SchoolDataManager* manager = SchoolDataManager::instance();
        QVERIFY(manager);
        // These two checks need a manager that has not yet accepted an identity, so they come
        // before the successful parse.
        QVERIFY(!manager->parseUserIdentityDetail(QJsonObject()));
        QVERIFY(!manager->hasUserIdentity());
        const QJsonObject identity{{"role", 2}};
        QVERIFY(manager->parseUserIdentityDetail(identity));
        // An empty object is refused and leaves the stored identity as it was, which the next
        // comparison confirms.
        QVERIFY(!manager->parseUserIdentityDetail(QJsonObject()));
        QCOMPARE(manager->userIdentityDetail(), identity);
    }
};

QTEST_GUILESS_MAIN(ZolSharedStateTest)
#include "tst_zol_shared_state.moc"
