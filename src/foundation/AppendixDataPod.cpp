/*
 * Builds a record that ties an option and an event to a shared DataPod, from ready values or from
 * JSON. Both JSON constructors pass through initFromJsonObj, which also keeps the source object in
 * rawJson. Comparison and validity are decided by the DataPod alone, so option, event and timeTag
 * play no part in them.
 */
#include "AppendixDataPod.h"

#include <utility>

#include "PodMetaTypes.h"
#include "ZolBaseUtils.h"

AppendixDataPod::AppendixDataPod(StudyActivityOption option, StudyActivityEvent event,
                                 QSharedPointer<DataPod> data, unsigned int timeTag, quint64 extraValue)
    : option(option), event(event), data(std::move(data)), timeTag(timeTag), extraValue(extraValue)
{
    PodMetaTypes::registerOnce<AppendixDataPod>();
}

AppendixDataPod::AppendixDataPod(const QString& json)
{
    initFromJsonObj(ZolBaseUtils::stringToJsonObject(json));
}

AppendixDataPod::AppendixDataPod(const QJsonObject& obj)
{
    initFromJsonObj(obj);
}

AppendixDataPod::AppendixDataPod(const AppendixDataPod& other) = default;
AppendixDataPod::AppendixDataPod(AppendixDataPod&& other) noexcept = default;
AppendixDataPod& AppendixDataPod::operator=(const AppendixDataPod& other) = default;
AppendixDataPod& AppendixDataPod::operator=(AppendixDataPod&& other) noexcept = default;
AppendixDataPod::~AppendixDataPod() = default;

void AppendixDataPod::initFromJsonObj(const QJsonObject& obj)
{
    PodMetaTypes::registerOnce<AppendixDataPod>();
    rawJson = obj;
    // Only whole JSON numbers within int range count here; decimal texts give 0.
    option = static_cast<StudyActivityOption>(obj.value(QLatin1String("option")).toInt(0));
    event = static_cast<StudyActivityEvent>(obj.value(QLatin1String("event")).toInt(0));
    // Without a "data" object this still creates a pod, from an empty object, so isValid() holds
    // after every parse.
    data = QSharedPointer<DataPod>::create(obj.value(QLatin1String("data")).toObject());
    bodyListCCInAppendix = obj.value(QLatin1String("bodyListCCInAppendix")).toArray();
    // Read as a signed int first: 2147483648 is out of range and gives 0.
    timeTag = static_cast<unsigned int>(obj.value(QLatin1String("timeTag")).toInt(0));
}

bool AppendixDataPod::isSameActivity(const QSharedPointer<AppendixDataPod>& other) const
{
    // A null on either side gives false, so two records without data are not the same activity.
    return other && other->data && data && data->isSameActivity(other->data);
}

bool AppendixDataPod::isValid() const
{
    return !data.isNull();
}
