/*
 * Keeps the last reported state of each file transfer in a mutex-guarded map and announces changes
 * by signal from one process-wide hub.
 */
#include "FileTransferState.h"

#include <QCoreApplication>
#include <QThread>

FileTransferPod::FileTransferPod(Command command, const QString& uuid, const QString& rootDir,
                                 const QString& filePath, const QString& displayName, quint64 sizeInBytes)
    : m_command(command),
      m_uuid(uuid),
      m_rootDir(rootDir),
      m_filePath(filePath),
      m_displayName(displayName),
      m_sizeInBytes(sizeInBytes)
{
}

FileTransferState::FileTransferState()
{
    // Lets the shared pointer travel in queued signals under this exact type name.
    qRegisterMetaType<QSharedPointer<FileTransferPod>>("QSharedPointer<FileTransferPod>");
    // Queued emissions from other threads need a live thread to belong to.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

FileTransferState* FileTransferState::instance()
{
    static FileTransferState* const hub = new FileTransferState; // lives until the process ends
    return hub;
}

void FileTransferState::changeFileTransferState(const QString& uuid, TransferState state)
{
    {
        QMutexLocker locker(&m_lock);
        m_states.insert(uuid, state);
    }
    // Emitted after the lock is released, so directly connected slots do not run while m_lock is
    // held.
    emit signalFileTransferStateChanged(uuid, int(state));
}

FileTransferState::TransferState FileTransferState::transferState(const QString& uuid) const
{
    QMutexLocker locker(&m_lock);
    // A uuid that was never reported gives Unknown.
    return m_states.value(uuid, Unknown);
}
