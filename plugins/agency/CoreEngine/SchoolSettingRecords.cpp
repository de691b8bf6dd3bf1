/*
 * Turns the JSON objects and arrays of a settings reply into plain records. Each loader reads
 * values by key and converts them to the member's type. They treat earlier content differently:
 * the subject and seat lists are cleared first, price slots are overwritten in place, and
 * free-version limits are appended to what is there. Building a seat from its values also
 * registers the seat types with Qt's meta-type system.
 */
#include "SchoolSettingRecords.h"

#include <QJsonValue>
#include <QStringList>

#include "SchoolSettingJson_p.h"

namespace Org {

namespace {

using schooljson::integerOf;

// Runs from the seat constructor, so Qt knows the type names before a seat can travel through a
// queued connection. The static's initialiser runs once, even when several threads build seats
// together. Keep seat construction out of the lambda: it would re-enter this function while the
// static is still being initialised.
void registerSeatTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<Org::SeatDetailResponsePod>("Org::SeatDetailResponsePod");
        qRegisterMetaType<QSharedPointer<Org::SeatDetailResponsePod>>("QSharedPointer<Org::SeatDetailResponsePod>");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

SeatDetailResponsePod::SeatDetailResponsePod(int seatNum, int isDc, int isHd, const QString& name)
    : seatNum(seatNum), isDc(isDc), isHd(isHd), name(name)
{
    registerSeatTypes();
}

QString SeatDetailResponsePod::toString() const
{
    // The name is substituted last, so a "%1" inside it is not taken for a placeholder by a later
    // arg().
    return QStringLiteral("seatNum:%1,isDc:%2,name:%3").arg(seatNum).arg(isDc).arg(name);
}

void SchoolSettingInfo::loadSubjectInfos(const QJsonArray& array)
{
    subjectInfos.clear();
    // Each element gives one entry in array order; one that is not an object gives an entry with
    // id 0 and an empty name.
    for (const QJsonValue& element : array) {
        const QJsonObject subject = element.toObject();
        subjectInfos.append(SubjectInfo{qint64(subject.value(QLatin1String("id")).toInt()),
                                        subject.value(QLatin1String("name")).toString()});
    }
}

void SchoolSettingInfo::loadSeatDetailList(const QJsonArray& array)
{
    seatDetailList.clear();
    for (const QJsonValue& element : array) {
        const QJsonObject seat = element.toObject();
        // Going through QVariant lets a numeric name arrive as text, where QJsonValue::toString()
        // would give an empty string.
        const QString name = seat.value(QLatin1String("name")).toVariant().toString();
        const int isHd = integerOf(seat.value(QLatin1String("isHd")));
        const int isDc = integerOf(seat.value(QLatin1String("isDc")));
        const int seatNum = integerOf(seat.value(QLatin1String("seatNum")));
        // The constructor takes isDc before isHd; all three numbers are ints, so a swap would
        // still compile.
        seatDetailList.append(SeatDetailResponsePod(seatNum, isDc, isHd, name));
    }
}

// Gives each list its full length of zeros, because the loaders assign by index and never grow a
// list.
SchoolPriceInfo::SchoolPriceInfo()
    : classPrices(classSizeCount, 0.0), hdCharge(classSizeCount, 0.0), fhdCharge(classSizeCount, 0.0),
      dcCharge(classSizeCount, 0.0), assistantCharge(classSizeCount, 0.0), hdAssistantCharge(classSizeCount, 0.0),
      fhdAssistantCharge(classSizeCount, 0.0), dcAssistantCharge(classSizeCount, 0.0)
{
}

void SchoolPriceInfo::initData(const QJsonObject& price)
{
    // Key "1vN" lands at index N - 1: a "1v3" of 4550 makes classPrices[2] 45.5. Dividing by 100.0
    // rather than 100 keeps the fraction.
    for (int i = 1; i <= classSizeCount && i <= classPrices.size(); ++i)
        classPrices[i - 1] = integerOf(price.value(QStringLiteral("1v%1").arg(i))) / 100.0;

    fillPriceData(hdCharge, QStringLiteral("hd_charge"), price);
    fillPriceData(fhdCharge, QStringLiteral("fhd_charge"), price);
    fillPriceData(dcCharge, QStringLiteral("dc_charge"), price);
    fillPriceData(assistantCharge, QStringLiteral("assistant_charge"), price);
    fillPriceData(hdAssistantCharge, QStringLiteral("hd_assistant_charge"), price);
    fillPriceData(fhdAssistantCharge, QStringLiteral("fhd_assistant_charge"), price);
    fillPriceData(dcAssistantCharge, QStringLiteral("dc_assistant_charge"), price);

    auto amount = [&price](const char* key) { return integerOf(price.value(QLatin1String(key))) / 100.0; };
    classRecord = amount("class_record");
    liveStart = amount("live_start");
    liveTraffic = amount("live_traffic");
    videoStorage = amount("video_storage");
    videoTraffic = amount("video_traffic");
    arrearsAmount = amount("arrears_amount");
    resourceCharge = amount("resource_charge");
    voiceSms = amount("voice_sms");
    foreignSms = amount("foreign_sms");
    domesticSms = amount("domestic_sms");
    reminderCharge = amount("reminder_charge");
    monitorPictureStorage = amount("monitor_picture_storage");
    voiceCallback = amount("voice_callback");
    // The two auto prices are stored as received, without the division by 100 used for the amounts
    // above.
    autoPrice = integerOf(price.value(QLatin1String("auto_price")));
    autoPriceLower = integerOf(price.value(QLatin1String("auto_price_lower")));
    customCharge = price.value(QLatin1String("custom_charge")).toString();
    uid = price.value(QLatin1String("uid")).toVariant().toULongLong();
    priceType = integerOf(price.value(QLatin1String("price_type")));
}

void SchoolPriceInfo::fillPriceData(QVector<double>& list, const QString& key, const QJsonObject& price)
{
    // Empty parts are kept so that positions still match class sizes: "100,,300" gives 1.0, 0.0
    // and 3.0. A missing key or a non-string value splits into one empty part, which sets slot 0
    // to zero and leaves the other slots as they were.
    const QStringList parts = price.value(key).toString().split(QLatin1Char(','), Qt::KeepEmptyParts);
    // The list keeps its length whatever the reply holds.
    const int limit = qMin(classSizeCount, list.size());
    for (int i = 0; i < parts.size() && i < limit; ++i)
        list[i] = parts.at(i).toInt(nullptr, 10) / 100.0;
}

void FreeVersionInfo::initData(const QJsonObject& limits)
{
    if (limits.isEmpty())
        return;
    // Fixes the order of the result, wisdom before online. A mode that is absent or empty adds no
    // entry, so readers should go by the mode field and not by position.
    const QPair<int, const char*> modes[] = {{0, "wisdomMode"}, {1, "onlineMode"}};
    for (const auto& mode : modes) {
        const QJsonObject limit = limits.value(QLatin1String(mode.second)).toObject();
        if (limit.isEmpty())
            continue;
        freeVersionDatas.append(FreeVersionData{mode.first, integerOf(limit.value(QLatin1String("onStageCount"))),
                                                integerOf(limit.value(QLatin1String("classroomTimeLength")))});
    }
}

} // namespace Org
