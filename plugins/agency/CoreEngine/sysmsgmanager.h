#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QAtomicPointer>
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include "ServerProxy/messages/SystemMessages.h"
#include "zolcoreengine_export.h"

class QThread;

// One system message of a channel.
struct SysMsgInfo
{
    quint64 msgId = 0;
    quint64 msgExtra = 0;
    quint16 msgCmd = 0;
    quint8 msgFlags = 0; // bit 0: read
    quint32 time = 0;    // seconds since 1970-01-01 UTC
    quint32 tag = 0;     // kind of message inside its channel
    QByteArray appendix; // JSON text
    QString text;
};
using SysMsgInfoPtr = std::shared_ptr<SysMsgInfo>;

Q_DECLARE_METATYPE(SysMsgInfo)
Q_DECLARE_METATYPE(SysMsgInfoPtr)

// The system-message channels: fetched and pushed messages, read marks and
// deletions. One object per process on its own thread "QThread-SysMsgManager";
// its handlers and slots run there.
class ZOLCOREENGINE_EXPORT SysMsgManager : public QObject
{
    Q_OBJECT

public:
    static SysMsgManager* instance();
    // Stops the thread and deletes the manager; a later instance() makes a
    // new one, which needs a new init().
    static void release();

    // Subscribes to the server's system messages and connects the request
    // signals, on the manager's thread (queued there from any other); a
    // second call does nothing.
    Q_INVOKABLE void init();

    // Queues one fetch of the latest messages of the five channels onto the
    // manager's thread; returns at once.
    void request();

    // The to-do count of the current user; any thread.
    int todoNum();

    // Limits of one fetch reply, over all its fragments: beyond them the
    // reply is dropped.
    static constexpr int kMaxFetchMessages = 4096;
    static constexpr qint64 kMaxFetchPayloadBytes = qint64(64) << 20;

Q_SIGNALS:
    void signalsSysMsgInform(int channelType, std::vector<SysMsgInfoPtr> msgs, bool isInform);
    void signalsSetGrayUpgradeMessageToRead(std::vector<quint64> msgVec);
    void signalsDeleteChannelMsgs(std::vector<std::pair<quint16, quint64>> msgs);
    void signalsSetToReadChannelMsgs(int channelType, std::vector<quint64> msgVec);
    void signalsSysMsgSyncFinised();

protected Q_SLOTS:
    void setMessageToRead(int channelType, std::vector<quint64> msgVec);
    void deleteChannelMsgs(std::vector<std::pair<quint16, quint64>> msgs);

private:
    explicit SysMsgManager(QObject* parent = nullptr);
    ~SysMsgManager() override;

    void onGetLatestSystemMessage(std::shared_ptr<GetLatestSystemMessage::Response> response);
    void onDeleteSystemMessage(std::shared_ptr<DeleteSystemMessage::Response> response);
    void onSystemMessageInform(std::shared_ptr<SystemMsgInform> inform);
    void onSystemNoticeInform(std::shared_ptr<SystemNoticeInform> inform);

    using ChannelMsgs = std::unordered_map<int, std::vector<SysMsgInfoPtr>>;
    using DeleteList = std::vector<std::pair<quint16, quint64>>;
    using ReadMap = std::map<int, std::vector<quint64>>;

    void fetchLatest();
    void onPushed(int channelType, const GetSystemMessage::SysMsg& msg);
    void generateSysMsgs(const ChannelMsgs& channelMsgs, bool isModify, bool isInform);
    static SysMsgInfoPtr toSysMsgInfo(const GetSystemMessage::SysMsg& msg);
    void uploadLog(const std::vector<SysMsgInfoPtr>& msgs, DeleteList& deleteList, ReadMap& readMap);
    static void acknowledgeLogCommand(const SysMsgInfo& msg, DeleteList& deleteList, ReadMap& readMap);
    static SysMsgInfoPtr filterTodos(const std::vector<SysMsgInfoPtr>& msgs);
    static int parserTodo(const SysMsgInfoPtr& msg);

    // The fetch reply being assembled from its fragments, which must come in
    // order; manager thread only.
    struct FragmentCollector
    {
        quint16 count = 0; // fragments of the reply, 0 when none is under way
        quint16 next = 0;  // index of the fragment expected next
        ChannelMsgs channelMsgs;
        int messages = 0;
        qint64 payloadBytes = 0;
    };
    FragmentCollector m_collector;

    // Log-upload commands carried out in this run; manager thread only.
    std::unordered_set<quint64> m_doneLogCommands;

    // Set by release(): queued commands are no longer sent.
    std::atomic<bool> m_stopping{false};
    // Commands are dropped once this manager or the engine is being released.
    bool sendsNoMore() const;
    bool m_initialised = false; // init has run; manager thread only

    std::mutex m_todoMutex; // guards m_todoNums
    std::unordered_map<quint64, int> m_todoNums;

    // m_pInstance is read without the lock on the fast path; m_lock serialises
    // creation and release.
    static QAtomicPointer<SysMsgManager> m_pInstance;
    static QThread* m_pThread;
    static QReadWriteLock m_lock;
};
