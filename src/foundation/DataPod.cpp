/*
 * Takes an activity record from ready values or from JSON and compares two of them by their
 * identifying fields. JSON text is first turned into an object, then initFromJsonObj fills the
 * fields, mostly through the shared reading helpers, so those numbers may arrive as JSON numbers
 * or as decimal texts. The nested PushPod is built from its own sub-object.
 */
#include "DataPod.h"

#include <utility>

#include "PodJsonReadings.h"
#include "PodMetaTypes.h"
#include "ZolBaseUtils.h"

using namespace PodJsonReadings;

DataPod::DataPod(unsigned int activityId, StudyActivityType type, int bizId, unsigned int courseId,
                 QString courseName, QString title, unsigned int startTime, unsigned int endTime,
                 QSharedPointer<PushPod> push)
    : activityId(activityId), type(type), bizId(bizId), courseId(courseId), courseName(std::move(courseName)),
      title(std::move(title)), startTime(startTime), endTime(endTime), push(std::move(push))
{
    PodMetaTypes::registerOnce<DataPod>();
}

DataPod::DataPod(const QString& json)
{
    initFromJsonObj(ZolBaseUtils::stringToJsonObject(json));
}

DataPod::DataPod(const QJsonObject& obj)
{
    initFromJsonObj(obj);
}

DataPod::DataPod(const DataPod& other) = default;
DataPod::DataPod(DataPod&& other) noexcept = default;
DataPod& DataPod::operator=(const DataPod& other) = default;
DataPod& DataPod::operator=(DataPod&& other) noexcept = default;
DataPod::~DataPod() = default;

void DataPod::initFromJsonObj(const QJsonObject& obj)
{
    PodMetaTypes::registerOnce<DataPod>();
    activityId = unsignedTextNumber32(obj.value(QLatin1String("activityId")));
    type = static_cast<StudyActivityType>(unsignedTextNumber32(obj.value(QLatin1String("type"))));
    // The low 32 bits are taken as signed: the text "4294967295" becomes -1, while "-1" is not an
    // unsigned decimal and becomes 0.
    bizId = static_cast<int>(unsignedTextNumber32(obj.value(QLatin1String("bizId"))));
    courseId = unsignedTextNumber32(obj.value(QLatin1String("courseId")));
    courseName = valueText(obj.value(QLatin1String("courseName")));
    // Only a JSON string counts here; a number gives an empty title, unlike courseName, which
    // takes the number's text.
    title = obj.value(QLatin1String("title")).toString();
    // Unlike the other numbers, read through the variant's own conversion.
    count = static_cast<unsigned int>(obj.value(QLatin1String("count")).toVariant().toULongLong());
    startTime = unsignedTextNumber32(obj.value(QLatin1String("startTime")));
    endTime = unsignedTextNumber32(obj.value(QLatin1String("endTime")));
    // Not null after parsing: a missing "push" gives a PushPod read from an empty object.
    push = QSharedPointer<PushPod>::create(obj.value(QLatin1String("push")).toObject());
}

// Title, times, count and push are left out, so a retitled or rescheduled activity still matches;
// a null other does not.
bool DataPod::isSameActivity(const QSharedPointer<DataPod>& other) const
{
    return other && activityId == other->activityId && type == other->type && courseName == other->courseName
        && courseId == other->courseId && bizId == other->bizId;
}
