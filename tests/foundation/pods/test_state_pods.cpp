/*
 * Checks small state records: their defaults, their copies, the text form of the countdown record,
 * and when a delayed action counts as due. Meta-type registration is checked first, since it
 * happens once per process and later tests build the same pods. The expiry tests work with the
 * real clock: they build a pod with a timestamp shifted from the current time, then ask it whether
 * its delay has passed. Delays go through one helper that turns an int into the unsigned type the
 * pod stores.
 */
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QtTest>

#include "BufferedActionPod.h"
#include "ClassCountDownTimePod.h"
#include "InRoomLMSWindowStatePod.h"
#include "PromptPod.h"

namespace {

// Looks the name up at run time without registering it, so asking does not change the answer of a
// later call.
bool isRegistered(const char* name)
{
    return QMetaType::type(name) != QMetaType::UnknownType;
}

// The delay as the state store passes it: an int widened with its sign.
quint64 widened(int delayMs)
{
    // A positive delay keeps its value. -1 becomes 18446744073709551615 and -20 becomes 2^64 - 20.
    return static_cast<quint64>(static_cast<qint64>(delayMs));
}

} // namespace

class TestStatePods : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: nothing before it may touch the pods' meta types.
    void metaTypesRegisterOnFirstConstruction()
    {
        // Registration cannot be observed again once it has happened, so these names must still be
        // unknown when the test starts.
        for (const char* name : {"ClassCountDownTimePod", "QSharedPointer<ClassCountDownTimePod>",
                                 "InRoomLMSWindowStatePod", "QSharedPointer<InRoomLMSWindowStatePod>",
                                 "BufferedActionPod"})
            QVERIFY2(!isRegistered(name), name);

        // One construction registers both the value type and its shared pointer. The negative
        // check that follows shows that the other pods are left alone.
        ClassCountDownTimePod countDown;
        QVERIFY(isRegistered("ClassCountDownTimePod"));
        QVERIFY(isRegistered("QSharedPointer<ClassCountDownTimePod>"));
        QVERIFY(!isRegistered("InRoomLMSWindowStatePod"));

        InRoomLMSWindowStatePod windows;
        QVERIFY(isRegistered("InRoomLMSWindowStatePod"));
        QVERIFY(isRegistered("QSharedPointer<InRoomLMSWindowStatePod>"));
        QVERIFY(!isRegistered("BufferedActionPod"));

        BufferedActionPod action;
        QVERIFY(isRegistered("BufferedActionPod"));
    }

    void countDownDefaults()
    {
        const ClassCountDownTimePod pod;
        QCOMPARE(pod.schoolId, quint64(0));
        QCOMPARE(pod.courseId, quint64(0));
        QCOMPARE(pod.lessonId, quint64(0));
        QCOMPARE(pod.lessonIdentity, 0);
        QCOMPARE(pod.lessonStatus, 0);
        QCOMPARE(pod.timeInSecond, 0);
        QCOMPARE(pod.prelectResult, 0);
        QVERIFY(pod.tickText.isEmpty());
        QVERIFY(pod.userDeviceInfos.isEmpty());
        // Starts at 1, unlike the other numbers around it; extraValue1 is the second exception
        // with -1.
        QCOMPARE(pod.status, 1);
        QVERIFY(pod.startTime.isEmpty());
        QCOMPARE(pod.extraValue1, qint64(-1));
        QCOMPARE(pod.extraValue2, quint64(0));
        QCOMPARE(pod.extraValue3, 0);
    }

    void countDownToString_data()
    {
        QTest::addColumn<ClassCountDownTimePod>("pod");
        QTest::addColumn<QString>("text");

        QTest::newRow("default") << ClassCountDownTimePod()
                                 << "schoolId:0,courseId:0,lessonId:0,lessonIdentity:0,lessonStatus:0,"
                                    "timeInSecond:0,prelectResult:0,tickText:,userDeviceInfos:[],status:1,startTime:";

        QJsonObject device;
        // Inserted before "name", yet printed after it: QJsonObject keeps its keys sorted.
        device.insert(QStringLiteral("uid"), 7);
        device.insert(QStringLiteral("name"), QStringLiteral("pad"));
        // schoolId is the largest 64-bit unsigned value, which would print as -1 if it were
        // formatted as signed. The extras 111, 222 and 333 must not appear in the text.
        QTest::newRow("filled, extra values not printed")
            << ClassCountDownTimePod(18446744073709551615ULL, 2, 3, -4, 5, 6, 7, QStringLiteral("05:00"),
                                     QJsonArray{device, 1}, 0, QStringLiteral("2024-01-02 08:00"), 111, 222, 333)
            << "schoolId:18446744073709551615,courseId:2,lessonId:3,lessonIdentity:-4,lessonStatus:5,"
               "timeInSecond:6,prelectResult:7,tickText:05:00,"
               R"(userDeviceInfos:[{"name":"pad","uid":7},1],status:0,startTime:2024-01-02 08:00)";

        // Field texts are inserted as they are, never read again as markers.
        QTest::newRow("markers inside texts stay")
            << ClassCountDownTimePod(1, 2, 3, 4, 5, 6, 7, QStringLiteral("%9 and %1"), QJsonArray{QStringLiteral("%2")},
                                     1, QStringLiteral("%10%11"))
            << "schoolId:1,courseId:2,lessonId:3,lessonIdentity:4,lessonStatus:5,timeInSecond:6,prelectResult:7,"
               R"(tickText:%9 and %1,userDeviceInfos:["%2"],status:1,startTime:%10%11)";
    }

    void countDownToString()
    {
        QFETCH(ClassCountDownTimePod, pod);
        QFETCH(QString, text);
        QCOMPARE(pod.toString(), text);
    }

    void countDownCopiesKeepEveryField()
    {
        // Each argument has its own value, so two swapped fields would show.
        const ClassCountDownTimePod original(1, 2, 3, 4, 5, 6, 7, QStringLiteral("t"), QJsonArray{1}, 8,
                                             QStringLiteral("s"), 9, 10, 11);
        ClassCountDownTimePod copy;
        copy = original;
        QCOMPARE(copy.toString(), original.toString());
        // toString leaves the extra values out, so equal texts say nothing about them and they are
        // compared one by one.
        QCOMPARE(copy.extraValue1, qint64(9));
        QCOMPARE(copy.extraValue2, quint64(10));
        QCOMPARE(copy.extraValue3, 11);
        const ClassCountDownTimePod moved(std::move(copy));
        QCOMPARE(moved.toString(), original.toString());
    }

    void windowStateGettersAndSetters()
    {
        InRoomLMSWindowStatePod pod;
        QVERIFY(!pod.getIsLMSWindowOpened());
        QVERIFY(!pod.getIsExamWindowOpened());
        QVERIFY(!pod.getIsHomeworkWindowOpened());

        // Sets one flag while the other two are off, so a setter that writes to the wrong flag is
        // noticed.
        pod.setIsExamWindowOpened(true);
        QVERIFY(!pod.getIsLMSWindowOpened());
        QVERIFY(pod.getIsExamWindowOpened());
        QVERIFY(!pod.getIsHomeworkWindowOpened());

        pod.setIsLMSWindowOpened(true);
        pod.setIsHomeworkWindowOpened(true);
        pod.setIsExamWindowOpened(false);
        QVERIFY(pod.getIsLMSWindowOpened());
        QVERIFY(!pod.getIsExamWindowOpened());
        QVERIFY(pod.getIsHomeworkWindowOpened());

        // The arguments stand for LMS, exam and homework in that order; a single true in the
        // middle shows a mix-up.
        const InRoomLMSWindowStatePod given(false, true, false);
        QVERIFY(!given.getIsLMSWindowOpened());
        QVERIFY(given.getIsExamWindowOpened());
        QVERIFY(!given.getIsHomeworkWindowOpened());

        pod = given;
        QVERIFY(!pod.getIsLMSWindowOpened());
        QVERIFY(pod.getIsExamWindowOpened());
        QVERIFY(!pod.getIsHomeworkWindowOpened());
    }

    void windowStateSharedThroughPointer()
    {
        const auto shared = QSharedPointer<InRoomLMSWindowStatePod>::create();
        const QSharedPointer<InRoomLMSWindowStatePod> other = shared;
        shared->setIsHomeworkWindowOpened(true);
        // Both pointers refer to one object, so a change made through one is seen through the
        // other.
        QVERIFY(other->getIsHomeworkWindowOpened());
    }

    void promptPodIsAPlainRecord()
    {
        const PromptPod zero;
        QCOMPARE(zero.promptType, 0);
        QCOMPARE(zero.promptId, 0);
        QCOMPARE(zero.value1, 0);
        QCOMPARE(zero.value2, 0);

        // Filled in member order: type, id, value1, value2. The last number is the largest 32-bit
        // signed int.
        const PromptPod given{1, -2, 3, 2147483647};
        PromptPod copy;
        copy = given;
        QCOMPARE(copy.promptType, 1);
        QCOMPARE(copy.promptId, -2);
        QCOMPARE(copy.value1, 3);
        QCOMPARE(copy.value2, 2147483647);
        PromptPod moved;
        moved = std::move(copy);
        QCOMPARE(moved.value2, 2147483647);
    }

    void bufferedActionKeepsItsFields()
    {
        int runs = 0;
        QObject context;
        const BufferedActionPod pod([&runs] { ++runs; }, 123, 45, &context, true);
        QCOMPARE(pod.timestamp, qint64(123));
        QCOMPARE(pod.delay, quint64(45));
        QCOMPARE(pod.context.data(), &context);
        QVERIFY(pod.hadContext);
        pod.action();
        QCOMPARE(runs, 1);

        // A separate copy, because pod is const and its context could not be replaced.
        auto guarded = QSharedPointer<BufferedActionPod>::create(pod);
        {
            QObject shortLived;
            guarded->context = &shortLived;
        }
        QVERIFY(guarded->context.isNull()); // a destroyed context is seen as gone
        // hadContext does not follow the pointer. Together they tell a context that was destroyed
        // (null, true) from one that was never given (null, false).
        QVERIFY(guarded->hadContext);

        const BufferedActionPod empty;
        // An empty pod has nothing to call, so code that runs actions has to test for this first.
        QVERIFY(!empty.action);
        QVERIFY(empty.context.isNull());
        QVERIFY(!empty.hadContext);
    }

    void bufferedActionNotExpiredAtExactlyItsDelay_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("0 ms") << 0;
        QTest::newRow("20 ms") << 20;
        QTest::newRow("1 h") << 3600 * 1000;
    }

    void bufferedActionNotExpiredAtExactlyItsDelay()
    {
        QFETCH(int, delayMs);
        // The clock may tick between reading it here and isExpired reading it;
        // only a reading within the same millisecond proves the boundary.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            // Shifts the timestamp back by the delay, so the elapsed time equals it. With a clock
            // at 1000 and a delay of 20 the timestamp is 980; 20 ms have passed, and that is not
            // yet more than the delay.
            const BufferedActionPod pod({}, before - delayMs, widened(delayMs), nullptr, false);
            const bool expired = pod.isExpired();
            // Reading the same millisecond before and after means isExpired saw it too. Otherwise
            // the attempt proves nothing and is repeated.
            if (QDateTime::currentMSecsSinceEpoch() == before) {
                QVERIFY(!expired);
                return;
            }
        }
        // Skips rather than fails, because a hundred unlucky readings say nothing about the pod.
        QSKIP("the clock never stood still for a millisecond");
    }

    void bufferedActionIsExpired_data()
    {
        QTest::addColumn<qint64>("timestamp");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("expired");

        // Time only moves on between here and the test, so "past" rows stay past.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = qint64(24) * 3600 * 1000;
        QTest::newRow("1 ms past a 0 ms delay") << now - 1 << 0 << true;
        // 21 ms have passed against a delay of 20, the smallest whole step beyond the limit.
        QTest::newRow("1 ms past a 20 ms delay") << now - 21 << 20 << true;
        // About 3599 seconds remain, far more than the time between making the row and testing it.
        QTest::newRow("well before a 1 h delay") << now - 1000 << 3600 * 1000 << false;
        QTest::newRow("long past") << now - day << 20 << true;
        // A clock set back puts the timestamp in the future: the difference wraps and the entry is due.
        QTest::newRow("clock set back 1 s") << now + 1000 << 20 << true;
        // The difference is -86400000, which as an unsigned number is close to 2^64 and so larger
        // than the 3600000 of the delay.
        QTest::newRow("clock set back 1 day, 1 h delay") << now + day << 3600 * 1000 << true;
        // A negative delay widened with its sign is huge: never due.
        QTest::newRow("negative delay, fresh") << now << -1 << false;
        // The delay is 2^64 - 20, while only about 86400000 ms have passed.
        QTest::newRow("negative delay, a day old") << now - day << -20 << false;
        // Even the whole time since 1970 in milliseconds is tiny beside 2^64 - 1.
        QTest::newRow("negative delay, timestamp at the epoch") << qint64(0) << -1 << false;
    }

    void bufferedActionIsExpired()
    {
        QFETCH(qint64, timestamp);
        QFETCH(int, delayMs);
        QFETCH(bool, expired);
        // The action is empty and the context null, so the answer has to come from the times
        // alone.
        const BufferedActionPod pod({}, timestamp, widened(delayMs), nullptr, false);
        QCOMPARE(pod.isExpired(), expired);
    }

    void bufferedActionExpiresOnceItsDelayHasPassed()
    {
        const BufferedActionPod pod({}, QDateTime::currentMSecsSinceEpoch(), widened(30), nullptr, false);
        // Asks again and again while events are processed, and stops as soon as the answer is
        // true. The 5 seconds are only an upper limit for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(pod.isExpired(), 5000);
    }
};

QTEST_GUILESS_MAIN(TestStatePods)
#include "test_state_pods.moc"
