#pragma once

#include <QVector>

#include "UserAccountInfo.h"
#include "zolbase_export.h"

// The accounts remembered on this machine, kept in the default settings store
// in the order given. Every member may be called from any thread.
class ZOLBASE_EXPORT SettingLocalAccount
{
public:
    // Replaces `accounts` by the stored list; false (and an empty list) when
    // nothing readable is stored.
    static bool readLocalAccount(QVector<UserAccountInfo>& accounts);
    // Stores `accounts` in place of the stored list, written at once.
    static bool saveLocalAccount(const QVector<UserAccountInfo>& accounts);
};
