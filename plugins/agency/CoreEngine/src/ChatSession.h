#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

#include "ClusterID.h"

namespace ZolEngine {

// A chat conversation of the recent-chat list.
struct Session
{
    ClusterID clusterId;
    QString title;
    quint64 lastMessageId = 0;
    qint64 lastMessageTime = 0; // ms since the epoch
    int unreadCount = 0;
};

using SessionPtr = std::shared_ptr<Session>;

} // namespace ZolEngine

Q_DECLARE_METATYPE(ZolEngine::Session)
Q_DECLARE_METATYPE(ZolEngine::SessionPtr)
