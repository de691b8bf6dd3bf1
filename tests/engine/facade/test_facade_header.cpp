#include <type_traits>

#include <QMetaMethod>
#include <QMetaType>
#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "CoreEngineRecords.h"

using ZolEngine::CoreEngine;

// Checked while compiling, so giving every pure virtual function of CoreEngine a body breaks the
// build of this test.
static_assert(std::is_abstract<CoreEngine>::value, "the facade is implemented elsewhere");
// Deleting an implementation through a CoreEngine pointer is undefined behaviour unless the
// destructor is virtual.
static_assert(std::has_virtual_destructor<CoreEngine>::value, "deleted through the facade");

namespace {

// One expected meta-method. The row's index in kMethods is its position counted from
// methodOffset(), so rows must be added where the declaration stands and not at the end.
struct MethodRow
{
    // Normalising drops const references and needless spaces: "signalServerInMaintenance(const
    // QString&,bool)" becomes "signalServerInMaintenance(QString,bool)".
    const char* signature; // as declared; normalised before comparing
    // No space after a comma, because the text is compared whole with the output of joinedNames().
    // It is empty for a method without parameters.
    const char* names;     // parameter names, comma-separated
    QMetaMethod::MethodType type;
    // moc writes one further entry for each default argument left out. The row for
    // signalShowUpgrade with four arguments has false, and the three shorter ones after it have
    // true.
    bool cloned; // an entry for a shorter argument list of a default-argument signal
};

const QMetaMethod::MethodType Signal = QMetaMethod::Signal;
const QMetaMethod::MethodType Slot = QMetaMethod::Slot;

// The facade's own meta-methods, in meta-object order.
const MethodRow kMethods[] = {
    {"signalUserInfoUpdate()", "", Signal, false},
    {"signalUserInfoGet()", "", Signal, false},
    {"signalUserIdentityGet()", "", Signal, false},
    {"signalUserInfoSet(uint)", "respCode", Signal, false},
    {"signalUserAvatarGet()", "", Signal, false},
    {"signalUserAvatarSet(uint)", "respCode", Signal, false},
    {"signalBasicReconnected()", "", Signal, false},
    {"signalServerInMaintenance(const QString&,bool)", "hintText,isFirstLogin", Signal, false},
    {"signalLoginErrorWhenReconnect()", "", Signal, false},
    {"signalKickout()", "", Signal, false},
    {"signalInitFailed(QString)", "errorMsg", Signal, false},
    {"signalTelephoneChanged(const QString&)", "telephone", Signal, false},
    {"signalEmailChanged(const QString&)", "email", Signal, false},
    {"signalUidChanged(qulonglong)", "uid", Signal, false},
    {"signalPrivacyFlagsChange()", "", Signal, false},
    {"signalUserConfigDataChanged()", "", Signal, false},
    {"signalHaveNewVersionFlagChange()", "", Signal, false},
    {"avDelayChanged(int)", "delay", Signal, false},
    {"finishGetUpgradeInfo(qulonglong,QString,QString,QString,QString)",
     "RespCode,versionNeed,compatibleVersion,downloadLink,upgradeInfo", Signal, false},
    {"signalParseGrayUpdateInfoFinish()", "", Signal, false},
    {"signalShowUpgrade(QWidget*,bool,const QString&,const QString&)", "parent,hasPopUp,uuid,msgId", Signal,
     false},
    {"signalShowUpgrade(QWidget*,bool,const QString&)", "parent,hasPopUp,uuid", Signal, true},
    {"signalShowUpgrade(QWidget*,bool)", "parent,hasPopUp", Signal, true},
    {"signalShowUpgrade(QWidget*)", "parent", Signal, true},
    {"signalClickedUpgradeWindow(int,const QString&,const QString&)", "clickedResult,uuid,msgId", Signal, false},
    {"signalClickedUpgradeWindow(int,const QString&)", "clickedResult,uuid", Signal, true},
    {"signalClickedUpgradeWindow(int)", "clickedResult", Signal, true},
    {"settingChanged(const QString&,const QVariant&)", "key,value", Signal, false},
    {"tryNextBasicStart()", "", Signal, false},
    {"tryNextBasicEnd()", "", Signal, false},
    {"signalRefreshCloudDisk(CLOUD_DISK_TYPE)", "type", Signal, false},
    {"signalSaveZdbToCloudDisk(QString,qulonglong,QString)", "filePath,folderId,whiteboardName", Signal, false},
    {"signalSaveToCloudDisk(QString,qulonglong)", "filePath,folderId", Signal, false},
    {"signalGetClassTimeStatistics(qulonglong,qulonglong,std::vector<quint64>)",
     "schoolId,classroomId,presentPersons", Signal, false},
    {"signalGetClassTimeStatisticsAll(qulonglong,qulonglong,std::map<quint64, ZolEngine::StatisticsTimeInfo>)",
     "schoolId,classroomId,onlinemsg", Signal, false},
    {"signalRequstDepts(bool)", "bRequest", Signal, false},
    {"signalBacklogCountChanged(int)", "number", Signal, false},
    {"signalBacklogConfigChanged(const QString&)", "configString", Signal, false},
    {"signalNeedChangedPasswd()", "", Signal, false},
    {"signalGrayUpgradeInfo(const QString&,const QString&)", "version,url", Signal, false},
    {"signalsSysMsgSyncFinised()", "", Signal, false},
    {"signalWebDataChanged(QString)", "webData", Signal, false},
    {"singalNewVersionChanged()", "", Signal, false},
    {"signalUserGuidanceEnabled(const QString&)", "plan", Signal, false},
    {"signalSchoolInfoGetFinished()", "", Signal, false},
    {"signalSchoolInfoChanged(qulonglong)", "schoolId", Signal, false},
    {"signalUpdateSectionSubject(qulonglong,qulonglong)", "sectionId,subjectId", Signal, false},
    {"signalIpptOfflineChanged(int)", "value", Signal, false},
    {"signalWebCalledOpenServerNumberWindow()", "", Signal, false},
    {"signalHandleUrlJump()", "", Signal, false},
    {"signalRemindMsgs()", "", Signal, false},
    {"init()", "", Slot, false},
    {"setUid(qulonglong)", "uid", Slot, false},
    {"setUserName(QString)", "userName", Slot, false},
    {"setTelephone(QString)", "telephone", Slot, false},
    {"setUserAvatar(QString)", "avatarUrl", Slot, false},
    {"setCloudDiskID(qulonglong)", "cloudDiskID", Slot, false},
    {"setAppSecret(QString)", "appSecret", Slot, false},
    {"addHttpsErrorReason(QString,int)", "host,errorCode", Slot, false},
};

// Gives the parameter names in the form of MethodRow::names, such as "hintText,isFirstLogin"; an
// empty list gives an empty array.
QByteArray joinedNames(const QMetaMethod& method)
{
    return method.parameterNames().join(',');
}

// qMetaTypeId registers T if needed and returns its id, and typeName turns that id back into the
// registered name.
template <typename T>
QByteArray metaTypeName()
{
    return QByteArray(QMetaType::typeName(qMetaTypeId<T>()));
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the test of the
// same name.
class TestFacadeHeader : public QObject
{
    Q_OBJECT

private slots:
    // Checks name, base class and method count first, since the position-based test relies on the
    // facade's own methods starting at methodOffset().
    void metaObjectShape()
    {
        const QMetaObject& mo = CoreEngine::staticMetaObject;
        QCOMPARE(QByteArray(mo.className()), QByteArray("ZolEngine::CoreEngine"));
        // A class put between CoreEngine and QObject would fail here; its methods would also move
        // methodOffset().
        QCOMPARE(mo.superClass(), &QObject::staticMetaObject);
        // 46 signals with 5 extra entries for default arguments, then 8 slots.
        QCOMPARE(mo.methodCount() - mo.methodOffset(), int(sizeof(kMethods) / sizeof(kMethods[0])));
        // The literal stands apart from the table: adding a signal together with its row satisfies
        // the comparison above, but fails here until this number is raised too.
        QCOMPARE(mo.methodCount() - mo.methodOffset(), 59);
    }

    // Makes one row per table entry, with the enum passed as int so that the column needs no
    // metatype of its own.
    void methodsInOrder_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("names");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("cloned");

        int position = 0;
        for (const MethodRow& row : kMethods) {
            // The position leads the tag, as in "7 signalServerInMaintenance(const
            // QString&,bool)", so a failure tells where in the table to look.
            const QByteArray tag = QByteArray::number(position) + ' ' + row.signature;
            // The meta-object stores normalised signatures, so the expected text has to go through
            // the same step before the two can be equal.
            QTest::newRow(tag.constData()) << position << QMetaObject::normalizedSignature(row.signature)
                                           << QByteArray(row.names) << int(row.type) << row.cloned;
            ++position;
        }
    }

    // Compares signature, kind, access, names and clone flag for one position. Inserting or
    // swapping a declaration makes the rows from there on fail, even if every method still exists.
    void methodsInOrder()
    {
        QFETCH(int, position);
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, names);
        QFETCH(int, type);
        QFETCH(bool, cloned);

        const QMetaObject& mo = CoreEngine::staticMetaObject;
        // Position 0 is the first method after those inherited from QObject. An index past the end
        // gives an invalid method with an empty signature, which fails the next comparison.
        const QMetaMethod method = mo.method(mo.methodOffset() + position);
        QCOMPARE(method.methodSignature(), signature);
        QCOMPARE(int(method.methodType()), type);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(joinedNames(method), names);
        // attributes() is a bit mask, so the tested bit is turned into a bool before it is
        // compared.
        QCOMPARE(bool(method.attributes() & QMetaMethod::Cloned), cloned);
    }

    // Unlike methodsInOrder_data, no position is recorded, so these rows still pass after a mere
    // reordering.
    void methodsFoundByName_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("isSignal");
        for (const MethodRow& row : kMethods)
            QTest::newRow(row.signature) << QMetaObject::normalizedSignature(row.signature)
                                         << (row.type == Signal);
    }

    // Lookups by name are what string-based connect and invokeMethod use.
    void methodsFoundByName()
    {
        QFETCH(QByteArray, signature);
        QFETCH(bool, isSignal);
        const QMetaObject& mo = CoreEngine::staticMetaObject;
        // A failed lookup returns -1 and an inherited method has an index below methodOffset(), so
        // this one comparison rules out both. Signals and slots are searched separately, which
        // also checks the kind.
        if (isSignal)
            QVERIFY(mo.indexOfSignal(signature.constData()) >= mo.methodOffset());
        else
            QVERIFY(mo.indexOfSlot(signature.constData()) >= mo.methodOffset());
    }

    // The records are const and have no initialiser, which compiles only if the type has a default
    // constructor of its own or default values for its members.
    void recordDefaults()
    {
        const ZolEngine::ServiceGroupInfo group;
        QCOMPARE(group.id, 0u);
        QVERIFY(group.name.isEmpty());

        const ZolEngine::ServerSpeedInfo speed;
        QCOMPARE(speed.id, 0u);
        QVERIFY(speed.name.isEmpty());
        // Rate and delay do not start at zero. A record left with -1 and -2 is graded as not
        // tested in speedRecordRanksItself.
        QCOMPARE(speed.rate, -1);
        QCOMPARE(speed.delay, -2);

        const ZolEngine::MediaServerInfo media;
        QCOMPARE(media.id, 0u);
        QVERIFY(media.name.isEmpty());
        QVERIFY(media.values.isEmpty());

        const ZolEngine::StatisticsTimeInfo time;
        // The casts give both sides of the comparison one type: quint64 for uid, quint8 for the
        // two bytes, and plain unsigned for the rest.
        QCOMPARE(time.uid, quint64(0));
        QCOMPARE(time.byte1, quint8(0));
        QCOMPARE(time.byte2, quint8(0));
        QCOMPARE(time.startTime, 0u);
        QCOMPARE(time.endTime, 0u);
        QCOMPARE(time.value1, 0u);
        QCOMPARE(time.presence, 0u);
    }

    // Copies and moves carry every field.
    void recordsMoveEveryField()
    {
        ZolEngine::ServerSpeedInfo speed;
        speed.id = 0x0A000001;
        speed.name = QStringLiteral("east");
        speed.rate = 97;
        speed.delay = 35;
        // After the move only the new object is read, because the contents of the source are no
        // longer specified.
        ZolEngine::ServerSpeedInfo moved(std::move(speed));
        QCOMPARE(moved.id, 0x0A000001u);
        QCOMPARE(moved.name, QStringLiteral("east"));
        QCOMPARE(moved.rate, 97);
        QCOMPARE(moved.delay, 35);

        ZolEngine::MediaServerInfo media;
        media.id = 7;
        media.name = QStringLiteral("m");
        // 65535 is the largest quint16, so a signed or narrower element type would not keep it.
        media.values = {1, 65535};
        ZolEngine::MediaServerInfo assigned;
        assigned = media;
        QCOMPARE(assigned.id, 7u);
        QCOMPARE(assigned.name, QStringLiteral("m"));
        QCOMPARE(assigned.values, (QVector<quint16>{1, 65535}));
    }

    // A client with the record alone grades and ranks results.
    void speedRecordRanksItself()
    {
        using Level = ZolEngine::ServerSpeedInfo::NetworkStatusLevel;
        // The operand of decltype is not evaluated, so no record is built. A getLevel() returning
        // plain int would stop the build.
        static_assert(std::is_same<decltype(ZolEngine::ServerSpeedInfo().getLevel()), Level>::value,
                      "the level is the record's own type");
        ZolEngine::ServerSpeedInfo fast;
        fast.rate = 99;
        fast.delay = 40;
        // Left at its defaults on purpose: rate -1 and delay -2 have to give level 5, while 99 and
        // 40 give level 0.
        ZolEngine::ServerSpeedInfo untested;
        QCOMPARE(int(fast.getLevel()), 0);
        QCOMPARE(int(untested.getLevel()), 5);
        QCOMPARE(int(ZolEngine::ServerSpeedInfo::LevelExcellent), 0);
        QCOMPARE(int(ZolEngine::ServerSpeedInfo::LevelNotTested), 5);
        // The better result is the smaller one, so an ascending sort puts it first. The reverse
        // must be false, since sorting needs a strict order.
        QVERIFY(fast < untested);
        QVERIFY(!(untested < fast));
    }

    // The connectivity subsystem registers these by name.
    void metaTypeNames()
    {
        QCOMPARE(metaTypeName<ZolEngine::ServiceGroupInfo>(), QByteArray("ZolEngine::ServiceGroupInfo"));
        QCOMPARE(metaTypeName<ZolEngine::ServerSpeedInfo>(), QByteArray("ZolEngine::ServerSpeedInfo"));
        QCOMPARE(metaTypeName<ZolEngine::MediaServerInfo>(), QByteArray("ZolEngine::MediaServerInfo"));
        QCOMPARE(metaTypeName<ZolEngine::StatisticsTimeInfo>(), QByteArray("ZolEngine::StatisticsTimeInfo"));
        QCOMPARE(metaTypeName<CLOUD_DISK_TYPE>(), QByteArray("CLOUD_DISK_TYPE"));
    }
};

ZOL_ENGINE_TEST_GUILESS_MAIN(TestFacadeHeader)
#include "test_facade_header.moc"
