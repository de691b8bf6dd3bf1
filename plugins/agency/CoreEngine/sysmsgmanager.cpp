#include "sysmsgmanager.h"

#include "ListenSubscriptions.h"

#include <QDebug>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include "CoreEngine.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

namespace {

constexpr int kGrayUpgradeChannel = 7;

// The signed-in user of the facade; 0 once the engine is gone.
quint64 currentUid()
{
    ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance();
    return engine ? engine->uid() : 0;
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
    }
    return manager;
}

void SysMsgManager::release()
{
    SysMsgManager* manager = m_pInstance.loadAcquire();
    if (!manager)
        return;
    // The subscriptions end on the manager's own thread before anything goes
    // away, so no message reaches a handler of a manager being deleted. This
    // runs outside the lock: a handler may still be calling instance().
    QThread* const ownThread = manager->thread();
    if (ownThread && ownThread->isRunning() && QThread::currentThread() != ownThread)
        QMetaObject::invokeMethod(
            manager, [manager]() { ZolEngine::endListenSubscriptions(manager); }, Qt::BlockingQueuedConnection);
    else
        ZolEngine::endListenSubscriptions(manager);

    QWriteLocker locker(&m_lock);
    manager = m_pInstance.loadAcquire();
    if (!manager)
        return;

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
    listen(this, &SysMsgManager::onGetLatestSystemMessage);
    listen(this, &SysMsgManager::onDeleteSystemMessage);
    listen(this, &SysMsgManager::onSystemMessageInform);
    listen(this, &SysMsgManager::onSystemNoticeInform);

    connect(this, &SysMsgManager::signalsSetGrayUpgradeMessageToRead, this,
            [this](std::vector<quint64> msgVec) { setMessageToRead(kGrayUpgradeChannel, std::move(msgVec)); });
    connect(this, &SysMsgManager::signalsDeleteChannelMsgs, this, &SysMsgManager::deleteChannelMsgs);
    connect(this, &SysMsgManager::signalsSetToReadChannelMsgs, this, &SysMsgManager::setMessageToRead);
}

int SysMsgManager::todoNum()
{
    const quint64 uid = currentUid();
    std::lock_guard<std::mutex> lock(m_todoMutex);
    const auto it = m_todoNums.find(uid);
    return it == m_todoNums.end() ? 0 : it->second;
}

void SysMsgManager::setMessageToRead(int channelType, std::vector<quint64> msgVec)
{
    for (quint64 msgId : msgVec)
        qInfo() << "setMessageToRead, type:" << channelType << ", msgId:" << msgId;

    SetSystemMessageAsRead request(currentUid(), static_cast<quint16>(channelType), msgVec);
    request.send();
}

void SysMsgManager::deleteChannelMsgs(std::vector<std::pair<quint16, quint64>> msgs)
{
    if (msgs.empty())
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
    if (response && response->GetResponseCode() != 0)
        qWarning() << "response error: " << response->GetResponseCode();
}

void SysMsgManager::onDeleteSystemMessage(std::shared_ptr<DeleteSystemMessage::Response> response)
{
    if (response && response->GetResponseCode() != 0)
        qWarning() << "response error: " << response->GetResponseCode();
}

void SysMsgManager::onSystemMessageInform(std::shared_ptr<SystemMsgInform> inform)
{
    if (inform)
        qInfo() << "0x03090008 Recv SystemMessageInform";
}

void SysMsgManager::onSystemNoticeInform(std::shared_ptr<SystemNoticeInform> inform)
{
    if (inform)
        qInfo() << "0x03090009 Recv SystemNoticeInform";
}
