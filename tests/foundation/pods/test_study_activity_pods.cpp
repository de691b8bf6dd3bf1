/*
 * Checks three nested records read from JSON: an appendix holds a shared activity record, which in
 * turn holds a shared push record. Tables of JSON texts fix how each field treats missing keys,
 * wrong types, fractions and numbers too large for it, and each row runs through both the text and
 * the object constructor. Other tests cover what copies share, which fields decide that two
 * activities are the same, and how the pods travel in a QVariant. Registration is checked first
 * because it happens once per process.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QtTest>

#include "AppendixDataPod.h"
#include "DataPod.h"
#include "PushPod.h"

namespace {

// Text that is not JSON, or whose top level is an array, comes out as an empty object. This lets
// the same table rows serve the object constructors too.
QJsonObject objectOf(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Goes by name at run time and registers nothing itself.
bool isRegistered(const char* name)
{
    return QMetaType::type(name) != QMetaType::UnknownType;
}

} // namespace

class TestStudyActivityPods : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: nothing before it may touch the pods' meta types.
    void metaTypesRegisterOnFirstConstruction()
    {
        // The order of the constructions below matters: an AppendixDataPod read from JSON builds a
        // DataPod and a PushPod inside it, so it comes last, or the checks for names still unknown
        // would fail.
        for (const char* name : {"PushPod", "QSharedPointer<PushPod>", "DataPod", "QSharedPointer<DataPod>",
                                 "AppendixDataPod", "QSharedPointer<AppendixDataPod>"})
            QVERIFY2(!isRegistered(name), name);

        // Braces are needed: with round brackets this line would declare a function.
        PushPod fromJson{QJsonObject()};
        QVERIFY(isRegistered("PushPod"));
        QVERIFY(isRegistered("QSharedPointer<PushPod>"));
        QVERIFY(!isRegistered("DataPod"));

        // A default DataPod has no push pod. The three types are each built through a different
        // constructor here: object, no arguments, text.
        DataPod fromFields;
        QVERIFY(isRegistered("DataPod"));
        QVERIFY(isRegistered("QSharedPointer<DataPod>"));
        QVERIFY(!isRegistered("AppendixDataPod"));

        AppendixDataPod fromText{QStringLiteral("{}")};
        QVERIFY(isRegistered("AppendixDataPod"));
        QVERIFY(isRegistered("QSharedPointer<AppendixDataPod>"));

        // The id found by name and the id known at compile time must be the same, or a lookup by
        // name would reach a different type.
        QCOMPARE(QMetaType::type("QSharedPointer<AppendixDataPod>"), qMetaTypeId<QSharedPointer<AppendixDataPod>>());
    }

    void pushPodDefaults()
    {
        const PushPod pod;
        // Only the default constructor's value: a JSON object without this key gives 0, as the
        // table below shows.
        QCOMPARE(pod.endDay, -1);
        QVERIFY(pod.nickname.isEmpty());
        QCOMPARE(pod.studentUid, quint64(0));
        QVERIFY(pod.openPage.isEmpty());

        const PushPod given(7, QStringLiteral("Ann"), 42, QStringLiteral("page"));
        QCOMPARE(given.endDay, 7);
        QCOMPARE(given.nickname, QStringLiteral("Ann"));
        QCOMPARE(given.studentUid, quint64(42));
        QCOMPARE(given.openPage, QStringLiteral("page"));
    }

    void pushPodFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("endDay");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<quint64>("studentUid");
        QTest::addColumn<QString>("openPage");

        // 12345678901 does not fit in 32 bits, so a narrower studentUid would be noticed.
        QTest::newRow("all given")
            << R"({"endDay":30,"nickname":"Ann","studentUid":12345678901,"openPage":"home"})" << 30 << "Ann"
            << quint64(12345678901) << "home";
        QTest::newRow("missing keys give fallbacks, not defaults") << "{}" << 0 << "" << quint64(0) << "";
        // A negative number is not kept, although -1 is a value the field can hold.
        QTest::newRow("endDay -1 gives 0") << R"({"endDay":-1})" << 0 << "" << quint64(0) << "";
        QTest::newRow("endDay text 30") << R"({"endDay":"30"})" << 30 << "" << quint64(0) << "";
        // Large texts are cut to 32 bits instead of being refused: 4294967297 - 4294967296 = 1.
        QTest::newRow("endDay 2^32+1 text keeps low bits") << R"({"endDay":"4294967297"})" << 1 << "" << quint64(0)
                                                           << "";
        // All 32 low bits are set, which reads as -1 in a signed int. So -1 arrives this way but
        // not from the plain number -1.
        QTest::newRow("endDay 2^32-1 text is -1") << R"({"endDay":"4294967295"})" << -1 << "" << quint64(0) << "";
        // A fraction is refused, not cut to 3.
        QTest::newRow("endDay 3.5 gives 0") << R"({"endDay":3.5})" << 0 << "" << quint64(0) << "";
        // What counts is the value, not the spelling: 1e3 is 1000 without a fraction.
        QTest::newRow("endDay 1e3 is whole") << R"({"endDay":1e3})" << 1000 << "" << quint64(0) << "";
        // Beyond 2^64, about 1.8e19, no low bits are taken and the result is 0.
        QTest::newRow("endDay 1e20 gives 0") << R"({"endDay":1e20})" << 0 << "" << quint64(0) << "";
        QTest::newRow("endDay hex text gives 0") << R"({"endDay":"0x10"})" << 0 << "" << quint64(0) << "";
        QTest::newRow("endDay true gives 0") << R"({"endDay":true})" << 0 << "" << quint64(0) << "";
        QTest::newRow("nickname number is empty") << R"({"nickname":5})" << 0 << "" << quint64(0) << "";
        // Given as text because a double cannot hold 2^64 - 1 exactly.
        QTest::newRow("studentUid max text") << R"({"studentUid":"18446744073709551615"})" << 0 << ""
                                             << quint64(18446744073709551615ULL) << "";
        QTest::newRow("studentUid negative gives 0") << R"({"studentUid":-3})" << 0 << "" << quint64(0) << "";
        // openPage accepts numbers and booleans as their text, while nickname accepts strings
        // only: 5 gave an empty nickname above.
        QTest::newRow("openPage number is its text") << R"({"openPage":7})" << 0 << "" << quint64(0) << "7";
        QTest::newRow("openPage true is its text") << R"({"openPage":true})" << 0 << "" << quint64(0) << "true";
        // An object has no simple text form, so it counts as missing.
        QTest::newRow("openPage object is empty") << R"({"openPage":{"a":1}})" << 0 << "" << quint64(0) << "";
        QTest::newRow("not JSON") << "endDay: 30" << 0 << "" << quint64(0) << "";
        QTest::newRow("JSON array, not an object") << "[30]" << 0 << "" << quint64(0) << "";
    }

    void pushPodFromJson()
    {
        QFETCH(QString, json);
        QFETCH(int, endDay);
        QFETCH(QString, nickname);
        QFETCH(quint64, studentUid);
        QFETCH(QString, openPage);

        // Both constructors must give the same result for each row, including the rows that are
        // not valid JSON.
        for (const PushPod& pod : {PushPod(json), PushPod(objectOf(json))}) {
            QCOMPARE(pod.endDay, endDay);
            QCOMPARE(pod.nickname, nickname);
            QCOMPARE(pod.studentUid, studentUid);
            QCOMPARE(pod.openPage, openPage);
        }
    }

    void dataPodDefaults()
    {
        const DataPod pod;
        QCOMPARE(pod.activityId, 0u);
        QCOMPARE(pod.type, StudyActivityType::Default);
        // The default is 1, whereas JSON without a type gives 0. The two ways of building an empty
        // pod therefore differ.
        QCOMPARE(static_cast<quint32>(pod.type), 1u);
        QCOMPARE(pod.bizId, 0);
        QCOMPARE(pod.courseId, 0u);
        QVERIFY(pod.courseName.isEmpty());
        QVERIFY(pod.title.isEmpty());
        QCOMPARE(pod.count, 0u);
        QCOMPARE(pod.startTime, 0u);
        QCOMPARE(pod.endTime, 0u);
        // Without JSON there is no push pod, so code that receives such a pod must check for null.
        QVERIFY(pod.push.isNull());

        const auto push = QSharedPointer<PushPod>::create(3);
        // A cast number is stored as it is. The last three arguments are the start time, the end
        // time and the push pod; count is not among them.
        const DataPod given(1, static_cast<StudyActivityType>(9), -2, 3, QStringLiteral("c"), QStringLiteral("t"), 4,
                            5, push);
        QCOMPARE(given.activityId, 1u);
        QCOMPARE(static_cast<quint32>(given.type), 9u);
        QCOMPARE(given.bizId, -2);
        QCOMPARE(given.courseId, 3u);
        QCOMPARE(given.courseName, QStringLiteral("c"));
        QCOMPARE(given.title, QStringLiteral("t"));
        QCOMPARE(given.count, 0u); // not an argument: starts at 0
        QCOMPARE(given.startTime, 4u);
        QCOMPARE(given.endTime, 5u);
        QCOMPARE(given.push, push);
    }

    void dataPodFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<quint32>("activityId");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<int>("bizId");
        QTest::addColumn<quint32>("courseId");
        QTest::addColumn<QString>("courseName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<quint32>("count");
        QTest::addColumn<quint32>("startTime");
        QTest::addColumn<quint32>("endTime");
        // Read through the push pod. It is 0 in rows without a push, since a pod read from JSON
        // still gets one.
        QTest::addColumn<int>("pushEndDay");

        QTest::newRow("all given")
            << R"({"activityId":11,"type":3,"bizId":22,"courseId":33,"courseName":"Maths","title":"Quiz",)"
               R"("count":4,"startTime":1700000000,"endTime":1700003600,"push":{"endDay":30}})"
            << 11u << 3u << 22 << 33u << "Maths" << "Quiz" << 4u << 1700000000u << 1700003600u << 30;
        // The number fields accept digits in quotes. No push is given, so its endDay is 0.
        QTest::newRow("all given as texts")
            << R"({"activityId":"11","type":"3","bizId":"22","courseId":"33","count":"4","startTime":"5",)"
               R"("endTime":"6"})"
            << 11u << 3u << 22 << 33u << "" << "" << 4u << 5u << 6u << 0;
        QTest::newRow("missing keys") << "{}" << 0u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 0;
        QTest::newRow("activityId 2^32+1 text keeps low bits")
            << R"({"activityId":"4294967297"})" << 1u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 0;
        // Same outcome as the text row above: the value is read in more than 32 bits and then cut
        // to 1.
        QTest::newRow("activityId 2^32+1 number keeps low bits")
            << R"({"activityId":4294967297})" << 1u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 0;
        // Turned into 0 and not wrapped, in contrast to count further down.
        QTest::newRow("negative activityId gives 0")
            << R"({"activityId":-5})" << 0u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 0;
        // The low 32 bits are all set, and bizId is signed, so they read as -1.
        QTest::newRow("bizId 2^32-1 text is -1")
            << R"({"bizId":"4294967295"})" << 0u << 0u << -1 << 0u << "" << "" << 0u << 0u << 0u << 0;
        // These fields refuse a fraction, even 9.9, instead of rounding it. count is left out
        // because it rounds.
        QTest::newRow("non-integral numbers give 0")
            << R"({"activityId":3.5,"type":1.5,"bizId":2.5,"courseId":0.5,"startTime":3.5,"endTime":9.9})" << 0u
            << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 0;
        // The expected values are courseName first, then title: the number becomes the text 5 for
        // courseName, but title takes strings only and stays empty.
        QTest::newRow("title and courseName 5")
            << R"({"title":5,"courseName":5})" << 0u << 0u << 0 << 0u << "5" << "" << 0u << 0u << 0u << 0;
        QTest::newRow("courseName true is its text")
            << R"({"courseName":true})" << 0u << 0u << 0 << 0u << "true" << "" << 0u << 0u << 0u << 0;
        // count goes through the variant's own conversion, not its text.
        QTest::newRow("count 12.7 rounds") << R"({"count":12.7})" << 0u << 0u << 0 << 0u << "" << "" << 13u << 0u
                                           << 0u << 0;
        // 2^32 - 1 is 4294967295. The same kind of input gives 0 for activityId.
        QTest::newRow("count -1 wraps") << R"({"count":-1})" << 0u << 0u << 0 << 0u << "" << "" << 4294967295u << 0u
                                        << 0u << 0;
        // The other number fields do not share this: endDay in the push pod turns true into 0.
        QTest::newRow("count true is 1") << R"({"count":true})" << 0u << 0u << 0 << 0u << "" << "" << 1u << 0u << 0u
                                         << 0;
        QTest::newRow("count 2^32+1 text keeps low bits")
            << R"({"count":"4294967297"})" << 0u << 0u << 0 << 0u << "" << "" << 1u << 0u << 0u << 0;
        // A text without a number is not an error; it simply counts as 0.
        QTest::newRow("count word gives 0") << R"({"count":"many"})" << 0u << 0u << 0 << 0u << "" << "" << 0u << 0u
                                            << 0u << 0;
        // Treated like an empty object: the push pod exists and its endDay is 0.
        QTest::newRow("push not an object") << R"({"push":30})" << 0u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u
                                            << 0;
        // The inner object follows the push pod's own rules, so text digits work here too.
        QTest::newRow("push with text endDay")
            << R"({"push":{"endDay":"12"}})" << 0u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 12;
        // The key has no quotes and the brace is never closed, so parsing fails and the fallbacks
        // apply.
        QTest::newRow("not JSON") << "{activityId: 1" << 0u << 0u << 0 << 0u << "" << "" << 0u << 0u << 0u << 0;
    }

    void dataPodFromJson()
    {
        QFETCH(QString, json);
        QFETCH(quint32, activityId);
        QFETCH(quint32, type);
        QFETCH(int, bizId);
        QFETCH(quint32, courseId);
        QFETCH(QString, courseName);
        QFETCH(QString, title);
        QFETCH(quint32, count);
        QFETCH(quint32, startTime);
        QFETCH(quint32, endTime);
        QFETCH(int, pushEndDay);

        // Text and object forms are held to the same expectations, so neither can drift from the
        // other.
        for (const DataPod& pod : {DataPod(json), DataPod(objectOf(json))}) {
            QCOMPARE(pod.activityId, activityId);
            QCOMPARE(static_cast<quint32>(pod.type), type);
            QCOMPARE(pod.bizId, bizId);
            QCOMPARE(pod.courseId, courseId);
            QCOMPARE(pod.courseName, courseName);
            QCOMPARE(pod.title, title);
            QCOMPARE(pod.count, count);
            QCOMPARE(pod.startTime, startTime);
            QCOMPARE(pod.endTime, endTime);
            QVERIFY(!pod.push.isNull()); // always built from JSON, if only from an empty object
            QCOMPARE(pod.push->endDay, pushEndDay);
        }
    }

    void dataPodInitReplacesPush()
    {
        const auto oldPush = QSharedPointer<PushPod>::create(5);
        DataPod pod(1, StudyActivityType::Default, 0, 0, QString(), QString(), 0, 0, oldPush);
        // An empty object still overwrites: activityId falls from 1 to 0, and the push pod is
        // exchanged for a new one with endDay 0 in place of 5.
        pod.initFromJsonObj(QJsonObject());
        QVERIFY(pod.push);
        QVERIFY(pod.push != oldPush);
        QCOMPARE(pod.push->endDay, 0);
        QCOMPARE(pod.activityId, 0u);
    }

    void dataPodCopiesShareThePush()
    {
        const DataPod original(objectOf(R"({"activityId":1,"push":{"endDay":3}})"));
        DataPod copy = original;
        QCOMPARE(copy.push, original.push);
        // The copy is shallow, so changing the push pod through one DataPod changes it for the
        // other as well. Code that needs its own push pod has to create one.
        copy.push->endDay = 9;
        QCOMPARE(original.push->endDay, 9);
        DataPod moved = std::move(copy);
        // Moving hands the pointer on; copy itself is not read after this point.
        QCOMPARE(moved.push, original.push);
        QCOMPARE(moved.activityId, 1u);
    }

    void dataPodIsSameActivity_data()
    {
        QTest::addColumn<QSharedPointer<DataPod>>("other");
        QTest::addColumn<bool>("same");

        // Makes a pod with fixed values and lets the row change it, so a failing row names the
        // field at fault. count is set separately because the constructor does not take it.
        auto like = [](auto change) {
            auto pod = QSharedPointer<DataPod>::create(1, StudyActivityType::Default, 2, 3, QStringLiteral("Maths"),
                                                       QStringLiteral("Quiz"), 10, 20,
                                                       QSharedPointer<PushPod>::create(30));
            pod->count = 4;
            change(*pod);
            return pod;
        };
        // Comparing with null is allowed and gives false.
        QTest::newRow("null") << QSharedPointer<DataPod>() << false;
        QTest::newRow("identical") << like([](DataPod&) {}) << true;
        QTest::newRow("activityId") << like([](DataPod& p) { p.activityId = 9; }) << false;
        // The base type is Default, which is 1, so 2 is a real change.
        QTest::newRow("type") << like([](DataPod& p) { p.type = static_cast<StudyActivityType>(2); }) << false;
        // Course names are compared with their case.
        QTest::newRow("courseName") << like([](DataPod& p) { p.courseName = QStringLiteral("maths"); }) << false;
        QTest::newRow("courseId") << like([](DataPod& p) { p.courseId = 9; }) << false;
        QTest::newRow("bizId") << like([](DataPod& p) { p.bizId = 9; }) << false;
        // From here on the rows change fields that do not identify an activity: title, count,
        // times and push.
        QTest::newRow("title only") << like([](DataPod& p) { p.title = QStringLiteral("Other"); }) << true;
        QTest::newRow("count only") << like([](DataPod& p) { p.count = 99; }) << true;
        QTest::newRow("times only") << like([](DataPod& p) {
            p.startTime = 100;
            p.endTime = 200;
        }) << true;
        // A missing push pod on one side makes no difference and must not be followed as a
        // pointer.
        QTest::newRow("push only") << like([](DataPod& p) { p.push.reset(); }) << true;
    }

    void dataPodIsSameActivity()
    {
        QFETCH(QSharedPointer<DataPod>, other);
        QFETCH(bool, same);

        // Repeats the values used for the rows but leaves count at 0, where they have 4. Even the
        // row called identical therefore relies on count being ignored.
        const DataPod pod(1, StudyActivityType::Default, 2, 3, QStringLiteral("Maths"), QStringLiteral("Quiz"), 10,
                          20, QSharedPointer<PushPod>::create(30));
        QCOMPARE(pod.isSameActivity(other), same);
        // Asks the other way round too, since the answer must not depend on which side is asked.
        // The null row has no object to ask.
        if (other)
            QCOMPARE(other->isSameActivity(QSharedPointer<DataPod>::create(pod)), same);
    }

    void appendixDataPodDefaults()
    {
        const AppendixDataPod pod;
        QCOMPARE(pod.option, StudyActivityOption::Default);
        // The defaults are 101 for option and 2 for event, while missing JSON keys give 0 for
        // both.
        QCOMPARE(static_cast<qint32>(pod.option), 101);
        QCOMPARE(pod.event, StudyActivityEvent::Default);
        QCOMPARE(static_cast<qint32>(pod.event), 2);
        QVERIFY(pod.data.isNull());
        QVERIFY(pod.bodyListCCInAppendix.isEmpty());
        QCOMPARE(pod.timeTag, 0u);
        QCOMPARE(pod.extraValue, quint64(0));
        QVERIFY(pod.rawJson.isEmpty());
        // Validity follows the data pointer: it is null here, so the pod is not valid.
        QVERIFY(!pod.isValid());

        const auto defaultPod = QSharedPointer<AppendixDataPod>::create();
        // An empty object is enough to make a valid pod, because reading JSON creates the inner
        // data pod.
        const auto validPod = QSharedPointer<AppendixDataPod>::create(QJsonObject());
        QVERIFY(validPod->isValid());
        QVERIFY(!defaultPod->isSameActivity(validPod));
        QVERIFY(!validPod->isSameActivity(defaultPod));
        // A pod without data is not the same activity even as itself, so this comparison cannot be
        // used as plain equality.
        QVERIFY(!defaultPod->isSameActivity(defaultPod));

        const auto data = QSharedPointer<DataPod>::create(5);
        const AppendixDataPod given(static_cast<StudyActivityOption>(3), static_cast<StudyActivityEvent>(4), data, 6,
                                    7);
        QCOMPARE(static_cast<qint32>(given.option), 3);
        QCOMPARE(static_cast<qint32>(given.event), 4);
        QCOMPARE(given.data, data);
        QCOMPARE(given.timeTag, 6u);
        QCOMPARE(given.extraValue, quint64(7));
        QVERIFY(given.isValid());
    }

    void appendixDataPodFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint32>("option");
        QTest::addColumn<qint32>("event");
        QTest::addColumn<quint32>("timeTag");
        QTest::addColumn<int>("bodyListSize");
        QTest::addColumn<quint32>("dataActivityId");

        // The inner activityId is text and still read as 8: the data object follows DataPod's
        // rules, which are looser than those for option and event.
        QTest::newRow("all given")
            << R"({"option":3,"event":4,"timeTag":5,"bodyListCCInAppendix":[1,2],"data":{"activityId":"8"}})" << 3
            << 4 << 5u << 2 << 8u;
        QTest::newRow("missing keys") << "{}" << 0 << 0 << 0u << 0 << 0u;
        // Text digits are refused at this level, unlike in the inner data.
        QTest::newRow("option text 3 gives 0") << R"({"option":"3"})" << 0 << 0 << 0u << 0 << 0u;
        QTest::newRow("event and timeTag texts give 0") << R"({"event":"4","timeTag":"5"})" << 0 << 0 << 0u << 0
                                                        << 0u;
        QTest::newRow("non-integral numbers give 0") << R"({"option":3.5,"event":0.5,"timeTag":9.9})" << 0 << 0 << 0u
                                                     << 0 << 0u;
        // Written as a fraction but whole in value, so it is accepted as 3.
        QTest::newRow("whole double counts") << R"({"option":3.0})" << 3 << 0 << 0u << 0 << 0u;
        // 2147483648 is one more than the largest int. timeTag could hold 4294967295, but it is
        // read as an int first and so gives 0.
        QTest::newRow("beyond int range gives 0") << R"({"option":2147483648,"timeTag":4294967295})" << 0 << 0 << 0u
                                                  << 0 << 0u;
        // -1 fits in an int and is then stored unsigned as 2^32 - 1. So this large value can come
        // from -1 but not from the number itself.
        QTest::newRow("negative timeTag wraps") << R"({"timeTag":-1})" << 0 << 0 << 4294967295u << 0 << 0u;
        QTest::newRow("negative option kept") << R"({"option":-7})" << -7 << 0 << 0u << 0 << 0u;
        QTest::newRow("body list not an array") << R"({"bodyListCCInAppendix":{"a":1}})" << 0 << 0 << 0u << 0 << 0u;
        // The data pod is still created, from an empty object, so the appendix stays valid with
        // activityId 0.
        QTest::newRow("data not an object") << R"({"data":[1]})" << 0 << 0 << 0u << 0 << 0u;
    }

    void appendixDataPodFromJson()
    {
        QFETCH(QString, json);
        QFETCH(qint32, option);
        QFETCH(qint32, event);
        QFETCH(quint32, timeTag);
        QFETCH(int, bodyListSize);
        QFETCH(quint32, dataActivityId);

        const QJsonObject obj = objectOf(json);
        for (const AppendixDataPod& pod : {AppendixDataPod(json), AppendixDataPod(obj)}) {
            QCOMPARE(static_cast<qint32>(pod.option), option);
            QCOMPARE(static_cast<qint32>(pod.event), event);
            QCOMPARE(pod.timeTag, timeTag);
            QCOMPARE(pod.bodyListCCInAppendix.size(), bodyListSize);
            QVERIFY(pod.isValid());
            QCOMPARE(pod.data->activityId, dataActivityId);
            QVERIFY(pod.data->push); // the inner pod has its own push pod too
            // JSON never fills this field in these rows; it keeps its starting value.
            QCOMPARE(pod.extraValue, quint64(0));
            // The whole source object is kept, including values that the fields refused.
            QCOMPARE(pod.rawJson, obj);
        }
    }

    void appendixDataPodFromNonJsonText()
    {
        // Unreadable text still gives a valid pod with fallback values, so isValid does not tell
        // whether parsing worked.
        const AppendixDataPod pod(QStringLiteral("option=3"));
        QCOMPARE(static_cast<qint32>(pod.option), 0);
        QCOMPARE(static_cast<qint32>(pod.event), 0);
        QCOMPARE(pod.timeTag, 0u);
        QVERIFY(pod.rawJson.isEmpty());
        QVERIFY(pod.bodyListCCInAppendix.isEmpty());
        QCOMPARE(pod.extraValue, quint64(0));
        QVERIFY(pod.data);
        QCOMPARE(pod.data->activityId, 0u);
        QCOMPARE(pod.data->courseId, 0u);
        QCOMPARE(pod.data->bizId, 0);
        QVERIFY(pod.isValid());
    }

    void appendixDataPodInitKeepsExtraValue()
    {
        // Starts without data, so the validity checked at the end comes from the init call.
        AppendixDataPod pod(StudyActivityOption::Default, StudyActivityEvent::Default, {}, 0, 99);
        const QJsonObject obj = objectOf(R"({"option":1,"extra":"kept in rawJson"})");
        pod.initFromJsonObj(obj);
        // Survives because init does not touch it. The other fields are replaced: event goes from
        // its default 2 to 0, since the object has no such key.
        QCOMPARE(pod.extraValue, quint64(99));
        QCOMPARE(pod.rawJson, obj);
        QCOMPARE(static_cast<qint32>(pod.option), 1);
        QCOMPARE(static_cast<qint32>(pod.event), 0);
        QVERIFY(pod.isValid());
    }

    void appendixDataPodIsSameActivity_data()
    {
        QTest::addColumn<QSharedPointer<AppendixDataPod>>("left");
        QTest::addColumn<QSharedPointer<AppendixDataPod>>("right");
        QTest::addColumn<bool>("same");

        const QString base = R"({"option":1,"event":2,"timeTag":3,"data":{"activityId":1,"type":1,"bizId":2,)"
                             R"("courseId":3,"courseName":"Maths","title":"Quiz","count":4,"startTime":5,)"
                             R"("endTime":6,"push":{"endDay":7}}})";
        // Each call makes a new pod, so equal rows hold different pointers and the contents have
        // to be compared.
        auto pod = [](const QString& json) { return QSharedPointer<AppendixDataPod>::create(json); };
        const auto withoutData = QSharedPointer<AppendixDataPod>::create(StudyActivityOption::Default,
                                                                         StudyActivityEvent::Default);

        QTest::newRow("other null") << pod(base) << QSharedPointer<AppendixDataPod>() << false;
        QTest::newRow("other without data") << pod(base) << withoutData << false;
        // The answer is false whichever side lacks its data.
        QTest::newRow("this without data") << withoutData << pod(base) << false;
        QTest::newRow("same JSON") << pod(base) << pod(base) << true;
        // The right side also has no title, times or push. Only the identifying fields inside data
        // agree, and that is enough.
        QTest::newRow("option, event, timeTag and JSON differ")
            << pod(base) << pod(R"({"option":9,"event":9,"timeTag":9,"note":1,"data":{"activityId":1,"type":1,)"
                                R"("bizId":2,"courseId":3,"courseName":"Maths"}})")
            << true;
        // Here the right side has no option, event or timeTag at all, and each remaining data
        // field has another value.
        QTest::newRow("title, count, times and push differ")
            << pod(base) << pod(R"({"data":{"activityId":1,"type":1,"bizId":2,"courseId":3,"courseName":"Maths",)"
                                R"("title":"Other","count":40,"startTime":50,"endTime":60,"push":{"endDay":70}}})")
            << true;
        QTest::newRow("activityId differs")
            << pod(base) << pod(R"({"data":{"activityId":2,"type":1,"bizId":2,"courseId":3,"courseName":"Maths"}})")
            << false;
        QTest::newRow("type differs")
            << pod(base) << pod(R"({"data":{"activityId":1,"type":2,"bizId":2,"courseId":3,"courseName":"Maths"}})")
            << false;
        // The case rule of DataPod applies through the appendix as well.
        QTest::newRow("courseName differs in case")
            << pod(base) << pod(R"({"data":{"activityId":1,"type":1,"bizId":2,"courseId":3,"courseName":"maths"}})")
            << false;
    }

    void appendixDataPodIsSameActivity()
    {
        QFETCH(QSharedPointer<AppendixDataPod>, left);
        QFETCH(QSharedPointer<AppendixDataPod>, right);
        QFETCH(bool, same);
        QCOMPARE(left->isSameActivity(right), same);
    }

    void appendixDataPodCopiesShareTheData()
    {
        AppendixDataPod original(QStringLiteral(R"({"option":5,"data":{"activityId":1}})"));
        // Set by hand because JSON does not supply it; a copy has to carry it along.
        original.extraValue = 3;
        const AppendixDataPod copy = original;
        // Copies point to one data pod, so changing it through one copy would show in the others.
        QCOMPARE(copy.data, original.data);
        QCOMPARE(copy.rawJson, original.rawJson);
        QCOMPARE(copy.extraValue, quint64(3));
        AppendixDataPod assigned;
        // Assignment over a default pod also replaces its null data pointer and its option of 101.
        assigned = copy;
        QCOMPARE(assigned.data, original.data);
        QCOMPARE(static_cast<qint32>(assigned.option), 5);
    }

    void podsTravelInVariants()
    {
        const auto pod = QSharedPointer<AppendixDataPod>::create(QStringLiteral(R"({"data":{"activityId":4}})"));
        const QVariant variant = QVariant::fromValue(pod);
        // The variant's type id must match the one found by name, so that code looking up the name
        // can recognise the content.
        QCOMPARE(variant.userType(), QMetaType::type("QSharedPointer<AppendixDataPod>"));
        // Returns the same shared pod, not a new one with equal fields.
        QCOMPARE(variant.value<QSharedPointer<AppendixDataPod>>(), pod);

        // This variant holds a DataPod of its own, so the check reads activityId and does not
        // compare pointers.
        const QVariant byValue = QVariant::fromValue(*pod->data);
        QCOMPARE(byValue.userType(), QMetaType::type("DataPod"));
        QCOMPARE(byValue.value<DataPod>().activityId, 4u);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestStudyActivityPods)
#include "test_study_activity_pods.moc"
