#include "FileDownloadManager.h"

#include <QDir>
#include <QThread>
#include <QUrl>

#include "EngineLog.h"
#include "FileTransferState.h"
#include "ZolProcessExit.h"
#include "ZolUuid.h"

namespace {

// The window of the start check: only this many newest unfinished items.
constexpr int kStartWindow = 3;
constexpr int kRecheckMs = 5000;

// Signed links carry tokens in their user info and query.
QString loggableUrl(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode)
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

} // namespace

FileDownloadManager& FileDownloadManager::instance()
{
    static FileDownloadManager manager;
    return manager;
}

FileDownloadManager::FileDownloadManager()
{
    m_recheckTimer.setParent(this);
    m_recheckTimer.setSingleShot(true);
    m_recheckTimer.setInterval(kRecheckMs);
    connect(&m_recheckTimer, &QTimer::timeout, this, [this] { checkDownload(false); });

    FileTransferState* const hub = FileTransferState::instance();
    connect(hub, &FileTransferState::signalAddDownloadFile, this, &FileDownloadManager::onAddDownloadFile);
    connect(hub, &FileTransferState::signalFileTransferOperate, this, &FileDownloadManager::onFileTransferOperate);
    connect(hub, &FileTransferState::signalSetMultipleDownloaderNoMoreFiles, this,
            &FileDownloadManager::onSetMultipleNoMoreFiles);
    ZolProcessExit::add(ZolProcessExit::Managers, [this] { dropItemsAtExit(); });
}

void FileDownloadManager::dropItemsAtExit()
{
    if (thread() != QThread::currentThread())
        return;
    const QList<QPointer<FileDownloadObject>> items = getDownloadObjects();
    for (const QPointer<FileDownloadObject>& item : items)
        delete item.data();
}

// Items still listed are not deleted here.
FileDownloadManager::~FileDownloadManager()
{
    m_recheckTimer.setParent(nullptr);
}

QList<QPointer<FileDownloadObject>> FileDownloadManager::getDownloadObjects() const
{
    return m_items;
}

int FileDownloadManager::downloadTaskCount() const
{
    return m_items.size();
}

int FileDownloadManager::getDownloadingAndToDownloadFileCount()
{
    return calcDownloadingAndToDownloadFileCount(false);
}

void FileDownloadManager::onAddDownloadFile(QString url, QString filePath, QString fileUuid, int downloadType,
                                            QString displayName, QString rootDir)
{
    if (!QDir::isAbsolutePath(filePath)) {
        ZOL_ENGINE_INFO("plugins/agency/CoreEngine/FileDownloadManager")
            << "user cancel when select path, filePath:" << filePath << " url:" << loggableUrl(url);
        return;
    }
    // Any other value than a folder batch is a single file.
    const bool folder = downloadType == FileDownloadObject::FolderBatch;
    addDownloadItem(url, filePath, fileUuid, folder ? FileDownloadObject::FolderBatch : FileDownloadObject::SingleFile,
                    displayName, rootDir, false);
    if (folder) {
        if (!m_announcedFolders.contains(fileUuid))
            emit downloadItemAddedSignal();
        m_announcedFolders.insert(fileUuid);
    } else {
        emit downloadItemAddedSignal();
    }
}

QPointer<FileDownloadObject> FileDownloadManager::addDownloadItem(QString url, QString filePath, QString fileUuid,
                                                                  FileDownloadObject::DownloadType type,
                                                                  QString displayName, QString rootDir,
                                                                  bool alreadySucceed)
{
    const bool joinsFolder = type == FileDownloadObject::FolderBatch && !fileUuid.isEmpty();
    if (joinsFolder) {
        if (FileDownloadObject* const folder = findItemByUuid(fileUuid)) {
            folder->addDownloadTaskForMultipleStyle(url, filePath);
            checkDownload(alreadySucceed);
            return folder;
        }
    }

    QPointer<FileDownloadObject> item = new FileDownloadObject(type, rootDir, nullptr);
    m_items.append(item);
    item->setTaskId(joinsFolder ? fileUuid : ZolBaseUtils::createUuid());
    connect(item, &FileDownloadObject::downloadingAndToDownloadFileCountSignal, this, [this, alreadySucceed] {
        calcDownloadingAndToDownloadFileCount(true);
        checkDownload(alreadySucceed);
    });
    connect(item, &FileDownloadObject::deleteDownloadItemSignal, this, &FileDownloadManager::onDownloadItemDeleted);

    if (joinsFolder) {
        item->addDownloadTaskForMultipleStyle(url, filePath);
        m_folders.insert(fileUuid, item);
    } else {
        calcDownloadingAndToDownloadFileCount(true);
    }
    if (type == FileDownloadObject::FolderBatch)
        item->setDownloadInfo(url, displayName, fileUuid);
    else
        item->setDownloadInfo(url, filePath, fileUuid);
    checkDownload(alreadySucceed);
    return item;
}

void FileDownloadManager::checkDownload(bool alreadySucceed)
{
    if (alreadySucceed)
        return;
    m_recheckTimer.stop();
    int counted = 0;
    bool blocked = false;
    for (int i = m_items.size() - 1; i >= 0 && counted < kStartWindow; --i) {
        // A copy: starting an item may change the list.
        const QPointer<FileDownloadObject> item = m_items.value(i);
        if (!item) {
            ++counted;
            continue;
        }
        if (item->isDownloadFinished())
            continue;
        const bool allowed = item->canDownload();
        if (!allowed)
            blocked = true;
        else if (!item->isDownloadStart())
            item->startDownload();
        ++counted;
    }
    const int entries = count();
    emit FileTransferState::instance()->signalUpdateTransferFileNumber(entries);
    emit downloadCountChangeSignal(entries);
    calcDownloadingAndToDownloadFileCount(true);
    if (blocked)
        m_recheckTimer.start();
}

int FileDownloadManager::calcDownloadingAndToDownloadFileCount(bool emitSignal)
{
    int sum = 0;
    for (const QPointer<FileDownloadObject>& item : qAsConst(m_items)) {
        if (item)
            sum += item->getDownloadingAndToDownloadFileCount();
    }
    m_items.removeAll(QPointer<FileDownloadObject>());
    if (emitSignal)
        emit downloadingAndToDownladFileCountSignal(sum);
    return sum;
}

int FileDownloadManager::count() const
{
    return m_items.size();
}

void FileDownloadManager::onFileTransferOperate(QSharedPointer<FileTransferPod> pod)
{
    if (!pod)
        return;
    if (pod->isDelCmd()) {
        removeMultipleDownloadItemByUuid(pod->uuid());
    } else if (pod->isAddAlreadySucceed() && !findItemByUuid(pod->uuid())) {
        // A live folder item of that uuid keeps running as it is.
        QPointer<FileDownloadObject> item =
            addDownloadItem(QString(), pod->filePath(), pod->uuid(), FileDownloadObject::FolderBatch,
                            pod->displayName(), pod->rootDir(), true);
        if (item) {
            item->setDownloadInfo(QString(), pod->displayName(), pod->uuid());
            setMultipleNoMoreFiles(pod->uuid(), pod->sizeInBytes() / 1024);
            item->setContentLinkFileSizeInBytes(pod->sizeInBytes());
            item->setAlreadySucceedInfo(pod);
        }
        emit downloadCountChangeSignal(count());
    }
    if (pod->isAddAlreadySucceed())
        emit downloadItemAddedSignal();
}

void FileDownloadManager::onSetMultipleNoMoreFiles(QString taskId, qulonglong wholeSizeInKB)
{
    setMultipleNoMoreFiles(taskId, wholeSizeInKB);
}

void FileDownloadManager::removeMultipleDownloadItemByUuid(QString uuid)
{
    if (FileDownloadObject* const folder = findItemByUuid(uuid))
        folder->abortDownload(false);
}

FileDownloadObject* FileDownloadManager::findItemByUuid(QString uuid) const
{
    return m_folders.value(uuid).data();
}

void FileDownloadManager::setMultipleNoMoreFiles(QString uuid, qulonglong sizeInKB)
{
    if (FileDownloadObject* const folder = findItemByUuid(uuid))
        folder->setAllFilesInSchedule(sizeInKB);
}

void FileDownloadManager::onDownloadItemDeleted(FileDownloadObject* obj)
{
    if (!obj)
        return;
    const QString taskId = obj->taskId();
    if (obj->isSingleFileDownload())
        calcDownloadingAndToDownloadFileCount(true);
    m_items.removeAll(QPointer<FileDownloadObject>(obj));
    if (obj->isFolderBatchDownload()) {
        m_folders.remove(taskId);
        m_announcedFolders.remove(taskId);
    }
    obj->setParent(nullptr);
    obj->deleteLater();
    checkDownload(false);
    emit deleteDownloadItemSignal(taskId);
}
