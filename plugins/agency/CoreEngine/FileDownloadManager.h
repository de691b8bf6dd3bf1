#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include "FileDownloadObject.h"
#include "zolcoreengine_export.h"

class FileTransferPod;

// The user's list of file downloads, ordered by the transfer hub. Starts the
// newest unfinished downloads while the process-wide size limit allows and
// reports the counts. Lives and works on the thread of the first instance()
// call, which runs an event loop; the list lives only in memory.
class ZOLCOREENGINE_EXPORT FileDownloadManager : public QObject
{
    Q_OBJECT

public:
    static FileDownloadManager& instance();
    ~FileDownloadManager() override;

    QList<QPointer<FileDownloadObject>> getDownloadObjects() const;
    int downloadTaskCount() const;
    // The count of files still to download, without a signal.
    int getDownloadingAndToDownloadFileCount();

public Q_SLOTS:
    void onAddDownloadFile(QString url, QString filePath, QString fileUuid, int downloadType = 0,
                           QString displayName = QString(), QString rootDir = QString());
    void onFileTransferOperate(QSharedPointer<FileTransferPod> pod);
    void onSetMultipleNoMoreFiles(QString taskId, qulonglong wholeSizeInKB);

Q_SIGNALS:
    void downloadItemAddedSignal();
    void downloadCountChangeSignal(int count);
    void downloadingAndToDownladFileCountSignal(int fileCount);
    void deleteDownloadItemSignal(QString taskId);

private Q_SLOTS:
    void checkDownload(bool alreadySucceed = false);
    void onDownloadItemDeleted(FileDownloadObject* obj);

private:
    // At the end of the process: the items still listed go, and their
    // transfers with them; kept parts stay for a later run.
    void dropItemsAtExit();

    FileDownloadManager();

    QPointer<FileDownloadObject> addDownloadItem(QString url, QString filePath, QString fileUuid,
                                                 FileDownloadObject::DownloadType type, QString displayName,
                                                 QString rootDir, bool alreadySucceed);
    int calcDownloadingAndToDownloadFileCount(bool emitSignal);
    int count() const;
    void removeMultipleDownloadItemByUuid(QString uuid);
    FileDownloadObject* findItemByUuid(QString uuid) const;
    void setMultipleNoMoreFiles(QString uuid, qulonglong sizeInKB);

    QList<QPointer<FileDownloadObject>> m_items;
    QSet<QString> m_announcedFolders;
    QHash<QString, QPointer<FileDownloadObject>> m_folders;
    QTimer m_recheckTimer;
};
