// The welcome texts of the groups kept by the client signal hub in the
// settings, and the two profile tracking events.

#include <QCoreApplication>
#include <QSettings>
#include <QtTest>

#include "EngineTestMain.h"
#include "ZolSettings.h"
#include "ZolTrack.h"
#include "imsignalobject.h"

namespace {

// Saves welcome texts through ImSignalObject or writes JSON straight into ZolSettings, then
// compares the stored text and what the hub answers for given ids; the two tracking calls are
// checked through the events ZolTrack has recorded. Settings, hub and tracker are shared by the
// whole process, so init() resets them before each test. A hub reads the stored list once, so a
// test that wants it read again calls release() and lets the next instance() build a new hub.
const QString kKey = QStringLiteral("UserGuidanceInfo");

QString storedText()
{
    return ZolSettings::instance(QString())->getSetting(kKey).toString();
}

// Writes past the hub, so a hub that has already read its list does not notice. QVERIFY returns
// from this helper only: a failed write marks the test as failed, but the caller runs on.
void store(const QString& text)
{
    QVERIFY(ZolSettings::instance(QString())->setSetting(kKey, text, true));
}

// What the hub answers for id; "-" when it has no record (the caller's text
// then stays as it was).
QString lookUp(quint64 id)
{
    // The marker separates a miss from a record with an empty text. A miss that still altered the
    // argument gives "changed on a miss", which no expected answer equals.
    QString welcomes = QStringLiteral("untouched");
    if (!ImSignalObject::instance()->loadUserGuidanceClusterInfo(id, welcomes))
        return welcomes == QLatin1String("untouched") ? QStringLiteral("-") : QStringLiteral("changed on a miss");
    return welcomes;
}

} // namespace

class TestUserGuidance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void savedListIsIndentedInIdOrder();
    void sameIdTwiceKeepsOneRecord();
    void recordsSurviveANewHub();
    void storedValues_data();
    void storedValues();
    void saveBeforeFirstLoadKeepsStoredRecords();
    void tracking_data();
    void tracking();
};

void TestUserGuidance::init()
{
    // A hub left by the previous test would go on answering from the list it has already read, so
    // clearing the stored value alone would not be enough.
    ImSignalObject::release();
    QVERIFY(ZolSettings::instance(QString())->setSetting(kKey, QVariant(), true));
    // tracking() expects exactly one recorded event, so those of earlier rows have to go.
    ZolTrack::instance()->clearRecordedEvents();
}

void TestUserGuidance::cleanupTestCase()
{
    ImSignalObject::release();
}

void TestUserGuidance::savedListIsIndentedInIdOrder()
{
    ImSignalObject* hub = ImSignalObject::instance();
    // 7 is saved before 3, so the expected order 3, 7 cannot come from the order of the calls.
    hub->saveUserGuidanceClusterInfo(7, QStringLiteral("seven"));
    hub->saveUserGuidanceClusterInfo(3, QStringLiteral("三 \"quoted\""));

    // The exact text counts: four spaces per level, a newline at the end, ids as quoted strings.
    // The Chinese character stays as it is, while the quotes inside the text are escaped.
    const QString expected = QStringLiteral("[\n"
                                            "    {\n"
                                            "        \"clusterId\": \"3\",\n"
                                            "        \"welcomes\": \"三 \\\"quoted\\\"\"\n"
                                            "    },\n"
                                            "    {\n"
                                            "        \"clusterId\": \"7\",\n"
                                            "        \"welcomes\": \"seven\"\n"
                                            "    }\n"
                                            "]\n");
    QCOMPARE(storedText(), expected);
    // toString() would also turn a byte array into this text, so the type of the stored value is
    // checked by itself.
    QCOMPARE(ZolSettings::instance(QString())->getSetting(kKey).userType(), int(QMetaType::QString));
}

void TestUserGuidance::sameIdTwiceKeepsOneRecord()
{
    ImSignalObject* hub = ImSignalObject::instance();
    // The largest quint64, 2^64 - 1. A JSON number held as a double is exact only up to 2^53, so
    // this id survives only because it is stored as text.
    hub->saveUserGuidanceClusterInfo(18446744073709551615ull, QStringLiteral("first"));
    hub->saveUserGuidanceClusterInfo(18446744073709551615ull, QStringLiteral("second"));

    QCOMPARE(lookUp(18446744073709551615ull), QStringLiteral("second"));
    const QJsonArray stored = QJsonDocument::fromJson(storedText().toUtf8()).array();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("clusterId")).toString(),
             QStringLiteral("18446744073709551615"));
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("welcomes")).toString(), QStringLiteral("second"));
}

void TestUserGuidance::recordsSurviveANewHub()
{
    ImSignalObject::instance()->saveUserGuidanceClusterInfo(12, QStringLiteral("twelve"));
    // An empty text is still a record: after the reload lookUp(4) must give an empty string and
    // not "-".
    ImSignalObject::instance()->saveUserGuidanceClusterInfo(4, QString());
    ImSignalObject::release();

    QCOMPARE(lookUp(12), QStringLiteral("twelve"));
    QCOMPARE(lookUp(4), QString());
    QCOMPARE(lookUp(5), QStringLiteral("-"));

    // In the file itself, not only in the store's memory.
    QSettings file(ZolSettings::instance(QString())->fileName(), QSettings::IniFormat);
    const QJsonArray stored = QJsonDocument::fromJson(file.value(kKey).toString().toUtf8()).array();
    QCOMPARE(stored.size(), 2);
    // Ids are ordered as numbers, so 4 precedes 12; ordered as text, "12" would come first.
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("clusterId")).toString(), QStringLiteral("4"));
    QCOMPARE(stored.at(1).toObject().value(QStringLiteral("welcomes")).toString(), QStringLiteral("twelve"));
}

// A stored value as an earlier run or another program left it, and what a new
// hub answers for some ids ("-": no record).
void TestUserGuidance::storedValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("answers"); // "id=answer"

    // A null text makes storedValues() skip the write, so the hub meets the cleared setting left
    // by init().
    QTest::newRow("nothing stored") << QString() << QStringList{"0=-", "1=-"};
    QTest::newRow("two records")
        << QStringLiteral(R"([{"clusterId":"1","welcomes":"a"},{"clusterId":"2","welcomes":"b"}])")
        << QStringList{"1=a", "2=b", "3=-", "0=-"};
    // The id is a JSON number instead of a string. The record is kept, but it is found under 0 and
    // not under 5.
    QTest::newRow("numeric id goes under 0") << QStringLiteral(R"([{"clusterId":5,"welcomes":"n"}])")
                                             << QStringList{"0=n", "5=-"};
    // 0x10 would be 16 if a hexadecimal prefix were accepted; the row expects nothing there.
    QTest::newRow("id not decimal goes under 0") << QStringLiteral(R"([{"clusterId":"0x10","welcomes":"h"}])")
                                                 << QStringList{"0=h", "16=-"};
    // Guards against wrapping: -1 converted to quint64 would be 18446744073709551615.
    QTest::newRow("negative id goes under 0") << QStringLiteral(R"([{"clusterId":"-1","welcomes":"m"}])")
                                              << QStringList{"0=m", "18446744073709551615=-"};
    // The bare 7 still yields a record, with id 0 and an empty text. "0=" therefore expects an
    // empty answer, unlike "0=-", which expects no record.
    QTest::newRow("element not an object") << QStringLiteral(R"([7,{"clusterId":"3","welcomes":"c"}])")
                                           << QStringList{"0=", "3=c"};
    QTest::newRow("later element replaces")
        << QStringLiteral(R"([{"clusterId":"8","welcomes":"old"},{"clusterId":"8","welcomes":"new"}])")
        << QStringList{"8=new"};
    QTest::newRow("top level not an array") << QStringLiteral(R"({"clusterId":"1","welcomes":"a"})")
                                            << QStringList{"1=-", "0=-"};
    // The closing bracket of the array is missing. The first object is complete, yet nothing of
    // the text is used.
    QTest::newRow("invalid JSON") << QStringLiteral(R"([{"clusterId":"1","welcomes":"a"})")
                                  << QStringList{"1=-", "0=-"};
}

void TestUserGuidance::storedValues()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, answers);
    if (!stored.isEmpty())
        store(stored);

    for (const QString& answer : answers) {
        // The part before the first '=' is the id and all the rest is the answer, so "0=" gives id
        // 0 with an empty text. The first lookUp() creates the hub, after the value was stored.
        const quint64 id = answer.section(QLatin1Char('='), 0, 0).toULongLong();
        QCOMPARE(lookUp(id), answer.section(QLatin1Char('='), 1));
    }

    // Read once per hub: a list stored now is not seen by this hub.
    store(QStringLiteral(R"([{"clusterId":"42","welcomes":"late"}])"));
    QCOMPARE(lookUp(42), QStringLiteral("-"));
    ImSignalObject::release();
    QCOMPARE(lookUp(42), QStringLiteral("late"));
}

void TestUserGuidance::saveBeforeFirstLoadKeepsStoredRecords()
{
    ImSignalObject::instance()->saveUserGuidanceClusterInfo(1, QStringLiteral("one"));
    ImSignalObject::instance()->saveUserGuidanceClusterInfo(20, QStringLiteral("twenty"));
    ImSignalObject::release();

    // The new hub saves before it has looked anything up.
    ImSignalObject::instance()->saveUserGuidanceClusterInfo(9, QStringLiteral("nine"));
    ImSignalObject::instance()->saveUserGuidanceClusterInfo(20, QStringLiteral("changed"));

    const QJsonArray stored = QJsonDocument::fromJson(storedText().toUtf8()).array();
    QStringList ids;
    for (const QJsonValue& record : stored)
        ids << record.toObject().value(QStringLiteral("clusterId")).toString();
    // Order by number again: as text it would be 1, 20, 9. Id 1 is here only if the new hub read
    // the stored list before its first save; otherwise that save would have overwritten it.
    QCOMPARE(ids, QStringList({"1", "9", "20"}));
    QCOMPARE(lookUp(1), QStringLiteral("one"));
    QCOMPARE(lookUp(20), QStringLiteral("changed"));
}

void TestUserGuidance::tracking_data()
{
    // The method to call followed by its flags as 1 or 0, separated by spaces: two flags for the
    // avatar, one for the nickname. tracking() splits the text again.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QVariantMap>("properties");

    QTest::newRow("default avatar set")
        << QStringLiteral("avatar 1 1") << QStringLiteral("Setavatar")
        << QVariantMap{{"setting_method", QStringLiteral("系统生成默认")}, {"is_success", true}};
    QTest::newRow("uploaded avatar failed")
        << QStringLiteral("avatar 0 0") << QStringLiteral("Setavatar")
        << QVariantMap{{"setting_method", QStringLiteral("主动上传")},
                       {"is_success", false},
                       {"fail_reason", QStringLiteral("the reason")}};
    QTest::newRow("nickname failed")
        << QStringLiteral("nickname 0") << QStringLiteral("Setnickname")
        << QVariantMap{{"setting_method", QStringLiteral("主动")},
                       {"is_success", false},
                       {"fail_reason", QStringLiteral("the reason")}};
    QTest::newRow("nickname set")
        << QStringLiteral("nickname 1") << QStringLiteral("Setnickname")
        << QVariantMap{{"setting_method", QStringLiteral("主动")}, {"is_success", true}};
}

void TestUserGuidance::tracking()
{
    QFETCH(QString, call);
    QFETCH(QString, event);
    QFETCH(QVariantMap, properties);

    const QStringList words = call.split(QLatin1Char(' '));
    // Passed on success too. The rows with is_success true list no fail_reason, so the map
    // comparison fails if a successful call records it.
    const QString reason = QStringLiteral("the reason");
    if (words.at(0) == QLatin1String("avatar"))
        ImSignalObject::instance()->trackSetAvatar(words.at(1) == QLatin1String("1"), words.at(2) == QLatin1String("1"),
                                                   reason);
    else
        ImSignalObject::instance()->trackSetNickName(words.at(1) == QLatin1String("1"), reason);

    const QList<ZolTrack::Event> events = ZolTrack::instance()->recordedEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).name, event);
    QCOMPARE(events.at(0).properties, properties);
    // Comparing QVariants may convert between types, so equal maps do not prove that the flag was
    // recorded as a real bool.
    QCOMPARE(events.at(0).properties.value(QStringLiteral("is_success")).userType(), int(QMetaType::Bool));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestUserGuidance)
#include "tst_user_guidance.moc"
