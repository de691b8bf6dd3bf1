#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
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
    // signals; run on the manager's thread.
    Q_INVOKABLE void init();

    // The to-do count of the current user; any thread.
    int todoNum();

signals:
    void signalsSysMsgInform(int channelType, std::vector<SysMsgInfoPtr> msgs, bool isInform);
    void signalsSetGrayUpgradeMessageToRead(std::vector<quint64> msgVec);
    void signalsDeleteChannelMsgs(std::vector<std::pair<quint16, quint64>> msgs);
    void signalsSetToReadChannelMsgs(int channelType, std::vector<quint64> msgVec);
    void signalsSysMsgSyncFinised();

protected slots:
    void setMessageToRead(int channelType, std::vector<quint64> msgVec);
    void deleteChannelMsgs(std::vector<std::pair<quint16, quint64>> msgs);

private:
    explicit SysMsgManager(QObject* parent = nullptr);
    ~SysMsgManager() override;

    void onGetLatestSystemMessage(std::shared_ptr<GetLatestSystemMessage::Response> response);
    void onDeleteSystemMessage(std::shared_ptr<DeleteSystemMessage::Response> response);
    void onSystemMessageInform(std::shared_ptr<SystemMsgInform> inform);
    void onSystemNoticeInform(std::shared_ptr<SystemNoticeInform> inform);

    std::mutex m_todoMutex; // guards m_todoNums
    std::unordered_map<quint64, int> m_todoNums;

    // m_pInstance is read without the lock on the fast path; m_lock serialises
    // creation and release.
    static QAtomicPointer<SysMsgManager> m_pInstance;
    static QThread* m_pThread;
    static QReadWriteLock m_lock;
};
