/*
 * Sorts incoming system messages by channel and gives each handled kind its own reaction.
 * onSysMsgInform is the entry point: a to-do batch updates the red-dot count, a grey-upgrade batch
 * goes through handleGrayUpgradeMessages and the ids it returns are sent on to be marked read, and
 * popup and login-confirmation batches go to their own handlers. Other channels are ignored.
 * m_todoRedDotCount is shared with getTodoRedDotCount and decides whether a to-do message counts
 * as a change.
 */
#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaObject>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "AvatarManager.h"
#include "EngineLog.h"
#include "PopupActivityManager.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxyQt/ListenerSupport.h"
#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"
#include "ZolTime.h"
#include "ZolTrack.h"
#include "loginobject.h"
#include "serverlistcontrol.h"
#include "sysmsgmanager.h"


namespace ZolEngine {

using detail::appendixObject;
using detail::jsonUnsigned;
using detail::kLogFile;

// --- system messages -------------------------------------------------------------------------------

namespace {

constexpr int kPopupActivityChannel = 2;
constexpr int kConfirmLoginChannel = 3;
constexpr int kTodoChannel = 6;
constexpr int kGrayUpgradeChannel = 7;
constexpr quint32 kConfirmLoginTag = 18;

} // namespace

int CoreEngineImpl::getTodoRedDotCount()
{
    // Refreshes the stored count without a signal, so a later to-do message carrying the same
    // number is not announced as a change.
    const int count = SysMsgManager::instance()->todoNum();
    m_todoRedDotCount.store(count);
    return count;
}

void CoreEngineImpl::onSysMsgInform(int channelType, const std::vector<SysMsgInfoPtr>& msgs, bool isInform)
{
    ZOL_ENGINE_INFO(kLogFile) << "Core Engine Process System Msgs, channelType:" << channelType
                              << ", msg size:" << msgs.size() << ", isInform:" << isInform;

    switch (channelType) {
    case kTodoChannel:
        ZOL_ENGINE_INFO(kLogFile) << "Process Todo Messages";
        for (const SysMsgInfoPtr& msg : msgs) {
            QJsonObject object;
            if (!msg || !appendixObject(msg->appendix, object))
                continue;
            const QJsonObject data = object.value(QLatin1String("data")).toObject();
            if (!object.contains(QLatin1String("data")) || !data.contains(QLatin1String("redNum")))
                continue;
            // Messages apply in order, so one batch can signal more than once: starting from 3,
            // the counts 4, 4, 5 signal 4 and then 5. A redNum that is not a JSON integer reads as
            // 0.
            const int count = data.value(QLatin1String("redNum")).toInt();
            if (count != m_todoRedDotCount.load()) {
                m_todoRedDotCount.store(count);
                emit signalBacklogCountChanged(count);
            }
        }
        break;
    case kGrayUpgradeChannel: {
        ZOL_ENGINE_INFO(kLogFile) << "Process GrayUpgrade Messages";
        std::vector<quint64> toRead = handleGrayUpgradeMessages(msgs);
        if (!toRead.empty())
            emit SysMsgManager::instance()->signalsSetGrayUpgradeMessageToRead(std::move(toRead));
        break;
    }
    case kPopupActivityChannel:
        ZOL_ENGINE_INFO(kLogFile) << "Process PopupActivity Messages";
        ZOL_ENGINE_INFO(kLogFile) << QStringLiteral("Core Engine Process Popup Activity Msg, %1").arg(msgs.size());
        if (!msgs.empty()) {
            ZOL_ENGINE_INFO(kLogFile) << "processActivityMsg, size:" << msgs.size() << ", isInform:" << isInform;
            PopupActivityManager::instance().processActivityMsg(msgs, isInform);
        }
        break;
    case kConfirmLoginChannel:
        ZOL_ENGINE_INFO(kLogFile) << "Process ConfirmLogin Messages";
        processConfirmLoginMsgs(msgs);
        break;
    default:
        break;
    }
}

// Looks for the last expired or read confirmation ahead of the first live one and requests a
// delete that names that id alone. With ids 5 expired, 6 of another tag, 7 read and 8 live, the
// delete names 7.
void CoreEngineImpl::processConfirmLoginMsgs(const std::vector<SysMsgInfoPtr>& msgs)
{
    bool found = false;
    quint64 lastObsolete = 0;
    // Milliseconds since the epoch, read once for the batch.
    const qint64 now = ZolTime::getMSecsSinceEpoch();
    for (const SysMsgInfoPtr& msg : msgs) {
        QJsonObject object;
        if (!msg || msg->tag != kConfirmLoginTag || !appendixObject(msg->appendix, object)
            || !object.contains(QLatin1String("overTime")))
            continue;
        const quint64 overTime = jsonUnsigned(object.value(QLatin1String("overTime")));
        // A clock reading of zero or less expires nothing; the test also keeps a negative value
        // from becoming huge in the unsigned cast. At exactly overTime the confirmation is still
        // live.
        const bool expired = now > 0 && quint64(now) > overTime;
        if (expired || (msg->msgFlags & 0x01)) {
            found = true;
            lastObsolete = msg->msgId;
            continue;
        }
        // A live, unread confirmation: what follows stays for a later batch.
        break;
    }
    if (found)
        emit SysMsgManager::instance()->signalsDeleteChannelMsgs({{quint16(kConfirmLoginChannel), lastObsolete}});
}

} // namespace ZolEngine
