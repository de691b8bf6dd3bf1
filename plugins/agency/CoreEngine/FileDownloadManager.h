#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <map>
#include <set>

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

    // One list entry: the item, and its share of the file count as last seen.
    struct Entry
    {
        QPointer<FileDownloadObject> item;
        FileDownloadObject* address = nullptr;
        int files = 0;
    };

    void addEntry(FileDownloadObject* item);
    // Takes the item's file count and state again after it may have changed.
    void refresh(FileDownloadObject* item);
    void eraseEntry(std::map<quint64, Entry>::iterator entry);
    void onItemDestroyed(quint64 order);

    // Every entry by the order of its add; the last is the newest.
    std::map<quint64, Entry> m_entries;
    // Entries that may be unfinished, and destroyed ones: the start check's
    // candidates. A finished entry leaves when a check meets it.
    std::set<quint64> m_unfinished;
    QHash<const FileDownloadObject*, quint64> m_orderOf;
    // Entries whose item was destroyed elsewhere, dropped by the next counting.
    QVector<quint64> m_dead;
    // Sum of the live entries' files.
    int m_fileCount = 0;
    quint64 m_nextOrder = 0;
    mutable QList<QPointer<FileDownloadObject>> m_snapshot;
    mutable bool m_snapshotValid = true;
    QSet<QString> m_announcedFolders;
    QHash<QString, QPointer<FileDownloadObject>> m_folders;
    QTimer m_recheckTimer;
};
