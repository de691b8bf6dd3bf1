#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "FileTransferPod.h"
#include "zolutils_export.h"

// The transfer-state hub: the client's transfer window emits its orders
// here and the download list answers here. One object per process; every
// member may be called from any thread (receivers get their signals by
// their own connection type).
class ZOLUTILS_EXPORT FileTransferState : public QObject
{
    Q_OBJECT

public:
    enum TransferState {
        Unknown = 0,
        Queued = 1,
        Downloading = 2,
        Finished = 3,
        Failed = 4,
    };
    Q_ENUM(TransferState)

    static FileTransferState* instance();

    // Keeps `state` as the last state of `uuid` and announces the change.
    void changeFileTransferState(const QString& uuid, TransferState state);
    // The last state given for `uuid`, Unknown when none was.
    TransferState transferState(const QString& uuid) const;

Q_SIGNALS:
    // Orders of the transfer window.
    void signalAddDownloadFile(QString url, QString filePath, QString fileUuid, int downloadType = 0,
                               QString displayName = QString(), QString rootDir = QString());
    void signalFileTransferOperate(QSharedPointer<FileTransferPod> pod);
    void signalSetMultipleDownloaderNoMoreFiles(QString taskId, qulonglong wholeSizeInKB);
    // Reports to the transfer window.
    void signalUpdateTransferFileNumber(int number);
    void signalUpdateTransferProgress(QString uuid, int percent);
    void signalFileTransferStateChanged(QString uuid, int state);

private:
    FileTransferState();

    mutable QMutex m_lock; // guards m_states
    QHash<QString, TransferState> m_states;
};
