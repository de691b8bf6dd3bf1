/*
 * Defines the records that carry one school's settings, prices, free-plan limits and result code
 * from the JSON loaders to their readers. The members are public and start from in-class defaults,
 * so a record that was never filled can still be read. Price and free-version records fill
 * themselves through initData, while the list loaders of the settings record are private and open
 * to its friends. No record holds a lock, so whoever shares one between threads must keep writes
 * apart from reads.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "zolcoreengine_export.h"

// The settings of one school as the web API describes them, with its prices
// and its free-plan limits. Plain values: nothing here talks to the network.
namespace Org {

// Declared for the friend line in SchoolSettingInfo. The manager's header includes this one, so
// including it here would make a cycle.
class SchoolSettingManager;

// One seat option that a school offers.
class ZOLCOREENGINE_EXPORT SeatDetailResponsePod
{
public:
    // The default arguments make this the default constructor too, which Qt's containers and
    // meta-type system need.
    SeatDetailResponsePod(int seatNum = 0, int isDc = 0, int isHd = 0, const QString& name = QString());

    QString toString() const;

    int seatNum = 0;
    int isDc = 0;
    int isHd = 0;
    QString name;
};

// Settings of one school, with public fields and read accessors over them. The defaults are not
// all zero or false, and they are what a caller sees in a record no reply has filled, so changing
// one changes behaviour for such schools.
struct ZOLCOREENGINE_EXPORT SchoolSettingInfo
{
    // The server's numbers; only serviceVersion is interpreted here.
    enum SchoolProperty : qint32 {};
    // The fixed underlying type makes each qint32 value valid, so a number unknown to this code
    // survives the cast unchanged. The enums are unscoped, which lets them be compared with plain
    // integers.
    enum SchoolAuthStatus : qint32 {};
    enum SchoolServiceVersion : qint32 {};
    enum SchoolServiceState : qint32 {};

    struct SubjectInfo
    {
        qint64 id = 0;
        QString name;
    };

    SchoolProperty getSchoolProperty() const { return schoolProperty; }
    int getMaxSeatNumber() const { return maxSeatNumber; }
    SchoolAuthStatus getSchoolAuthStatus() const { return authStatus; }
    SchoolServiceVersion getSchoolServiceVersion() const { return serviceVersion; }
    SchoolServiceState getSchoolServiceState() const { return serviceState; }

    bool isAllowQuitCourse() const { return allowQuitCourse; }
    bool isAllowAnyoneJoin() const { return allowAnyoneJoin; }
    bool isAllowAddFriend() const { return allowAddFriend; }
    bool isAllowTeacherAddClass() const { return allowTeacherAddClass; }
    bool isAllowClientAddClass() const { return allowClientAddClass; }
    bool isAllowAddAssistant() const { return allowAddAssistant; }
    bool isAllowRecordClass() const { return allowRecordClass; }
    bool isAllowRecrdTeacherCamera() const { return allowRecordTeacherCamera; }
    bool isAllowLiveAndPlayback() const { return allowLiveAndPlayback; }
    bool isSupport1v0() const { return support1v0; }
    bool isNormalInstitution() const { return normalInstitution; }
    bool isAllowWebLiveReplay() const { return allowWebLiveReplay; }
    // The field keeps the number itself; any value other than zero counts as allowed here.
    bool isAllowOvertimeEntry() const { return allowOvertimeEntry != 0; }
    bool clientHideStudentCount() const { return clientHideStudentCountFlag; }

    int getCourseStudentNum() const { return courseStudentNum; }
    int getCourseAuditNum() const { return courseAuditNum; }
    int getClassTimeTopLimit() const { return classTimeTopLimit; }
    int getClassNumTopLimit() const { return classNumTopLimit; }
    int getClassAssistantNum() const { return classAssistantNum; }
    int getOMOStationBroadcastDefault() const { return omoStationBroadcastDefault; }
    int getOMOStationBroadcastSchool() const { return omoStationBroadcastSchool; }
    int getAiAssistant() const { return aiAssistant; }
    int getAiTeachingAnalysis() const { return aiTeachingAnalysis; }
    int getAdminAiAssistant() const { return adminAiAssistant; }
    int getRealtimeSubtitleTranslation() const { return realtimeSubtitleTranslation; }
    int getAdminRealtimeSubtitleTranslation() const { return adminRealtimeSubtitleTranslation; }
    int getIsDc() const { return isDc; }
    int getIsHd() const { return isHd; }
    quint64 getSchoolId() const { return schoolId; }
    int getFreeClassroomTimeLength() const { return freeClassroomTimeLength; }
    int getFreeVersionWisdomClassTimeLen() const { return freeVersionWisdomClassTimeLen; }
    int getFreeVersionWisdomSeatNum() const { return freeVersionWisdomSeatNum; }
    int getFreeVersionOnlineClassTimeLen() const { return freeVersionOnlineClassTimeLen; }
    int getFreeVersionOnlineSeatNum() const { return freeVersionOnlineSeatNum; }

    // Returns a copy, but Qt's implicit sharing makes it cheap: the elements are duplicated only
    // when one side is modified.
    QVector<SubjectInfo> getSubjectInfos() const { return subjectInfos; }
    QVector<SeatDetailResponsePod> getSeatDetailList() const { return seatDetailList; }
    QJsonObject getRawResponse() const { return rawResponse; }
    void setRawResponse(const QJsonObject& response) { rawResponse = response; }

    // The tier tests exclude one another, and a version outside 1, 2, 4 and 28 matches none of
    // them. A default record has version 0 and so belongs to no tier.
    bool isFreeTier() const { return serviceVersion == 1; }
    bool isProTier() const { return serviceVersion == 2; }
    bool isEnterpriseTrialTier() const { return serviceVersion == 4; }
    bool isOrvelTier() const { return serviceVersion == 28; }
    // Read from its own flag, so it can be true together with any of the tiers above.
    bool isLexaroShop() const { return lexaroShop; }

    SchoolProperty schoolProperty = SchoolProperty(0);
    int maxSeatNumber = 0;
    SchoolAuthStatus authStatus = SchoolAuthStatus(0);
    SchoolServiceVersion serviceVersion = SchoolServiceVersion(0);
    bool allowQuitCourse = false;
    bool allowAnyoneJoin = false;
    bool allowAddFriend = false;
    bool allowTeacherAddClass = false;
    bool allowClientAddClass = false;
    bool allowAddAssistant = false;
    bool allowRecordClass = false;
    bool allowRecordTeacherCamera = false;
    bool allowLiveAndPlayback = false;
    bool support1v0 = false;
    // True until something sets it otherwise, unlike the permission flags before it, which start
    // out denied.
    bool normalInstitution = true;
    bool allowWebLiveReplay = false;
    int freeClassroomTimeLength = 0;
    int omoStationBroadcastSchool = 0;
    int omoStationBroadcastDefault = 0;
    // Starts at 1, while the related AI and subtitle fields below start at 0.
    int aiAssistant = 1;
    int aiTeachingAnalysis = 0;
    int adminAiAssistant = 0;
    int realtimeSubtitleTranslation = 0;
    int adminRealtimeSubtitleTranslation = 0;
    int courseStudentNum = 0;
    int courseAuditNum = 0;
    int classTimeTopLimit = 0;
    int classNumTopLimit = 0;
    int allowOvertimeEntry = 0;
    int classAssistantNum = 6;
    QVector<SubjectInfo> subjectInfos;
    SchoolServiceState serviceState = SchoolServiceState(2);
    QVector<SeatDetailResponsePod> seatDetailList;
    // Values for the school as a whole; each seat option in seatDetailList carries its own pair.
    int isDc = 0;
    int isHd = 0;
    int freeVersionWisdomClassTimeLen = 0;
    int freeVersionWisdomSeatNum = 0;
    int freeVersionOnlineClassTimeLen = 0;
    int freeVersionOnlineSeatNum = 0;
    // "clientHideStudentCount"; the accessor carries the key's own name.
    bool clientHideStudentCountFlag = true;
    bool lexaroShop = false;
    QJsonObject rawResponse;
    quint64 schoolId = 0;

private:
    // The friends may call the loaders below, which replace a whole list and are therefore kept
    // from ordinary readers.
    friend class SchoolSettingManager;
    friend class SchoolSettingRecordsTestAccess;
    void loadSubjectInfos(const QJsonArray& array);
    void loadSeatDetailList(const QJsonArray& array);
};

// Prices of one school. In each list, index i stands for a class of size "1v(i + 1)", so index 0
// is "1v1" and index 14 is "1v15".
struct ZOLCOREENGINE_EXPORT SchoolPriceInfo
{
    SchoolPriceInfo();

    // Fills the record from a school's "schoolPrice" object; amounts arrive
    // in hundredths.
    void initData(const QJsonObject& price);

    // Must stay declared above the lists: members are initialised in declaration order, and the
    // constructor sizes the lists from this value. Changing it later does not resize them, which
    // is why the loops that fill them also check the list's own size.
    int classSizeCount = 15;
    QVector<double> classPrices;
    QVector<double> hdCharge;
    QVector<double> fhdCharge;
    QVector<double> dcCharge;
    QVector<double> assistantCharge;
    QVector<double> hdAssistantCharge;
    QVector<double> fhdAssistantCharge;
    QVector<double> dcAssistantCharge;
    double classRecord = 0;
    double liveStart = 0;
    double liveTraffic = 0;
    double videoStorage = 0;
    double videoTraffic = 0;
    double arrearsAmount = 0;
    double resourceCharge = 0;
    double voiceSms = 0;
    double foreignSms = 0;
    double domesticSms = 0;
    double reminderCharge = 0;
    double monitorPictureStorage = 0;
    double voiceCallback = 0;
    // Both auto prices keep the server's integers, unlike the double amounts above, which are
    // already divided by 100.
    int autoPrice = 0;
    int autoPriceLower = 0;
    // Kept as the text received; a value that is not a JSON string leaves it empty.
    QString customCharge;
    // Accepts a JSON number or a decimal string; text that is not a number gives 0.
    quint64 uid = 0;
    int priceType = 0;

private:
    // Reads the comma-separated text under key into the leading slots of list. Extra parts are
    // ignored, and slots beyond the last part keep their previous value, which matters if a record
    // is filled twice.
    void fillPriceData(QVector<double>& list, const QString& key, const QJsonObject& price);
};

// Free-plan limits by mode. The list stays empty when the reply names no limits, so callers must
// handle that case.
class ZOLCOREENGINE_EXPORT FreeVersionInfo
{
public:
    struct FreeVersionData
    {
        // initData fills this struct by position, so the order of the three fields must not
        // change.
        int mode = 0; // 0 "wisdomMode", 1 "onlineMode"
        int onStageCount = 0;
        int classroomTimeLength = 0;
    };

    // Appends the limits of each mode found; a second call appends again.
    void initData(const QJsonObject& limits);
    QList<FreeVersionData> getFreeVersionDatas() const { return freeVersionDatas; }

    QList<FreeVersionData> freeVersionDatas;
};

struct ZOLCOREENGINE_EXPORT SchoolSettingResultCodeInfo
{
    // Set when the settings request was refused with error 21509.
    bool isEducationBureau() const { return educationBureau; }

    // False until the refusal is recorded, so a default record does not mark a school as an
    // education bureau.
    bool educationBureau = false;
};

} // namespace Org

// These stand outside the namespace because the macro specialises a template of Qt's at global
// scope, and after the class because the type must be complete. They let QVariant hold a seat; the
// lookup by name that queued connections use is set up by the seat constructor.
Q_DECLARE_METATYPE(Org::SeatDetailResponsePod)
Q_DECLARE_METATYPE(QSharedPointer<Org::SeatDetailResponsePod>)
