// Device records: client-type classes, names and the JSON for the windows.

#include <QtTest>

#include <QJsonObject>

#include "EngineTestMain.h"
#include "userdeviceinfo.h"

// Works on single records without an engine or a thread, so the tests do not depend on one
// another.
class TestDeviceRecords : public QObject
{
    Q_OBJECT

private slots:
    void clientTypes_data();
    void clientTypes();
    void defaultJson();
    void jsonValues();
    void copies();
};

// One row for each type, with the short name, the name in the JSON and the classes. The classes
// are a string of four places in the order given below, with a dash for no; P in the first place
// is a PC and in the second a pad.
void TestDeviceRecords::clientTypes_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<QString>("jsonType");
    // PC, pad, TV, mobile
    QTest::addColumn<QString>("classes");

    QTest::newRow("0") << 0u << "PC" << "PC" << "P---";
    QTest::newRow("1") << 1u << "Iphone" << "Iphone" << "---M";
    QTest::newRow("2") << 2u << "Ipad" << "Ipad" << "-P--";
    QTest::newRow("3") << 3u << "WebClient" << "WebClient" << "----";
    QTest::newRow("4") << 4u << "AndroidPhone" << "AndroidPhone" << "---M";
    QTest::newRow("5") << 5u << "AndroidPad" << "AndroidPad" << "-P--";
    // A TV belongs to no other class, so an Android TV is neither a pad nor a mobile.
    QTest::newRow("6") << 6u << "AndroidTv" << "AndroidTv" << "--T-";
    QTest::newRow("7") << 7u << "PCTV" << "PCTV" << "--T-";
    QTest::newRow("8 Chromebook is a PC here") << 8u << "AndroidChromeBook" << "AndroidChromeBook" << "P---";
    // The short name drops the processor, and the JSON keeps it: 0, 9 and 11 are all PC in the
    // former but PC, PC_x64 and PC_ARM in the latter.
    QTest::newRow("9") << 9u << "PC" << "PC_x64" << "P---";
    QTest::newRow("10") << 10u << "PCTV" << "PCTV_x64" << "--T-";
    QTest::newRow("11") << 11u << "PC" << "PC_ARM" << "P---";
    // A type without a name gives an empty short name but Unknown in the JSON.
    QTest::newRow("12") << 12u << "" << "Unknown" << "----";
    QTest::newRow("13") << 13u << "" << "Unknown" << "----";
    QTest::newRow("31") << 31u << "Web" << "Web" << "----";
    QTest::newRow("99") << 99u << "" << "Unknown" << "----";
    // The record expects the value in host order and does not swap bytes itself, so 1 with its
    // bytes reversed is just an unknown type.
    QTest::newRow("byte-reversed iPhone") << 0x01000000u << "" << "Unknown" << "----";
}

void TestDeviceRecords::clientTypes()
{
    QFETCH(quint32, type);
    QFETCH(QString, deviceType);
    QFETCH(QString, jsonType);
    QFETCH(QString, classes);

    UserDeviceInfo device;
    device.clientType = type;
    QCOMPARE(device.getDeviceType(), deviceType);
    QCOMPARE(device.toJson().value(QStringLiteral("clientType")).toString(), jsonType);
    // Asks the four questions separately, so a type that fell into two classes would show two
    // letters and fail.
    const QString got = QString(device.isPC() ? 'P' : '-') + (device.isPad() ? 'P' : '-') + (device.isTV() ? 'T' : '-')
                        + (device.isMobile() ? 'M' : '-');
    QCOMPARE(got, classes);
}

void TestDeviceRecords::defaultJson()
{
    const UserDeviceInfo device;
    const QJsonObject json = device.toJson();
    // The whole set of keys is compared, so both a dropped key and a new one are noticed. Sorting
    // both sides takes the order out of it.
    QStringList keys = json.keys();
    keys.sort();
    QStringList expected{"cFlag",    "cIP",      "cLocalHostName", "cVer",      "classID",
                         "classroomStatus", "clientID", "clientStatus", "clientType", "courseID ",
                         "equipments", "osFlag", "reason",         "schoolID",  "serverTime"};
    expected.sort();
    QCOMPARE(keys, expected);
    // The key for the course ends in a space, and readers must use it exactly so; the form without
    // the space is absent.
    QVERIFY(!json.contains(QStringLiteral("courseID")));
    QVERIFY(!json.contains(QStringLiteral("fakeName")));

    // The reason stays a JSON number, while the ids, the address and the time below are written as
    // strings.
    QVERIFY(json.value(QStringLiteral("reason")).isDouble());
    QCOMPARE(json.value(QStringLiteral("reason")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("clientStatus")).toString(), QStringLiteral("Login"));
    QCOMPARE(json.value(QStringLiteral("clientType")).toString(), QStringLiteral("PC"));
    QCOMPARE(json.value(QStringLiteral("osFlag")).toString(), QStringLiteral("Unknow"));
    QCOMPARE(json.value(QStringLiteral("classroomStatus")).toString(), QStringLiteral("OutClassroom"));
    for (const char* key : {"cIP", "serverTime", "classID", "courseID ", "schoolID", "clientID", "equipments"}) {
        const QJsonValue value = json.value(QLatin1String(key));
        QVERIFY2(value.isString(), key);
        QCOMPARE(value.toString(), QStringLiteral("0"));
    }
    // A missing key would also read as an empty string, but the comparison of the keys above has
    // ruled that out.
    for (const char* key : {"cVer", "cFlag", "cLocalHostName"})
        QCOMPARE(json.value(QLatin1String(key)).toString(), QString());
    QVERIFY(device.isPC());
}

void TestDeviceRecords::jsonValues()
{
    UserDeviceInfo device;
    device.clientStatus = 2;
    device.reason = 10;
    device.osFlag = 8;
    // One past the last named status, to reach the fallback text.
    device.classroomStatus = static_cast<UserDeviceInfo::ClassroomStatus>(3);
    // A double, which is how JSON numbers are commonly read, cannot hold 2^53 + 1 and would give
    // 9007199254740992. As a string the last digit survives.
    device.classID = (quint64(1) << 53) + 1;
    // The largest unsigned value; treated as signed it would come out as -1.
    device.courseID = 18446744073709551615ull;
    // The address is written as one decimal number, not in dotted form: 10 * 2^24 + 1 is
    // 167772161.
    device.cIP = 0x0A000001u;
    // The highest value of a single byte, which must be printed as a number and not as a
    // character.
    device.clientID = 255;
    device.cLocalHostName = QString::fromUtf8("教室-01");
    QJsonObject json = device.toJson();
    QCOMPARE(json.value(QStringLiteral("clientStatus")).toString(), QStringLiteral("Logout"));
    QCOMPARE(json.value(QStringLiteral("reason")).toInt(), 10);
    QCOMPARE(json.value(QStringLiteral("osFlag")).toString(), QStringLiteral("Unknown"));
    QCOMPARE(json.value(QStringLiteral("classroomStatus")).toString(), QStringLiteral("Unknown"));
    QCOMPARE(json.value(QStringLiteral("classID")).toString(), QStringLiteral("9007199254740993"));
    QCOMPARE(json.value(QStringLiteral("courseID ")).toString(), QStringLiteral("18446744073709551615"));
    QCOMPARE(json.value(QStringLiteral("cIP")).toString(), QStringLiteral("167772161"));
    QCOMPARE(json.value(QStringLiteral("clientID")).toString(), QStringLiteral("255"));
    QCOMPARE(json.value(QStringLiteral("cLocalHostName")).toString(), QString::fromUtf8("教室-01"));

    // The index is the osFlag. Note the two spellings: 0 gives Unknow, while 8, past the end of
    // this table, gave Unknown above.
    const char* const osNames[] = {"Unknow", "WinXP", "Vista", "Win7", "iOS", "Linux", "Mac", "Android"};
    for (quint32 os = 0; os < 8; ++os) {
        device.osFlag = os;
        QCOMPARE(device.toJson().value(QStringLiteral("osFlag")).toString(), QLatin1String(osNames[os]));
    }
    const char* const rooms[] = {"OutClassroom", "MasterInClassroom", "SlaveInClassroom"};
    for (int status = 0; status < 3; ++status) {
        device.classroomStatus = static_cast<UserDeviceInfo::ClassroomStatus>(status);
        QCOMPARE(device.toJson().value(QStringLiteral("classroomStatus")).toString(), QLatin1String(rooms[status]));
    }
}

// Covers the copy constructor and the assignment, including fakeName, which the JSON leaves out.
void TestDeviceRecords::copies()
{
    UserDeviceInfo original;
    original.cFlag = QStringLiteral("flag-a");
    original.fakeName = QStringLiteral("H(01)");
    original.classID = 42;
    UserDeviceInfo copy(original);
    UserDeviceInfo assigned;
    assigned = original;
    QCOMPARE(copy.fakeName, QStringLiteral("H(01)"));
    QCOMPARE(assigned.fakeName, QStringLiteral("H(01)"));
    QCOMPARE(assigned.classID, quint64(42));

    // Changing the original afterwards shows that the copies hold their own values.
    original.fakeName = QStringLiteral("other");
    original.classID = 7;
    QCOMPARE(copy.fakeName, QStringLiteral("H(01)"));
    QCOMPARE(copy.classID, quint64(42));
    QCOMPARE(assigned.cFlag, QStringLiteral("flag-a"));
    // Travels in queued signals under this name.
    QCOMPARE(QMetaType::typeName(qMetaTypeId<UserDeviceInfoPtr>()), "UserDeviceInfoPtr");
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestDeviceRecords)
#include "tst_device_records.moc"
