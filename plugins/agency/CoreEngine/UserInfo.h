#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "zolcoreengine_export.h"

// The engine's record of the signed-in user. A default record is all zeros
// and empty texts.
struct UserInfo
{
    quint64 uid = 0;
    QString userName;
    QString userAccount;
    QString profileText1;
    QString profileText2;
    QString telephone;
    QString email;
    quint8 profileFlag1 = 0;
    quint8 profileFlag2 = 0;
    quint8 profileFlag3 = 0;
    QString profileText3;
    quint64 cloudDiskID = 0;
    quint64 passwordLevel = 0; // 255: the password must be changed
    QString avatarUrl;
    QString avatarUrlJson;
    quint64 privacyFlags = 0;
    QString webData;
    quint32 accountProperty = 0;
    quint32 region = 0;
    QString appSecret;
};

// The record that replaces `current` when a server reply built `incoming`.
// The identity fields (uid, userName, telephone, privacyFlags, appSecret,
// region) always stay, and so does accountProperty, which only the
// login-information reply carries. Unless `full` (the complete user data),
// the web data, cloudDiskID and passwordLevel stay as well: a general
// information record does not carry them.
ZOLCOREENGINE_EXPORT UserInfo mergeUserInfo(const UserInfo& current, UserInfo incoming, bool full);

// One accepted grey-upgrade message.
struct GrayUpgradeMsgInfo
{
    quint64 msgId = 0;
    QString clientType;
    QDate expiryDate;
    QString grayVersion;
    QString grayUrl;
    QStringList forceList;
    quint8 reminderType = 0;
};
