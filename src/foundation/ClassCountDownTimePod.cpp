/*
 * Holds a set of lesson and countdown values given at construction and renders them as one line of
 * text. The constructor moves its string and array arguments into the members and registers the
 * type with Qt's meta-type system, so that it can travel in queued signals. Copying and moving are
 * memberwise.
 */
#include "ClassCountDownTimePod.h"

#include <utility>

#include "PodMetaTypes.h"
#include "StateStore.h"

ClassCountDownTimePod::ClassCountDownTimePod(quint64 schoolId, quint64 courseId, quint64 lessonId, int lessonIdentity,
                                             int lessonStatus, int timeInSecond, int prelectResult, QString tickText,
                                             QJsonArray userDeviceInfos, int status, QString startTime,
                                             qint64 extraValue1, quint64 extraValue2, int extraValue3)
    : schoolId(schoolId), courseId(courseId), lessonId(lessonId), lessonIdentity(lessonIdentity),
      lessonStatus(lessonStatus), timeInSecond(timeInSecond), prelectResult(prelectResult),
      tickText(std::move(tickText)), userDeviceInfos(std::move(userDeviceInfos)), status(status),
      startTime(std::move(startTime)), extraValue1(extraValue1), extraValue2(extraValue2), extraValue3(extraValue3)
{
    PodMetaTypes::registerOnce<ClassCountDownTimePod>();
}

ClassCountDownTimePod::ClassCountDownTimePod(const ClassCountDownTimePod& other) = default;
ClassCountDownTimePod::ClassCountDownTimePod(ClassCountDownTimePod&& other) noexcept = default;
ClassCountDownTimePod& ClassCountDownTimePod::operator=(const ClassCountDownTimePod& other) = default;
ClassCountDownTimePod& ClassCountDownTimePod::operator=(ClassCountDownTimePod&& other) noexcept = default;
ClassCountDownTimePod::~ClassCountDownTimePod() = default;

// Writes eleven fields as name:value pairs joined by commas; the three extraValue members are left
// out. Nothing is quoted or escaped, so a comma in tickText looks like a separator. With schoolId
// 7 and courseId 12 the text starts "schoolId:7,courseId:12,". The argument order must follow the
// marker numbers; %10 is read as the tenth marker, not as %1 and a zero.
QString ClassCountDownTimePod::toString() const
{
    // One multi-argument arg() fills every marker in a single pass, so marker
    // text inside tickText or startTime is never expanded again.
    return QStringLiteral("schoolId:%1,courseId:%2,lessonId:%3,lessonIdentity:%4,lessonStatus:%5,"
                          "timeInSecond:%6,prelectResult:%7,tickText:%8,userDeviceInfos:%9,status:%10,"
                          "startTime:%11")
        .arg(QString::number(schoolId), QString::number(courseId), QString::number(lessonId),
             QString::number(lessonIdentity), QString::number(lessonStatus), QString::number(timeInSecond),
             QString::number(prelectResult), tickText, jsonArrayToString(userDeviceInfos), QString::number(status),
             startTime);
}
