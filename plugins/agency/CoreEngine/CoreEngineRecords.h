#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

#include "zolcoreengine_export.h"

namespace ZolEngine {

// One access server. `id` is its IPv4 address as a 32-bit number.
class ZOLCOREENGINE_EXPORT ServiceGroupInfo
{
public:
    ServiceGroupInfo();
    ServiceGroupInfo(const ServiceGroupInfo& other);
    ServiceGroupInfo(ServiceGroupInfo&& other) noexcept;
    ServiceGroupInfo& operator=(const ServiceGroupInfo& other);
    ServiceGroupInfo& operator=(ServiceGroupInfo&& other) noexcept;
    ~ServiceGroupInfo();

    uint id = 0;
    QString name;
};

// One access server's speed-test result; rate -1 and delay -2 mean "not
// measured yet".
class ZOLCOREENGINE_EXPORT ServerSpeedInfo
{
public:
    ServerSpeedInfo();
    ServerSpeedInfo(const ServerSpeedInfo& other);
    ServerSpeedInfo(ServerSpeedInfo&& other) noexcept;
    ServerSpeedInfo& operator=(const ServerSpeedInfo& other);
    ServerSpeedInfo& operator=(ServerSpeedInfo&& other) noexcept;
    ~ServerSpeedInfo();

    // Quality of a result, 0 (best) to 5 (not tested).
    enum NetworkStatusLevel {
        LevelExcellent = 0,
        LevelGood = 1,
        LevelFair = 2,
        LevelPoor = 3,
        LevelUnreachable = 4,
        LevelNotTested = 5,
    };

    NetworkStatusLevel getLevel() const;
    // Display order: lower level first; then lower delay; then higher rate.
    bool operator<(const ServerSpeedInfo& other) const;

    uint id = 0;
    QString name;
    int rate = -1;  // per cent
    int delay = -2; // milliseconds
};

// A media server record; the library only copies it.
class ZOLCOREENGINE_EXPORT MediaServerInfo
{
public:
    MediaServerInfo();
    MediaServerInfo(const MediaServerInfo& other);
    MediaServerInfo(MediaServerInfo&& other) noexcept;
    MediaServerInfo& operator=(const MediaServerInfo& other);
    MediaServerInfo& operator=(MediaServerInfo&& other) noexcept;
    ~MediaServerInfo();

    uint id = 0;
    QString name;
    QVector<quint16> values;
};

// One person's time statistics of a class, field for field as the server's
// class-time reply carries them.
struct classtime_s
{
    quint64 uid = 0;
    quint8 byte1 = 0;
    quint8 byte2 = 0;
    quint32 startTime = 0;
    quint32 endTime = 0;
    quint32 value1 = 0;
    quint32 presence = 0; // not 0: the person counts as present
};
using StatisticsTimeInfo = classtime_s;

// One selected client reminder.
struct ReminderMsgInfo
{
    QString msgId;
    QString freq;
    QString exp;
    bool noRemind = false;
};

} // namespace ZolEngine

// One school of the list the client hands to CoreEngine::setSchoolList; the
// engine gives the texts and numbers no meaning of its own.
struct SchoolListEntry
{
    quint64 schoolId = 0;
    QString text1;
    QString text2;
    quint32 number1 = 0;
    quint32 number2 = 0;
    quint32 number3 = 0;
};

Q_DECLARE_METATYPE(ZolEngine::ServiceGroupInfo)
Q_DECLARE_METATYPE(ZolEngine::ServerSpeedInfo)
Q_DECLARE_METATYPE(ZolEngine::MediaServerInfo)
Q_DECLARE_METATYPE(ZolEngine::StatisticsTimeInfo)
