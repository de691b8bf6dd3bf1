#pragma once

#include <memory>

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include "zolcoreengine_export.h"

// One client on which the signed-in user's account is signed in, or the
// client that signed this one out. clientType always holds the plain value
// (1 an iPhone, ...), never the byte-reversed form of the server messages.
struct ZOLCOREENGINE_EXPORT UserDeviceInfo
{
    enum ClassroomStatus : qint32 {
        OutClassroom = 0,
        MasterInClassroom = 1,
        SlaveInClassroom = 2,
    };

    UserDeviceInfo() = default;
    UserDeviceInfo(const UserDeviceInfo&) = default;
    UserDeviceInfo& operator=(const UserDeviceInfo&) = default;
    virtual ~UserDeviceInfo();

    bool isPC() const;
    bool isPad() const;
    bool isTV() const;
    bool isMobile() const;
    // Empty for a type without a name.
    QString getDeviceType() const;
    // Every number but "reason" as decimal text, so 64-bit ids keep their digits.
    QJsonObject toJson() const;

    quint32 clientStatus = 0; // 0 signed in, anything else signed out
    quint8 reason = 1;
    quint32 clientType = 0;
    QString cVer;
    QString cFlag;
    QString cLocalHostName;
    quint32 osFlag = 0;
    quint32 cIP = 0; // first octet in the most significant byte
    quint32 serverTime = 0; // seconds since the epoch
    ClassroomStatus classroomStatus = OutClassroom;
    quint64 classID = 0;
    quint64 courseID = 0;
    quint64 schoolID = 0;
    quint8 clientID = 0;
    quint64 equipments = 0;
    QString fakeName; // display name, numbered where names repeat
};

// Shared, not copied: the device manager's list, its getters and its signals
// hand out the same records (see UserDeviceManager on who writes them).
using UserDeviceInfoPtr = std::shared_ptr<UserDeviceInfo>;

Q_DECLARE_METATYPE(UserDeviceInfoPtr)
