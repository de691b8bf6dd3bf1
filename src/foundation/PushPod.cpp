/*
 * Reads four values from JSON or takes them ready-made, registering the type with Qt's meta-type
 * system either way. Both JSON constructors fill the members through initFromJsonObj, where a
 * missing key gives zero or an empty string.
 */
#include "PushPod.h"

#include <utility>

#include "PodJsonReadings.h"
#include "PodMetaTypes.h"
#include "ZolBaseUtils.h"

using namespace PodJsonReadings;

PushPod::PushPod(int endDay, QString nickname, quint64 studentUid, QString openPage)
    : endDay(endDay), nickname(std::move(nickname)), studentUid(studentUid), openPage(std::move(openPage))
{
    PodMetaTypes::registerOnce<PushPod>();
}

PushPod::PushPod(const QString& json)
{
    initFromJsonObj(ZolBaseUtils::stringToJsonObject(json));
}

PushPod::PushPod(const QJsonObject& obj)
{
    initFromJsonObj(obj);
}

PushPod::PushPod(const PushPod& other) = default;
PushPod::PushPod(PushPod&& other) noexcept = default;
PushPod& PushPod::operator=(const PushPod& other) = default;
PushPod& PushPod::operator=(PushPod&& other) noexcept = default;
PushPod::~PushPod() = default;

void PushPod::initFromJsonObj(const QJsonObject& obj)
{
    PodMetaTypes::registerOnce<PushPod>();
    // A number or a decimal text both work, but the value wraps at 32 bits: "4294967297" gives 1.
    endDay = static_cast<int>(unsignedTextNumber32(obj.value(QLatin1String("endDay"))));
    nickname = obj.value(QLatin1String("nickname")).toString();
    // Kept at 64 bits, so an identifier sent as text keeps digits that a JSON double would round.
    studentUid = unsignedTextNumber(obj.value(QLatin1String("studentUid")));
    openPage = valueText(obj.value(QLatin1String("openPage")));
}
