#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One account remembered on this machine for the sign-in form. No credential
// is ever part of it.
struct UserAccountInfo
{
    QString account; // user name, telephone, e-mail or user id as typed
    quint64 uid = 0;
};

Q_DECLARE_METATYPE(UserAccountInfo)
