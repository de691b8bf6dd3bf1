/*
 * Sorts a client into a device group by its numeric type and writes its record as the JSON object
 * the client's windows read. getDeviceType() and toJson() share one table of type names, while the
 * four group tests compare the numbers themselves, so a new type has to be considered in both
 * places. The functions read only the record's own fields and change nothing.
 */
#include "userdeviceinfo.h"

#include <QHash>

namespace {

struct ClientTypeNames
{
    const char* deviceType;
    const char* jsonName;
};

// Built anew on each call, so callers keep their copy in a local as long as they use an iterator
// into it. The two names can differ: type 9 is "PC" as a device and "PC_x64" in the JSON.
QHash<quint32, ClientTypeNames> clientTypeNames()
{
    return {
        {0, {"PC", "PC"}},
        {1, {"Iphone", "Iphone"}},
        {2, {"Ipad", "Ipad"}},
        {3, {"WebClient", "WebClient"}},
        {4, {"AndroidPhone", "AndroidPhone"}},
        {5, {"AndroidPad", "AndroidPad"}},
        {6, {"AndroidTv", "AndroidTv"}},
        {7, {"PCTV", "PCTV"}},
        {8, {"AndroidChromeBook", "AndroidChromeBook"}},
        {9, {"PC", "PC_x64"}},
        {10, {"PCTV", "PCTV_x64"}},
        {11, {"PC", "PC_ARM"}},
        {31, {"Web", "Web"}},
    };
}

QString lookup(const QHash<quint32, QString>& table, quint32 key)
{
    return table.value(key, QStringLiteral("Unknown"));
}

} // namespace

UserDeviceInfo::~UserDeviceInfo() = default;

bool UserDeviceInfo::isPC() const
{
    // Type 8, the Chromebook, counts as a PC here. No type is in two of the four groups, and types
    // 3 and 31 are in none.
    return clientType == 0 || clientType == 8 || clientType == 9 || clientType == 11;
}

bool UserDeviceInfo::isPad() const
{
    return clientType == 2 || clientType == 5;
}

bool UserDeviceInfo::isTV() const
{
    return clientType == 6 || clientType == 7 || clientType == 10;
}

bool UserDeviceInfo::isMobile() const
{
    return clientType == 1 || clientType == 4;
}

QString UserDeviceInfo::getDeviceType() const
{
    const auto names = clientTypeNames();
    const auto found = names.constFind(clientType);
    return found == names.constEnd() ? QString() : QString::fromLatin1(found->deviceType);
}

QJsonObject UserDeviceInfo::toJson() const
{
    const auto names = clientTypeNames();
    const auto type = names.constFind(clientType);
    // "Unknow" for 0 is what the client's windows match on.
    const QHash<quint32, QString> osNames{
        {0, QStringLiteral("Unknow")}, {1, QStringLiteral("WinXP")}, {2, QStringLiteral("Vista")},
        {3, QStringLiteral("Win7")},   {4, QStringLiteral("iOS")},   {5, QStringLiteral("Linux")},
        {6, QStringLiteral("Mac")},    {7, QStringLiteral("Android")}};
    const QHash<quint32, QString> classroomNames{{OutClassroom, QStringLiteral("OutClassroom")},
                                                 {MasterInClassroom, QStringLiteral("MasterInClassroom")},
                                                 {SlaveInClassroom, QStringLiteral("SlaveInClassroom")}};

    QJsonObject json;
    json.insert(QStringLiteral("clientStatus"), clientStatus == 0 ? QStringLiteral("Login") : QStringLiteral("Logout"));
    json.insert(QStringLiteral("reason"), int(reason));
    json.insert(QStringLiteral("clientType"),
                type == names.constEnd() ? QStringLiteral("Unknown") : QString::fromLatin1(type->jsonName));
    json.insert(QStringLiteral("cVer"), cVer);
    json.insert(QStringLiteral("cFlag"), cFlag);
    json.insert(QStringLiteral("cLocalHostName"), cLocalHostName);
    // The plain number as text, not the dotted form: 0x0A000001 is written as "167772161".
    json.insert(QStringLiteral("cIP"), QString::number(cIP));
    json.insert(QStringLiteral("serverTime"), QString::number(serverTime));
    // An osFlag of 0 finds the table's own "Unknow"; a value without an entry, such as 8, gives
    // "Unknown".
    json.insert(QStringLiteral("osFlag"), lookup(osNames, osFlag));
    json.insert(QStringLiteral("classroomStatus"), lookup(classroomNames, quint32(classroomStatus)));
    json.insert(QStringLiteral("classID"), QString::number(classID));
    // The key's trailing blank is part of the format the windows read.
    json.insert(QStringLiteral("courseID "), QString::number(courseID));
    json.insert(QStringLiteral("schoolID"), QString::number(schoolID));
    json.insert(QStringLiteral("clientID"), QString::number(clientID));
    json.insert(QStringLiteral("equipments"), QString::number(equipments));
    return json;
}
