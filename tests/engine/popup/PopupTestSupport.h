#pragma once

// The pop-up activity manager driven as the service drives it: channel-2
// messages through the server proxy into the real engine and its
// system-message manager, pictures and school data from a local server that
// is the chosen node, the program clock set by the test.

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTime>

#include <atomic>
#include <ctime>
#include <cstdlib>

#include "PopupActivityManager.h"
#include "SysMsgTestSupport.h"
#include "ZolTime.h"

namespace popuptest {

inline constexpr char kManagerFile[] = "plugins/agency/CoreEngine/PopupActivityManager";
inline constexpr int kChannel = 2;

// Local dates in a fixed zone, without daylight saving: UTC+8.
inline void pinLocalTime()
{
    qputenv("TZ", "UTC-8");
    tzset();
}

// The program clock, in seconds, set by the test.
class TestClock
{
public:
    static void install()
    {
        ZolTime::setTimeFunction([] { return secs().load() * 1000; });
    }
    static void set(qint64 value) { secs().store(value); }
    static qint64 now() { return secs().load(); }

private:
    static std::atomic<qint64>& secs()
    {
        static std::atomic<qint64> value{1750000000};
        return value;
    }
};

// Local time of a day of the tests' own calendar.
inline qint64 localTime(int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2025, 3, 1).addDays(day), QTime(hour, minute, second)).toSecsSinceEpoch();
}

// The JSON of an activity message.
struct Activity
{
    quint64 id = 0;
    qint64 start = 0;
    qint64 end = 0;
    quint64 pushChannel = 0;
    bool putInPc = true;
    bool putInPelorinX = false;
    int openWay = 1;
    QString picture; // "pc_url_new"
    QString url;
    QString name;

    QJsonObject object() const
    {
        return QJsonObject{
            {QStringLiteral("activity_id"), double(id)},
            {QStringLiteral("activity_name"), name},
            {QStringLiteral("pushChannel"), double(pushChannel)},
            {QStringLiteral("start_time"), double(start)},
            {QStringLiteral("end_time"), double(end)},
            {QStringLiteral("eventConfig"),
             QJsonObject{{QStringLiteral("put_in_pc"), putInPc}, {QStringLiteral("put_in_pelorinX"), putInPelorinX}}},
            {QStringLiteral("activityConfig"), QJsonObject{{QStringLiteral("open_way"), openWay},
                                                           {QStringLiteral("pc_url_new"), picture},
                                                           {QStringLiteral("activity_url"), url}}},
        };
    }
    QByteArray json() const { return QJsonDocument(object()).toJson(QJsonDocument::Compact); }
};

// A pop-up activity open around `now`, with its picture under "/img".
inline Activity openActivity(quint64 id, qint64 now, const QString& suffix = QStringLiteral(".png"))
{
    Activity a;
    a.id = id;
    a.start = now - 3600;
    a.end = now + 86400;
    a.picture = QStringLiteral("/img/%1%2").arg(id).arg(suffix);
    a.url = QStringLiteral("https://activity.invalid/%1").arg(id);
    a.name = QStringLiteral("Activity %1").arg(id);
    return a;
}

inline GetSystemMessage::SysMsg message(quint64 msgId, const QByteArray& appendix, quint32 tag = 17, quint8 flags = 0,
                                        quint16 cmd = 0)
{
    GetSystemMessage::SysMsg msg = sysmsgtest::record(msgId, tag, appendix, flags);
    msg.msgCmd = cmd;
    return msg;
}

// One fetch reply holding the channel-2 messages, in order.
inline bool deliverFetch(const QList<GetSystemMessage::SysMsg>& msgs)
{
    std::vector<GetSystemMessage::SysMsgNode> nodes;
    for (const GetSystemMessage::SysMsg& msg : msgs)
        nodes.push_back(sysmsgtest::node(kChannel, msg));
    return sysmsgtest::deliverFetch(nodes);
}

// Everything delivered has reached the manager, whose posted work (on this,
// the application's thread) has run, and what it asked of the system-message
// manager has been sent.
inline bool settlePopups(QObject* engine)
{
    if (!sysmsgtest::settle(engine))
        return false;
    QCoreApplication::sendPostedEvents();
    return sysmsgtest::settle(engine);
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Little-endian pieces of a cache file.
inline QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}
inline QByteArray u64(quint64 v)
{
    QByteArray b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}
inline QByteArray str(const QByteArray& s)
{
    return u64(quint64(s.size())) + s;
}

} // namespace popuptest
