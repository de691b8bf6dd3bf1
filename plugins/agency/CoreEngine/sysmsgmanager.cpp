#include "sysmsgmanager.h"

#include "ListenSubscriptions.h"

#include <optional>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include "BinaryReader.h"
#include "CoreEngine.h"
#include "CoreEngineImplCommon.h"
#include "EngineLog.h"
#include "EngineGate.h"
#include "LogUpload.h"
#include "ServerProxyQt/detail/ListenerSupport.h"
#include "ZolProcessExit.h"

// Quoted like plain qDebug, in the engine's category of this file.
#define SYSMSG_INFO ZOL_ENGINE_INFO("plugins/agency/CoreEngine/sysmsgmanager").quote()
#define SYSMSG_WARNING ZOL_ENGINE_WARNING("plugins/agency/CoreEngine/sysmsgmanager").quote()

namespace {

constexpr int kUploadLogChannel = 1;
constexpr int kPopupActivityChannel = 2;
constexpr int kConfirmLoginChannel = 3;
constexpr int kTodoChannel = 6;
constexpr int kGrayUpgradeChannel = 7;

constexpr quint32 kLogCommandTag = 3;
constexpr qint64 kLogCommandKeepHours = 720; // older commands are deleted, not marked read
// A to-do channel holding this many messages has its oldest deleted.
constexpr std::size_t kTodoChannelFull = 5;

// The signed-in user of the facade; 0 once the engine is gone or going.
quint64 currentUid()
{
    return ZolEngine::detail::callLiveEngine<quint64>([](ZolEngine::CoreEngine* engine) { return engine->uid(); },
                                                      0);
}

} // namespace

QAtomicPointer<SysMsgManager> SysMsgManager::m_pInstance = nullptr;
QThread* SysMsgManager::m_pThread = nullptr;
QReadWriteLock SysMsgManager::m_lock;

SysMsgManager* SysMsgManager::instance()
{
    SysMsgManager* manager = m_pInstance.loadAcquire();
    if (manager)
        return manager;

    QWriteLocker locker(&m_lock);
    manager = m_pInstance.loadAcquire();
    if (!manager) {
        m_pThread = new QThread();
        m_pThread->setObjectName(QStringLiteral("QThread-SysMsgManager"));
        manager = new SysMsgManager();
        manager->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
        m_pInstance.storeRelease(manager);
        // Stopped when the application object goes, if nothing released it first.
        ZolProcessExit::add(ZolProcessExit::Managers, [] { SysMsgManager::release(); });
    }
    return manager;
}

void SysMsgManager::release()
{
    SysMsgManager* manager = m_pInstance.loadAcquire();
    if (!manager)
        return;
    // Commands still queued are dropped: the one under way finishes, and
    // neither the call below nor the thread's end waits behind a backlog.
    manager->m_stopping.store(true, std::memory_order_release);
    QCoreApplication::removePostedEvents(manager);
    // The subscriptions end on the manager's own thread before anything goes
    // away, so no message reaches a handler of a manager being deleted. This
    // runs outside the lock: a handler may still be calling instance().
    ZolEngine::endListenSubscriptions(manager);

    QWriteLocker locker(&m_lock);
    manager = m_pInstance.loadAcquire();
    if (!manager)
        return;

    QCoreApplication::removePostedEvents(manager);
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    m_pInstance.storeRelease(nullptr);
    delete manager;
}

SysMsgManager::SysMsgManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<SysMsgInfo>("SysMsgInfo");
    qRegisterMetaType<SysMsgInfoPtr>("SysMsgInfoPtr");
    qRegisterMetaType<std::vector<SysMsgInfoPtr>>("std::vector<SysMsgInfoPtr>");
    qRegisterMetaType<std::vector<std::pair<quint16, quint64>>>("std::vector<std::pair<quint16, quint64>>");
    qRegisterMetaType<std::vector<quint64>>("std::vector<quint64>");
}

SysMsgManager::~SysMsgManager() = default;

void SysMsgManager::init()
{
    if (!ZolEngine::detail::firstRunOnOwnThread(this, "init", m_initialised))
        return;
    listen(this, &SysMsgManager::onGetLatestSystemMessage);
    listen(this, &SysMsgManager::onDeleteSystemMessage);
    listen(this, &SysMsgManager::onSystemMessageInform);
    listen(this, &SysMsgManager::onSystemNoticeInform);

    connect(this, &SysMsgManager::signalsSetGrayUpgradeMessageToRead, this,
            [this](std::vector<quint64> msgVec) { setMessageToRead(kGrayUpgradeChannel, std::move(msgVec)); });
    connect(this, &SysMsgManager::signalsDeleteChannelMsgs, this, &SysMsgManager::deleteChannelMsgs);
    connect(this, &SysMsgManager::signalsSetToReadChannelMsgs, this, &SysMsgManager::setMessageToRead);
}

void SysMsgManager::request()
{
    // Queued even when the caller is already on the manager's thread, so the user id is the one
    // current when fetchLatest() runs, not when request() was called.
    QMetaObject::invokeMethod(this, [this]() { fetchLatest(); }, Qt::QueuedConnection);
}

void SysMsgManager::fetchLatest()
{
    if (sendsNoMore())
        return;
    // Whatever an earlier fetch left unfinished is of no use any more.
    m_collector = FragmentCollector();

    const std::pair<quint16, quint8> wanted[] = {
        {kUploadLogChannel, 100}, {kTodoChannel, 5}, {kGrayUpgradeChannel, 100},
        {kPopupActivityChannel, 100}, {kConfirmLoginChannel, 100}};
    std::vector<GetLatestSystemMessage::ChannelRequest> channels;
    for (const auto& [channelType, count] : wanted) {
        GetLatestSystemMessage::ChannelRequest entry;
        entry.channelType = channelType;
        entry.count = count;
        channels.push_back(entry);
    }
    GetLatestSystemMessage request(currentUid(), channels);
    request.send();
}

int SysMsgManager::todoNum()
{
    // Taken before the lock, so the engine is not called with m_todoMutex held. Counts are kept
    // per user; one without a stored count gets 0.
    const quint64 uid = currentUid();
    std::lock_guard<std::mutex> lock(m_todoMutex);
    const auto it = m_todoNums.find(uid);
    return it == m_todoNums.end() ? 0 : it->second;
}

bool SysMsgManager::sendsNoMore() const
{
    return m_stopping.load(std::memory_order_acquire) || ZolEngine::detail::engineGateClosed();
}

void SysMsgManager::setMessageToRead(int channelType, std::vector<quint64> msgVec)
{
    if (sendsNoMore())
        return;
    for (quint64 msgId : msgVec)
        SYSMSG_INFO << "setMessageToRead, type:" << channelType << ", msgId:" << msgId;

    SetSystemMessageAsRead request(currentUid(), static_cast<quint16>(channelType), msgVec);
    request.send();
}

void SysMsgManager::deleteChannelMsgs(std::vector<std::pair<quint16, quint64>> msgs)
{
    if (msgs.empty() || sendsNoMore())
        return;

    std::vector<DeleteSystemMessage::ChannelRequest> channels;
    channels.reserve(msgs.size());
    for (const auto& [channelType, msgId] : msgs) {
        DeleteSystemMessage::ChannelRequest entry;
        entry.channelType = channelType;
        entry.msgId = msgId;
        channels.push_back(entry);
    }
    DeleteSystemMessage request(currentUid(), channels);
    request.send();
}

void SysMsgManager::onGetLatestSystemMessage(std::shared_ptr<GetLatestSystemMessage::Response> response)
{
    if (!response)
        return;
    if (response->GetResponseCode() != 0) {
        SYSMSG_WARNING << "response error: " << response->GetResponseCode();
        return;
    }

    const quint16 index = response->GetFragmentIndex();
    const quint16 count = response->GetFragmentCount();
    if (count == 0 || index >= count) {
        SYSMSG_WARNING << "fragment out of range, index:" << index << ", count:" << count;
        return;
    }

    // Fragment 0 starts a reply; any other fragment must be the next one of
    // the reply under way, or the reply is incomplete and dropped.
    FragmentCollector& collector = m_collector;
    if (index == 0) {
        collector = FragmentCollector();
        collector.count = count;
    } else if (collector.count != count || collector.next != index) {
        SYSMSG_WARNING << "fragment out of sequence, index:" << index << ", count:" << count;
        collector = FragmentCollector();
        return;
    }

    const std::vector<GetSystemMessage::SysMsgNode>& nodes = response->GetMsgList();
    qint64 payloadBytes = 0;
    for (const GetSystemMessage::SysMsgNode& node : nodes)
        payloadBytes += node.GetMsg().GetPayload().size();
    if (collector.messages + qint64(nodes.size()) > kMaxFetchMessages
        || collector.payloadBytes + payloadBytes > kMaxFetchPayloadBytes) {
        SYSMSG_WARNING << "system message fetch too large, dropped, fragments:" << count;
        collector = FragmentCollector();
        return;
    }
    collector.messages += int(nodes.size());
    collector.payloadBytes += payloadBytes;
    for (const GetSystemMessage::SysMsgNode& node : nodes)
        collector.channelMsgs[int(node.GetChannelType())].push_back(toSysMsgInfo(node.GetMsg()));
    collector.next = quint16(index + 1);

    if (index + 1 != count)
        return;
    // The last fragment: nothing reads the collected messages again.
    const ChannelMsgs channelMsgs = std::move(collector.channelMsgs);
    collector = FragmentCollector();
    generateSysMsgs(channelMsgs, false, false);
    emit signalsSysMsgSyncFinised();
}

void SysMsgManager::onDeleteSystemMessage(std::shared_ptr<DeleteSystemMessage::Response> response)
{
    if (!response)
        return;
    if (response->GetResponseCode() != 0) {
        SYSMSG_WARNING << "response error: " << response->GetResponseCode();
        return;
    }
    for (const DeleteSystemMessage::FailChannel& failed : response->GetFailChannelList())
        SYSMSG_WARNING << "fail channel: " << failed.GetChannelType() << failed.GetCode();
}

void SysMsgManager::onSystemMessageInform(std::shared_ptr<SystemMsgInform> inform)
{
    if (!inform)
        return;
    SYSMSG_INFO << "0x03090008 Recv SystemMessageInform";
    onPushed(inform->GetChannelType(), inform->GetMsg());
}

void SysMsgManager::onSystemNoticeInform(std::shared_ptr<SystemNoticeInform> inform)
{
    if (!inform)
        return;
    SYSMSG_INFO << "0x03090009 Recv SystemNoticeInform";
    onPushed(inform->GetChannelType(), inform->GetMsg());
}

// A push runs through the same channel handling as a fetch, as a map with one message. Being
// alone, it cannot reach kTodoChannelFull, so a push does not cause a to-do deletion.
void SysMsgManager::onPushed(int channelType, const GetSystemMessage::SysMsg& msg)
{
    ChannelMsgs channelMsgs;
    channelMsgs[channelType].push_back(toSysMsgInfo(msg));
    generateSysMsgs(channelMsgs, true, true);
}

SysMsgInfoPtr SysMsgManager::toSysMsgInfo(const GetSystemMessage::SysMsg& msg)
{
    auto info = std::make_shared<SysMsgInfo>();
    info->msgId = msg.GetMsgId();
    info->msgExtra = msg.GetMsgExtra();
    info->msgCmd = msg.GetMsgCmd();
    info->msgFlags = msg.GetMsgFlags();
    info->time = msg.GetTime();
    if (info->msgCmd != 0)
        return info;

    // Every length is checked against the bytes left: a damaged payload
    // gives an empty appendix and text.
    ZolEngine::BinaryReader reader(msg.GetPayload());
    info->tag = reader.readUInt32();
    const quint32 appendixLength = reader.readUInt32();
    if (appendixLength > 0)
        info->appendix = reader.readBytes(appendixLength);
    info->text = QString::fromStdString(reader.readString());
    if (!reader.ok())
        SYSMSG_WARNING << "damaged system message payload, msgId:" << info->msgId;
    return info;
}

void SysMsgManager::generateSysMsgs(const ChannelMsgs& channelMsgs, bool isModify, bool isInform)
{
    SYSMSG_INFO << "generate System Msgs, size:" << channelMsgs.size() << ", isModify:" << isModify
            << ", isInform:" << isInform;

    DeleteList deleteList;
    ReadMap readMap;
    // The messages of a channel, or null when it has none.
    auto channel = [&channelMsgs](int channelType) -> const std::vector<SysMsgInfoPtr>* {
        const auto it = channelMsgs.find(channelType);
        return it == channelMsgs.end() || it->second.empty() ? nullptr : &it->second;
    };
    auto received = [](const char* name, std::size_t size) {
        SYSMSG_INFO.noquote() << QStringLiteral("Recv %1 System Msg, %2").arg(QLatin1String(name)).arg(size);
    };

    if (const auto* msgs = channel(kUploadLogChannel)) {
        received("UploadLog", msgs->size());
        uploadLog(*msgs, deleteList, readMap);
    }

    if (const auto* msgs = channel(kGrayUpgradeChannel)) {
        received("GrayUpgrade", msgs->size());
        if (!isModify)
            emit signalsSysMsgInform(kGrayUpgradeChannel, *msgs, isInform);
    }

    if (const auto* msgs = channel(kTodoChannel)) {
        received("Todo", msgs->size());
        if (const SysMsgInfoPtr chosen = filterTodos(*msgs)) {
            const quint64 uid = currentUid();
            const int count = parserTodo(chosen);
            {
                std::lock_guard<std::mutex> lock(m_todoMutex);
                m_todoNums[uid] = count;
            }
            // Outside the lock: a receiver may ask todoNum().
            emit signalsSysMsgInform(kTodoChannel, std::vector<SysMsgInfoPtr>{chosen}, isInform);
        }
        if (msgs->size() >= kTodoChannelFull)
            deleteList.emplace_back(kTodoChannel, msgs->front()->msgId);
    }

    if (const auto* msgs = channel(kPopupActivityChannel)) {
        received("PopupActivity", msgs->size());
        emit signalsSysMsgInform(kPopupActivityChannel, *msgs, isInform);
    }

    if (const auto* msgs = channel(kConfirmLoginChannel)) {
        received("ConfirmLogin", msgs->size());
        if (!isModify)
            emit signalsSysMsgInform(kConfirmLoginChannel, *msgs, isInform);
    }

    deleteChannelMsgs(deleteList);
    for (const auto& [channelType, ids] : readMap)
        setMessageToRead(channelType, ids);
}

void SysMsgManager::uploadLog(const std::vector<SysMsgInfoPtr>& msgs, DeleteList& deleteList, ReadMap& readMap)
{
    for (const SysMsgInfoPtr& msg : msgs) {
        if (msg->tag != kLogCommandTag) {
            SYSMSG_INFO << "useless tag:" << msg->tag;
            continue;
        }
        if (msg->msgFlags == 1) {
            SYSMSG_INFO << "readed:" << msg->msgId;
            acknowledgeLogCommand(*msg, deleteList, readMap);
            continue;
        }

        QJsonObject command;
        if (!ZolEngine::detail::appendixObject(msg->appendix, command)
            || !command.contains(QLatin1String("CreateTime")))
            continue;
        const int createTime = command.value(QLatin1String("CreateTime")).toInt();
        if (!command.contains(QLatin1String("Source"))) {
            SYSMSG_INFO << "old version:" << msg->msgId;
        } else {
            const int source = command.value(QLatin1String("Source")).toInt();
            const int logType = command.value(QLatin1String("LogType")).toInt();
            const int appId = command.value(QLatin1String("AppId")).toInt();
            const bool matches = (appId == 0 || appId == 1) && (logType >= 0 && logType <= 2)
                                 && (source == 0 || source == 1);
            if (!matches) {
                SYSMSG_INFO << "unmatch appId:" << appId << " logType:" << logType << " source:" << source
                        << " msgID:" << msg->msgId;
                continue;
            }
        }

        // A command is carried out once per run, however often it comes again
        // before its acknowledgement lands. Nothing but CreateTime is taken
        // from it: the destination is the engine's own content address.
        if (m_doneLogCommands.insert(msg->msgId).second) {
            struct Sender
            {
                quint64 uid = 0;
                QString telephone;
                QString dynamicUrl;
            };
            const std::optional<Sender> sender = ZolEngine::detail::callLiveEngine<std::optional<Sender>>(
                [](ZolEngine::CoreEngine* engine) {
                    return Sender{engine->uid(), engine->telephone(), engine->cdnDynamicUrl()};
                },
                std::nullopt);
            if (sender) {
                SYSMSG_INFO << "upload log files, msgId:" << msg->msgId << ", createTime:" << createTime;
                LogUpload::uploadDebugFiles(sender->uid, sender->telephone, sender->dynamicUrl, qint64(createTime),
                                            QString());
            }
        } else {
            SYSMSG_INFO << "log files already uploaded, msgId:" << msg->msgId;
        }
        acknowledgeLogCommand(*msg, deleteList, readMap);
    }
}

void SysMsgManager::acknowledgeLogCommand(const SysMsgInfo& msg, DeleteList& deleteList, ReadMap& readMap)
{
    // Whole hours, rounded down: 720 hours and 59 minutes still counts as 720 and gives a read
    // mark, 721 hours a deletion. A time ahead of the local clock counts as recent.
    const qint64 ageHours = (QDateTime::currentSecsSinceEpoch() - qint64(msg.time)) / 3600;
    if (ageHours <= kLogCommandKeepHours) {
        if (msg.msgFlags != 1)
            readMap[kUploadLogChannel].push_back(msg.msgId);
        return;
    }
    // One channel-1 entry, with the greatest id among the old commands.
    for (auto& entry : deleteList) {
        // Old commands with ids 12, 40 and 25 leave the entry at 12, then 40, then still 40. The
        // channel is compared because the list is shared with other channels.
        if (entry.first == kUploadLogChannel) {
            if (entry.second < msg.msgId)
                entry.second = msg.msgId;
            return;
        }
    }
    deleteList.emplace_back(kUploadLogChannel, msg.msgId);
}

// Picks the message with the greatest timeTag. The map sorts by it, and a later message replaces
// an earlier one with the same tag: for 5, 9, 9 the result is the second 9.
SysMsgInfoPtr SysMsgManager::filterTodos(const std::vector<SysMsgInfoPtr>& msgs)
{
    std::map<int, SysMsgInfoPtr> byTimeTag;
    for (const SysMsgInfoPtr& msg : msgs) {
        QJsonObject object;
        if (ZolEngine::detail::appendixObject(msg->appendix, object) && object.contains(QLatin1String("timeTag")))
            byTimeTag[object.value(QLatin1String("timeTag")).toInt()] = msg;
    }
    return byTimeTag.empty() ? SysMsgInfoPtr() : byTimeTag.rbegin()->second;
}

int SysMsgManager::parserTodo(const SysMsgInfoPtr& msg)
{
    QJsonObject object;
    if (!msg || !ZolEngine::detail::appendixObject(msg->appendix, object))
        return 0;
    // Each missing level yields an empty object and finally 0, so {"data":{"redNum":4}} gives 4
    // and an appendix without data gives 0.
    return object.value(QLatin1String("data")).toObject().value(QLatin1String("redNum")).toInt();
}
