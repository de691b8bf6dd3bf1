// The school-settings records and the parser of a settings reply: which of
// the four conversions each key goes through, and what absent, null and
// mistyped values give.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

#include "EngineTestMain.h"
#include "zolcoreengine_export.h"

#include "SchoolSettingRecords.h"
#include "SchoolSettingManager.h"

namespace Org {
// The seat loader is private: the parser runs it on fresh records only.
class SchoolSettingRecordsTestAccess
{
public:
    // Forwards straight to the private loader. SchoolSettingInfo has to name this class as a
    // friend, so its name and its place in namespace Org must match that declaration, or the call
    // stops compiling.
    static void loadSeats(SchoolSettingInfo& info, const QJsonArray& array) { info.loadSeatDetailList(array); }
};
} // namespace Org

using Org::FreeVersionInfo;
using Org::SchoolPriceInfo;
using Org::SchoolSettingInfo;
using Org::SchoolSettingManager;
using Org::SeatDetailResponsePod;

namespace {

// The id that each parse here asks for. The "school absent" row below files its data under "8", so
// this value must stay different from 8.
constexpr quint64 kSchool = 7;

// Turns fixture text into an object. Broken JSON stops the whole run, because a test fed an empty
// object by mistake could still pass on default values. Valid JSON that is not an object, such as
// an array, raises no error and comes back as an empty object.
QJsonObject objectOf(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json.constData());
    return document.object();
}

// A settings reply holding `school` under kSchool.
QSharedPointer<SchoolSettingInfo> parse(const QJsonObject& school)
{
    // JSON keys are text, so the id is written as decimal digits: the parser receives {"7": {...}}
    // and has to find the school by that key.
    return SchoolSettingManager::getShoolSettingInfo(kSchool, QJsonObject{{QString::number(kSchool), school}});
}

// Every number and flag of the record by field name (flags as 0 or 1).
const QMap<QString, std::function<int(const SchoolSettingInfo&)>>& fields()
{
    // Built on the first call and shared by all tests after that. Enums and flags are cast to int
    // so that one function type, and one expected column, serves each field. A new getter needs an
    // entry here and a value in fullReply(), which compares the two sizes.
    static const QMap<QString, std::function<int(const SchoolSettingInfo&)>> table = {
        {"schoolProperty", [](const SchoolSettingInfo& s) { return int(s.getSchoolProperty()); }},
        {"maxSeatNumber", [](const SchoolSettingInfo& s) { return s.getMaxSeatNumber(); }},
        {"authStatus", [](const SchoolSettingInfo& s) { return int(s.getSchoolAuthStatus()); }},
        {"serviceVersion", [](const SchoolSettingInfo& s) { return int(s.getSchoolServiceVersion()); }},
        {"allowQuitCourse", [](const SchoolSettingInfo& s) { return int(s.isAllowQuitCourse()); }},
        {"allowAnyoneJoin", [](const SchoolSettingInfo& s) { return int(s.isAllowAnyoneJoin()); }},
        {"allowAddFriend", [](const SchoolSettingInfo& s) { return int(s.isAllowAddFriend()); }},
        {"allowTeacherAddClass", [](const SchoolSettingInfo& s) { return int(s.isAllowTeacherAddClass()); }},
        {"allowClientAddClass", [](const SchoolSettingInfo& s) { return int(s.isAllowClientAddClass()); }},
        {"allowAddAssistant", [](const SchoolSettingInfo& s) { return int(s.isAllowAddAssistant()); }},
        {"allowRecordClass", [](const SchoolSettingInfo& s) { return int(s.isAllowRecordClass()); }},
        {"allowRecordTeacherCamera", [](const SchoolSettingInfo& s) { return int(s.isAllowRecrdTeacherCamera()); }},
        {"allowLiveAndPlayback", [](const SchoolSettingInfo& s) { return int(s.isAllowLiveAndPlayback()); }},
        {"support1v0", [](const SchoolSettingInfo& s) { return int(s.isSupport1v0()); }},
        {"normalInstitution", [](const SchoolSettingInfo& s) { return int(s.isNormalInstitution()); }},
        {"allowWebLiveReplay", [](const SchoolSettingInfo& s) { return int(s.isAllowWebLiveReplay()); }},
        {"omoStationBroadcastSchool", [](const SchoolSettingInfo& s) { return s.getOMOStationBroadcastSchool(); }},
        {"omoStationBroadcastDefault", [](const SchoolSettingInfo& s) { return s.getOMOStationBroadcastDefault(); }},
        {"aiAssistant", [](const SchoolSettingInfo& s) { return s.getAiAssistant(); }},
        {"aiTeachingAnalysis", [](const SchoolSettingInfo& s) { return s.getAiTeachingAnalysis(); }},
        {"adminAiAssistant", [](const SchoolSettingInfo& s) { return s.getAdminAiAssistant(); }},
        {"realtimeSubtitleTranslation", [](const SchoolSettingInfo& s) { return s.getRealtimeSubtitleTranslation(); }},
        {"adminRealtimeSubtitleTranslation",
         [](const SchoolSettingInfo& s) { return s.getAdminRealtimeSubtitleTranslation(); }},
        {"courseStudentNum", [](const SchoolSettingInfo& s) { return s.getCourseStudentNum(); }},
        {"courseAuditNum", [](const SchoolSettingInfo& s) { return s.getCourseAuditNum(); }},
        {"classTimeTopLimit", [](const SchoolSettingInfo& s) { return s.getClassTimeTopLimit(); }},
        {"classNumTopLimit", [](const SchoolSettingInfo& s) { return s.getClassNumTopLimit(); }},
        {"allowOvertimeEntry", [](const SchoolSettingInfo& s) { return int(s.isAllowOvertimeEntry()); }},
        {"classAssistantNum", [](const SchoolSettingInfo& s) { return s.getClassAssistantNum(); }},
        {"serviceState", [](const SchoolSettingInfo& s) { return int(s.getSchoolServiceState()); }},
        {"isDc", [](const SchoolSettingInfo& s) { return s.getIsDc(); }},
        {"isHd", [](const SchoolSettingInfo& s) { return s.getIsHd(); }},
        {"freeVersionWisdomClassTimeLen", [](const SchoolSettingInfo& s) { return s.getFreeVersionWisdomClassTimeLen(); }},
        {"freeVersionWisdomSeatNum", [](const SchoolSettingInfo& s) { return s.getFreeVersionWisdomSeatNum(); }},
        {"freeVersionOnlineClassTimeLen", [](const SchoolSettingInfo& s) { return s.getFreeVersionOnlineClassTimeLen(); }},
        {"freeVersionOnlineSeatNum", [](const SchoolSettingInfo& s) { return s.getFreeVersionOnlineSeatNum(); }},
        {"clientHideStudentCount", [](const SchoolSettingInfo& s) { return int(s.clientHideStudentCount()); }},
        {"lexaroShop", [](const SchoolSettingInfo& s) { return int(s.isLexaroShop()); }},
        {"freeClassroomTimeLength", [](const SchoolSettingInfo& s) { return s.getFreeClassroomTimeLength(); }},
        {"seatCount", [](const SchoolSettingInfo& s) { return s.getSeatDetailList().size(); }},
        {"subjectCount", [](const SchoolSettingInfo& s) { return s.getSubjectInfos().size(); }},
        {"freeTier", [](const SchoolSettingInfo& s) { return int(s.isFreeTier()); }},
        {"proTier", [](const SchoolSettingInfo& s) { return int(s.isProTier()); }},
        {"enterpriseTrialTier", [](const SchoolSettingInfo& s) { return int(s.isEnterpriseTrialTier()); }},
        {"orvelTier", [](const SchoolSettingInfo& s) { return int(s.isOrvelTier()); }},
    };
    return table;
}

// Gives a full price list from its first entries. For example, prices({1.0, 2.5}) is 1.0, 2.5 and
// then thirteen times 0.0, and prices({}) is fifteen zeros.
QVector<double> prices(std::initializer_list<double> head)
{
    // The parentheses matter: they copy the list, while resize() then adds zeros up to 15 entries.
    // The 15 must equal SchoolPriceInfo::classSizeCount, which priceAmounts() checks.
    QVector<double> list(head);
    list.resize(15);
    return list;
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared. A slot ending in _data is
// not a test itself: it supplies the rows for the slot with the same name in front of the suffix.
class TestSchoolSettingRecords : public QObject
{
    Q_OBJECT

private slots:
    void fullReply();
    void keyVariants_data();
    void keyVariants();
    void emptyObject_data();
    void emptyObject();
    void priceLists_data();
    void priceLists();
    void priceAmounts();
    void freeVersionLimits();
    void seatList();
};

// Gives nearly every key a value that differs from what an absent key yields, so a key that is no
// longer read shows up as a wrong field.
void TestSchoolSettingRecords::fullReply()
{
    // Several keys are spelled differently from the fields they fill: maxSeatNum, clientAddClass,
    // assistant, recordClass, liveAndPlayback and realTimeSubtitleTranslation with a capital T.
    // "type" is text on purpose, because the number 1 would not set the flag.
    const QJsonObject school = objectOf(R"({
        "schoolProperty": 3, "maxSeatNum": 50, "authStatus": 2, "serviceVersion": 4,
        "allowQuitCourse": true, "allowAnyoneJoin": true, "allowAddFriend": true, "allowTeacherAddClass": true,
        "clientAddClass": true, "assistant": true, "recordClass": true, "recordTeacherCamera": true,
        "liveAndPlayback": true, "support1v0": true, "type": "1", "webLiveReplay": 1,
        "omoStationBroadcastSchool": 4, "omoStationBroadcastDefault": 5, "aiAssistant": 2,
        "aiTeachingAnalysis": 3, "adminAiAssistant": 4, "realTimeSubtitleTranslation": 5,
        "adminRealTimeSubtitleTranslation": 6, "courseStudentNum": 30, "courseAuditNum": 10,
        "classTimeTopLimit": 60, "classNumTopLimit": 8, "allowOvertimeEntry": 1, "classAssistantNum": 3,
        "serviceState": 1, "isDc": 1, "isHd": 1, "clientHideStudentCount": false, "lexaroShop": true,
        "seatDetailList": [{"seatNum": 6, "isDc": 1, "isHd": 0, "name": "Small"}],
        "schoolPrice": {"1v1": 100}})");
    const QSharedPointer<SchoolSettingInfo> info = parse(school);
    QVERIFY(info);

    // Some fields have no key of their own in the reply. The four freeVersion values repeat
    // classTimeTopLimit (60) and maxSeatNum (50), and the tier flags follow serviceVersion, where
    // 4 sets enterpriseTrialTier and leaves the other three at 0.
    const QMap<QString, int> expected = {
        {"schoolProperty", 3}, {"maxSeatNumber", 50}, {"authStatus", 2}, {"serviceVersion", 4},
        {"allowQuitCourse", 1}, {"allowAnyoneJoin", 1}, {"allowAddFriend", 1}, {"allowTeacherAddClass", 1},
        {"allowClientAddClass", 1}, {"allowAddAssistant", 1}, {"allowRecordClass", 1},
        {"allowRecordTeacherCamera", 1}, {"allowLiveAndPlayback", 1}, {"support1v0", 1},
        {"normalInstitution", 1}, {"allowWebLiveReplay", 1}, {"omoStationBroadcastSchool", 4},
        {"omoStationBroadcastDefault", 5}, {"aiAssistant", 2}, {"aiTeachingAnalysis", 3},
        {"adminAiAssistant", 4}, {"realtimeSubtitleTranslation", 5}, {"adminRealtimeSubtitleTranslation", 6},
        {"courseStudentNum", 30}, {"courseAuditNum", 10}, {"classTimeTopLimit", 60}, {"classNumTopLimit", 8},
        {"allowOvertimeEntry", 1}, {"classAssistantNum", 3}, {"serviceState", 1}, {"isDc", 1}, {"isHd", 1},
        {"freeVersionWisdomClassTimeLen", 60}, {"freeVersionWisdomSeatNum", 50},
        {"freeVersionOnlineClassTimeLen", 60}, {"freeVersionOnlineSeatNum", 50}, {"clientHideStudentCount", 0},
        {"lexaroShop", 1}, {"freeClassroomTimeLength", 0}, {"seatCount", 1}, {"subjectCount", 0},
        {"freeTier", 0}, {"proTier", 0}, {"enterpriseTrialTier", 1}, {"orvelTier", 0},
    };
    // Equal sizes, together with the lookup of each expected name below, prove that both maps hold
    // the same names, so a getter added to one of them alone fails here.
    QCOMPARE(expected.size(), fields().size());
    // QVERIFY2 with the key as its message is used because a plain comparison in a loop would not
    // say which field was wrong. A name missing from fields() would yield an empty std::function,
    // and calling that throws.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QVERIFY2(fields().value(it.key())(*info) == it.value(), qPrintable(it.key()));
    QCOMPARE(info->getSchoolId(), kSchool);
    // The record keeps the school's own object, not the outer one keyed by id.
    QCOMPARE(info->getRawResponse(), school);
    // The text form leaves out isHd, so that value has to be checked on the member itself, as
    // seatList() does.
    QCOMPARE(info->getSeatDetailList().at(0).toString(), QStringLiteral("seatNum:6,isDc:1,name:Small"));
}

// Each row parses a school with one key and looks at one field. The field column is a name from
// fields(), not the JSON key, and flags are expected as 0 or 1.
void TestSchoolSettingRecords::keyVariants_data()
{
    QTest::addColumn<QByteArray>("school");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected");

    // "type" counts only as the decimal text 1.
    QTest::newRow("type text 1") << QByteArray(R"({"type":"1"})") << "normalInstitution" << 1;
    // The value is equal but the type is not: a JSON number does not pass for the text "1".
    QTest::newRow("type number 1") << QByteArray(R"({"type":1})") << "normalInstitution" << 0;
    // The unrelated aiAssistant key keeps the object from being empty, so this row is about a
    // missing "type" and not about an empty school.
    QTest::newRow("type absent") << QByteArray(R"({"aiAssistant":1})") << "normalInstitution" << 0;
    QTest::newRow("type text 2") << QByteArray(R"({"type":"2"})") << "normalInstitution" << 0;
    // Absent edition: the free tier; a present null: edition 0.
    QTest::newRow("serviceVersion absent") << QByteArray(R"({"type":"1"})") << "freeTier" << 1;
    // A null is not treated as a missing key here. Missing gives edition 1, which is the free
    // tier, while null is converted and gives 0.
    QTest::newRow("serviceVersion null") << QByteArray(R"({"serviceVersion":null})") << "serviceVersion" << 0;
    // Edition 0 is not the free tier, so a null must not turn into the default edition 1.
    QTest::newRow("serviceVersion null no tier") << QByteArray(R"({"serviceVersion":null})") << "freeTier" << 0;
    QTest::newRow("serviceVersion 2") << QByteArray(R"({"serviceVersion":2})") << "proTier" << 1;
    QTest::newRow("serviceVersion 28") << QByteArray(R"({"serviceVersion":28})") << "orvelTier" << 1;
    QTest::newRow("serviceVersion text") << QByteArray(R"({"serviceVersion":"4"})") << "serviceVersion" << 4;
    // The same split between absent and null: a missing key leaves 6 assistants, a null gives 0.
    QTest::newRow("assistants absent") << QByteArray(R"({"type":"1"})") << "classAssistantNum" << 6;
    QTest::newRow("assistants null") << QByteArray(R"({"classAssistantNum":null})") << "classAssistantNum" << 0;
    QTest::newRow("assistants text") << QByteArray(R"({"classAssistantNum":"9"})") << "classAssistantNum" << 9;
    // One key, two conversions.
    QTest::newRow("class time 45.5") << QByteArray(R"({"classTimeTopLimit":45.5})") << "classTimeTopLimit" << 46;
    // The limit field above gives 46, which is how QVariant rounds 45.5 to an int. This field
    // gives 0, as QJsonValue::toInt() does for a number that is not whole. Sharing one conversion
    // between the two would change one of these results.
    QTest::newRow("class time 45.5 wisdom")
        << QByteArray(R"({"classTimeTopLimit":45.5})") << "freeVersionWisdomClassTimeLen" << 0;
    QTest::newRow("class time 45.5 online")
        << QByteArray(R"({"classTimeTopLimit":45.5})") << "freeVersionOnlineClassTimeLen" << 0;
    QTest::newRow("class time text") << QByteArray(R"({"classTimeTopLimit":"60"})") << "classTimeTopLimit" << 60;
    // Text shows the difference too: "60" is read as 60 for the limit itself, yet counts as 0 for
    // the free-version length.
    QTest::newRow("class time text online")
        << QByteArray(R"({"classTimeTopLimit":"60"})") << "freeVersionOnlineClassTimeLen" << 0;
    QTest::newRow("seats text") << QByteArray(R"({"maxSeatNum":"12"})") << "maxSeatNumber" << 12;
    // maxSeatNum is split in the same way: the text "12" gives maxSeatNumber 12 but a free-version
    // seat number of 0. The next row has a real number, which reaches both.
    QTest::newRow("seats text wisdom") << QByteArray(R"({"maxSeatNum":"12"})") << "freeVersionWisdomSeatNum" << 0;
    QTest::newRow("seats 12 online") << QByteArray(R"({"maxSeatNum":12})") << "freeVersionOnlineSeatNum" << 12;
    // The flag means "not zero" rather than "equal to 1", so 2 sets it, and so does -1 for
    // allowOvertimeEntry below. The text "0" is read as a number first and leaves the flag off.
    QTest::newRow("replay 2") << QByteArray(R"({"webLiveReplay":2})") << "allowWebLiveReplay" << 1;
    QTest::newRow("replay text 0") << QByteArray(R"({"webLiveReplay":"0"})") << "allowWebLiveReplay" << 0;
    QTest::newRow("replay true") << QByteArray(R"({"webLiveReplay":true})") << "allowWebLiveReplay" << 1;
    QTest::newRow("overtime -1") << QByteArray(R"({"allowOvertimeEntry":-1})") << "allowOvertimeEntry" << 1;
    QTest::newRow("overtime 0") << QByteArray(R"({"allowOvertimeEntry":0})") << "allowOvertimeEntry" << 0;
    // Truth through the variant.
    QTest::newRow("truth text true") << QByteArray(R"({"allowQuitCourse":"true"})") << "allowQuitCourse" << 1;
    // QVariant takes the texts "false" and "0" as false, so a text that is not empty does not by
    // itself set the flag.
    QTest::newRow("truth text false") << QByteArray(R"({"allowQuitCourse":"false"})") << "allowQuitCourse" << 0;
    QTest::newRow("truth text 0") << QByteArray(R"({"allowQuitCourse":"0"})") << "allowQuitCourse" << 0;
    QTest::newRow("truth number 2") << QByteArray(R"({"allowQuitCourse":2})") << "allowQuitCourse" << 1;
    QTest::newRow("truth null") << QByteArray(R"({"allowQuitCourse":null})") << "allowQuitCourse" << 0;
    // An object has no conversion to bool in QVariant, and a failed conversion gives false.
    QTest::newRow("truth object") << QByteArray(R"({"allowQuitCourse":{}})") << "allowQuitCourse" << 0;
    // The reply's key has no "allow" prefix, unlike the field. The same holds for "assistant" in
    // the next row, which also shows that the number 1 is taken as true.
    QTest::newRow("client add class key") << QByteArray(R"({"clientAddClass":true})") << "allowClientAddClass" << 1;
    QTest::newRow("assistant key") << QByteArray(R"({"assistant":1})") << "allowAddAssistant" << 1;
    // A fresh record has this flag set, as emptyObject() checks, so the 0 here proves that parsing
    // a reply without the key clears it.
    QTest::newRow("hide count absent") << QByteArray(R"({"type":"1"})") << "clientHideStudentCount" << 0;
    QTest::newRow("hide count true") << QByteArray(R"({"clientHideStudentCount":true})") << "clientHideStudentCount"
                                     << 1;
    // Integers: absent, null, object and array give 0; text is read.
    QTest::newRow("ai absent") << QByteArray(R"({"type":"1"})") << "aiAssistant" << 0;
    QTest::newRow("ai null") << QByteArray(R"({"aiAssistant":null})") << "aiAssistant" << 0;
    QTest::newRow("ai array") << QByteArray(R"({"aiAssistant":[3]})") << "aiAssistant" << 0;
    QTest::newRow("ai object") << QByteArray(R"({"aiAssistant":{"a":3}})") << "aiAssistant" << 0;
    QTest::newRow("ai text") << QByteArray(R"({"aiAssistant":"7"})") << "aiAssistant" << 7;
    // Text that is not a number gives 0, the same value as an absent key, so the field cannot tell
    // the two apart.
    QTest::newRow("ai bad text") << QByteArray(R"({"aiAssistant":"seven"})") << "aiAssistant" << 0;
    QTest::newRow("subtitle key") << QByteArray(R"({"realTimeSubtitleTranslation":2})")
                                  << "realtimeSubtitleTranslation" << 2;
    QTest::newRow("state absent") << QByteArray(R"({"type":"1"})") << "serviceState" << 0;
    // An object under the list's key is not taken as a list with one seat: the record ends up with
    // no seats.
    QTest::newRow("seats not array") << QByteArray(R"({"seatDetailList":{"seatNum":1}})") << "seatCount" << 0;
    // The list stays empty even though the reply holds one subject, so a caller cannot rely on the
    // parser to fill it.
    QTest::newRow("subjects never read") << QByteArray(R"({"subjectInfos":[{"id":1}]})") << "subjectCount" << 0;
}

void TestSchoolSettingRecords::keyVariants()
{
    QFETCH(QByteArray, school);
    QFETCH(QString, field);
    QFETCH(int, expected);
    // Guards the lookup below: for a misspelled field name, value() would hand back an empty
    // function, and calling it throws instead of failing the row with a clear message.
    QVERIFY(fields().contains(field));
    // The shared pointer from parse() is a temporary that lives until the whole expression ends,
    // so the record is still there while the getter runs.
    QCOMPARE(fields().value(field)(*parse(objectOf(school))), expected);
}

// Three ways to have no settings for the school, which must all end in the same record.
void TestSchoolSettingRecords::emptyObject_data()
{
    QTest::addColumn<QJsonObject>("data");
    // The 5 belongs to school 8. The test expects aiAssistant to be 0, so it would notice values
    // taken from the wrong school.
    QTest::newRow("school absent") << QJsonObject{{"8", QJsonObject{{"aiAssistant", 5}}}};
    // A plain number where the school's object should be counts as no settings, not as a failure:
    // the test still expects a record.
    QTest::newRow("school not an object") << QJsonObject{{QString::number(kSchool), 5}};
    QTest::newRow("school empty") << QJsonObject{{QString::number(kSchool), QJsonObject()}};
}

void TestSchoolSettingRecords::emptyObject()
{
    QFETCH(QJsonObject, data);
    const QSharedPointer<SchoolSettingInfo> info = SchoolSettingManager::getShoolSettingInfo(kSchool, data);
    QVERIFY(info);
    // Goes through the whole table rather than a chosen list, so a field added to fields() is
    // checked here too and needs a branch below if its value for an absent key is not 0.
    for (auto it = fields().constBegin(); it != fields().constEnd(); ++it) {
        int expected = 0;
        // A missing serviceVersion becomes edition 1, and that edition sets freeTier, so the two
        // exceptions belong together and change together.
        if (it.key() == "serviceVersion" || it.key() == "freeTier")
            expected = 1;
        else if (it.key() == "classAssistantNum")
            expected = 6;
        QVERIFY2(it.value()(*info) == expected, qPrintable(it.key()));
    }
    QVERIFY(info->getRawResponse().isEmpty());
    // The id comes from the request, not from the data, so it is set even when the reply says
    // nothing about the school.
    QCOMPARE(info->getSchoolId(), kSchool);

    // Never asked for: the table's defaults, which an empty object overwrites.
    const SchoolSettingInfo fresh{};
    // Compare with the loop above: a record that was not parsed has aiAssistant 1, service state 2
    // and both flags below set, whereas parsing an empty school turns all four into 0.
    QCOMPARE(fresh.getAiAssistant(), 1);
    QCOMPARE(int(fresh.getSchoolServiceState()), 2);
    QVERIFY(fresh.isNormalInstitution());
    QVERIFY(fresh.clientHideStudentCount());
    // This default is 6 both before and after parsing an empty school, unlike the values above.
    QCOMPARE(fresh.getClassAssistantNum(), 6);
}

// List entries arrive as whole hundredths separated by commas, so "100,250" becomes 1.0 and 2.5.
// The expected lists have 15 entries, whatever the number of parts.
void TestSchoolSettingRecords::priceLists_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QVector<double>>("expected");
    QTest::newRow("two parts") << QJsonValue("100,250") << prices({1.0, 2.5});
    // An empty part keeps its place as 0.0. Dropping it would move 2.5 from the third class size
    // to the second.
    QTest::newRow("empty part") << QJsonValue("100,,250") << prices({1.0, 0.0, 2.5});
    QStringList seventeen;
    QVector<double> fifteen;
    // Writes "100,200,...,1700" and expects 1 to 15: parts 16 and 17 are cut off and do not
    // lengthen the list.
    for (int i = 1; i <= 17; ++i) {
        seventeen << QString::number(i * 100);
        if (i <= 15)
            fifteen << i;
    }
    QTest::newRow("seventeen parts") << QJsonValue(seventeen.join(',')) << fifteen;
    // Undefined is a marker for the test below, which then leaves the keys out of the object.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << prices({});
    // A part has to be a number as a whole: "7y" gives 0.0, not 0.07, and a bad part does not
    // spoil the 1.5 beside it.
    QTest::newRow("not decimal") << QJsonValue("x1,150,7y") << prices({0.0, 1.5, 0.0});
    // A bare number is not read as a list with one part, so the first entry is 0.0 and not 1.0.
    QTest::newRow("number") << QJsonValue(100) << prices({});
}

void TestSchoolSettingRecords::priceLists()
{
    QFETCH(QJsonValue, value);
    QFETCH(QVector<double>, expected);
    QJsonObject price;
    if (!value.isUndefined()) {
        // Puts the same value under all seven list keys, so each row checks seven lists at once. A
        // further charge list needs its key here and its member in the loop below.
        for (const char* key : {"hd_charge", "fhd_charge", "dc_charge", "assistant_charge", "hd_assistant_charge",
                                "fhd_assistant_charge", "dc_assistant_charge"})
            price.insert(QLatin1String(key), value);
    }
    SchoolPriceInfo info;
    info.initData(price);
    for (const QVector<double>* list : {&info.hdCharge, &info.fhdCharge, &info.dcCharge, &info.assistantCharge,
                                        &info.hdAssistantCharge, &info.fhdAssistantCharge, &info.dcAssistantCharge})
        QCOMPARE(*list, expected);
    // Class prices come from the separate "1v..." keys, none of which is set here, so this list
    // holds its fifteen zeros.
    QCOMPARE(info.classPrices, prices({}));
}

void TestSchoolSettingRecords::priceAmounts()
{
    SchoolPriceInfo info;
    QCOMPARE(info.classSizeCount, 15);
    // Mixes numbers and numeric texts, and adds "1v16", one class size beyond the last that the
    // list has room for.
    info.initData(objectOf(R"({"1v3": 1999, "1v15": 5, "1v16": 7, "class_record": 150, "voice_callback": "250",
        "auto_price": 300, "auto_price_lower": "20", "custom_charge": "c", "uid": 1234567, "price_type": 2})"));
    // The key "1vN" fills index N - 1 in hundredths: "1v3" with 1999 puts 19.99 at index 2, and
    // "1v15" with 5 puts 0.05 at index 14. "1v16" leaves no trace, because the expected list still
    // has 15 entries.
    QVector<double> classPrices = prices({0, 0, 19.99});
    classPrices[14] = 0.05;
    QCOMPARE(info.classPrices, classPrices);
    QCOMPARE(info.classRecord, 1.5);
    QCOMPARE(info.voiceCallback, 2.5);
    // No live start price is in the fixture, so this is the value for an absent amount.
    QCOMPARE(info.liveStart, 0.0);
    // The two auto prices are kept as they come, not divided by 100: 300 stays 300, while the
    // class_record value of 150 above became 1.5.
    QCOMPARE(info.autoPrice, 300);
    QCOMPARE(info.autoPriceLower, 20);
    QCOMPARE(info.customCharge, QStringLiteral("c"));
    QCOMPARE(info.uid, quint64(1234567));
    QCOMPARE(info.priceType, 2);
}

// A mode yields an entry if its object holds something. The empty wisdomMode is left out, so the
// online entry comes first in the list, and its mode number, not its position, tells which one it
// is.
void TestSchoolSettingRecords::freeVersionLimits()
{
    const QJsonObject limits =
        objectOf(R"({"wisdomMode": {}, "onlineMode": {"onStageCount": 6, "classroomTimeLength": "40"}})");
    FreeVersionInfo info;
    info.initData(limits);
    QCOMPARE(info.getFreeVersionDatas().size(), 1);
    QCOMPARE(info.getFreeVersionDatas().at(0).mode, 1);
    QCOMPARE(info.getFreeVersionDatas().at(0).onStageCount, 6);
    // The length is given as the text "40" and is still read as a number.
    QCOMPARE(info.getFreeVersionDatas().at(0).classroomTimeLength, 40);
    // Appends again; nothing for an empty object.
    info.initData(limits);
    // The counts add up as 1 from the first call, 1 from the repeat and 0 from the empty object.
    // initData() does not clear the list, so a caller that wants a clean one needs a new
    // FreeVersionInfo.
    info.initData(QJsonObject());
    QCOMPARE(info.getFreeVersionDatas().size(), 2);

    FreeVersionInfo both;
    both.initData(objectOf(R"({"wisdomMode": {"onStageCount": 2}, "onlineMode": {"onStageCount": 3}})"));
    QCOMPARE(both.getFreeVersionDatas().size(), 2);
    // With both modes present, wisdom (mode 0) precedes online (mode 1).
    QCOMPARE(both.getFreeVersionDatas().at(0).mode, 0);
    QCOMPARE(both.getFreeVersionDatas().at(0).onStageCount, 2);
    QCOMPARE(both.getFreeVersionDatas().at(1).mode, 1);
}

// The middle element, 5, is not an object, and the last one has its types swapped: the seat number
// is text and the name is a number.
void TestSchoolSettingRecords::seatList()
{
    const QSharedPointer<SchoolSettingInfo> info = parse(objectOf(R"({"seatDetailList": [
        {"seatNum": 2, "isDc": 1, "isHd": 0, "name": "Standard"},
        5,
        {"seatNum": "16", "isDc": 0, "isHd": 1, "name": 9}]})"));
    const QVector<SeatDetailResponsePod> seats = info->getSeatDetailList();
    QCOMPARE(seats.size(), 3);
    QCOMPARE(seats.at(0).toString(), QStringLiteral("seatNum:2,isDc:1,name:Standard"));
    // An element that is not an object becomes a seat of zeros instead of being skipped, so the
    // list has as many entries as the array and the positions still match.
    QCOMPARE(seats.at(1).toString(), QStringLiteral("seatNum:0,isDc:0,name:"));
    QCOMPARE(seats.at(1).isHd, 0);
    QCOMPARE(seats.at(2).seatNum, 16);
    QCOMPARE(seats.at(2).isHd, 1);
    QCOMPARE(seats.at(2).name, QStringLiteral("9"));

    // Works on a copy so that two things show: loading an empty array drops the three seats
    // already there, and the record it was copied from still has its own three.
    SchoolSettingInfo copy = *info;
    Org::SchoolSettingRecordsTestAccess::loadSeats(copy, QJsonArray());
    QVERIFY(copy.getSeatDetailList().isEmpty());
    QCOMPARE(info->getSeatDetailList().size(), 3);

    // A pod travels in queued signals, by value and by shared pointer.
    QVERIFY(QMetaType::type("Org::SeatDetailResponsePod") != QMetaType::UnknownType);
    // type() looks a name up among the registered types and gives UnknownType if it is not there.
    // The name must be spelled in full, with the namespace, just as it was registered.
    QVERIFY(QMetaType::type("QSharedPointer<Org::SeatDetailResponsePod>") != QMetaType::UnknownType);
}

// The test class is declared in this .cpp, so the .moc file has to be included after it, or its
// meta-object code would be missing at link time.
ZOL_ENGINE_TEST_GUILESS_MAIN(TestSchoolSettingRecords)
#include "tst_school_setting_records.moc"
