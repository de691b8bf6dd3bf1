/*
 * Keeps the list of download items and decides when each may start. Every item gets a rising order
 * number, which keys its entry, its place among the start candidates and its address lookup. New
 * files arrive through the FileTransferState signals and either join a live folder item or become
 * an item of their own; the items' own signals then update a running file total and trigger
 * another start check. Destroyed items are only marked at first, and their entries go at the next
 * counting. No lock guards this state.
 */
#include "FileDownloadManager.h"

#include <QDir>
#include <QThread>
#include <QUrl>

#include <utility>

#include "EngineLog.h"
#include "FileTransferState.h"
#include "ZolProcessExit.h"
#include "ZolUuid.h"

namespace {

// The window of the start check: only this many newest unfinished items.
constexpr int kStartWindow = 3;
// Wait in milliseconds before a start check that met an item not allowed to download is repeated.
constexpr int kRecheckMs = 5000;

} // namespace

using ZolEngine::log::loggableUrl;

// Created on first use, so the thread of the first caller becomes the one the manager belongs to.
FileDownloadManager& FileDownloadManager::instance()
{
    static FileDownloadManager manager;
    return manager;
}

FileDownloadManager::FileDownloadManager()
{
    // As a child the timer moves along if the manager changes threads; a plain member would stay
    // behind.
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
    // Items are deleted only on the manager's own thread; on another one they are left alone.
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

// The cached list is rebuilt only after an entry was added or erased. An item destroyed in between
// needs no rebuild, because its QPointer turns null by itself, so callers must expect null
// pointers.
QList<QPointer<FileDownloadObject>> FileDownloadManager::getDownloadObjects() const
{
    if (!m_snapshotValid) {
        m_snapshot.clear();
        m_snapshot.reserve(int(m_entries.size()));
        for (const auto& entry : m_entries)
            m_snapshot.append(entry.second.item);
        m_snapshotValid = true;
    }
    return m_snapshot;
}

int FileDownloadManager::downloadTaskCount() const
{
    return count();
}

// Sends no signal, yet still drops the entries of destroyed items.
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
    // A folder is announced with its first file only; later files with the same uuid join it
    // silently until the item is deleted.
    if (folder) {
        if (!m_announcedFolders.contains(fileUuid))
            emit downloadItemAddedSignal();
        m_announcedFolders.insert(fileUuid);
    } else {
        emit downloadItemAddedSignal();
    }
}

// Returns the live folder item when the uuid is known, otherwise a new item. With alreadySucceed
// set, neither this call nor later count signals of a new item run the start check.
QPointer<FileDownloadObject> FileDownloadManager::addDownloadItem(QString url, QString filePath, QString fileUuid,
                                                                  FileDownloadObject::DownloadType type,
                                                                  QString displayName, QString rootDir,
                                                                  bool alreadySucceed)
{
    // A folder batch without a uuid can't be joined: it gets a fresh task id and is not entered in
    // m_folders.
    const bool joinsFolder = type == FileDownloadObject::FolderBatch && !fileUuid.isEmpty();
    if (joinsFolder) {
        if (FileDownloadObject* const folder = findItemByUuid(fileUuid)) {
            folder->addDownloadTaskForMultipleStyle(url, filePath);
            refresh(folder);
            checkDownload(alreadySucceed);
            return folder;
        }
    }

    QPointer<FileDownloadObject> item = new FileDownloadObject(type, rootDir, nullptr);
    addEntry(item);
    item->setTaskId(joinsFolder ? fileUuid : ZolBaseUtils::createUuid());
    FileDownloadObject* const raw = item;
    // The raw pointer serves as a lookup key; refresh() ignores an address that is no longer
    // listed.
    connect(item, &FileDownloadObject::downloadingAndToDownloadFileCountSignal, this, [this, raw, alreadySucceed] {
        refresh(raw);
        calcDownloadingAndToDownloadFileCount(true);
        checkDownload(alreadySucceed);
    });
    connect(item, &FileDownloadObject::updateDownloadStatusSignal, this, [this, raw] { refresh(raw); });
    connect(item, &FileDownloadObject::deleteDownloadItemSignal, this, &FileDownloadManager::onDownloadItemDeleted);

    if (joinsFolder) {
        item->addDownloadTaskForMultipleStyle(url, filePath);
        refresh(item);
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

// Looks at up to three unfinished items, newest first, and starts those that may run. With
// unfinished orders 0 to 4 it looks at 4, 3 and 2; once 4 is deleted, the next check reaches 1.
void FileDownloadManager::checkDownload(bool alreadySucceed)
{
    if (alreadySucceed)
        return;
    m_recheckTimer.stop();
    int counted = 0;
    bool blocked = false;
    // Newest first over the candidates only, finished entries are skipped
    // without a look. Each step looks its entry up again: starting an item may
    // change the list.
    quint64 below = m_nextOrder;
    while (counted < kStartWindow) {
        auto candidate = m_unfinished.lower_bound(below);
        if (candidate == m_unfinished.begin())
            break;
        --candidate;
        below = *candidate;
        const auto entry = m_entries.find(below);
        if (entry == m_entries.end()) {
            // Drops a candidate whose entry is gone; it takes no place in the window.
            m_unfinished.erase(candidate);
            continue;
        }
        const QPointer<FileDownloadObject> item = entry->second.item;
        // A destroyed item still uses up a place here; the counting at the end of this check
        // removes its entry.
        if (!item) {
            ++counted;
            continue;
        }
        // Finished items leave the candidates without using a place. refresh() puts one back if it
        // becomes unfinished again.
        if (item->isDownloadFinished()) {
            m_unfinished.erase(candidate);
            continue;
        }
        const bool allowed = item->canDownload();
        // A blocked item keeps its place, so no older item moves up instead of it; the timer tries
        // again later.
        if (!allowed) {
            blocked = true;
        } else if (!item->isDownloadStart()) {
            item->startDownload();
            // Starting may have destroyed the item, hence the second test.
            if (item)
                refresh(item);
        }
        ++counted;
    }
    const int entries = count();
    emit FileTransferState::instance()->signalUpdateTransferFileNumber(entries);
    emit downloadCountChangeSignal(entries);
    calcDownloadingAndToDownloadFileCount(true);
    if (blocked)
        m_recheckTimer.start();
}

// The total can be read before the clean-up, since destroyed items were already taken out of it.
int FileDownloadManager::calcDownloadingAndToDownloadFileCount(bool emitSignal)
{
    const int sum = m_fileCount;
    const QVector<quint64> dead = std::exchange(m_dead, {});
    for (const quint64 order : dead) {
        const auto entry = m_entries.find(order);
        if (entry != m_entries.end() && !entry->second.item)
            eraseEntry(entry);
    }
    if (emitSignal)
        emit downloadingAndToDownladFileCountSignal(sum);
    return sum;
}

int FileDownloadManager::count() const
{
    return int(m_entries.size());
}

void FileDownloadManager::addEntry(FileDownloadObject* item)
{
    // Order numbers only grow, so the end is the right insertion hint and the largest number is
    // the newest item.
    const quint64 order = m_nextOrder++;
    Entry entry;
    entry.item = item;
    entry.address = item;
    entry.files = item->getDownloadingAndToDownloadFileCount();
    m_fileCount += entry.files;
    m_entries.emplace_hint(m_entries.end(), order, entry);
    m_orderOf.insert(item, order);
    if (!item->isDownloadFinished())
        m_unfinished.insert(m_unfinished.end(), order);
    m_snapshotValid = false;
    connect(item, &QObject::destroyed, this, [this, order] { onItemDestroyed(order); });
}

void FileDownloadManager::refresh(FileDownloadObject* item)
{
    const auto found = m_orderOf.constFind(item);
    if (found == m_orderOf.constEnd())
        return;
    const auto entry = m_entries.find(found.value());
    if (entry == m_entries.end() || !entry->second.item)
        return;
    const int files = item->getDownloadingAndToDownloadFileCount();
    // Only the difference is applied: an item going from 4 files to 3 turns a total of 10 into 9.
    m_fileCount += files - entry->second.files;
    entry->second.files = files;
    if (!item->isDownloadFinished())
        m_unfinished.insert(entry->first);
}

void FileDownloadManager::eraseEntry(std::map<quint64, Entry>::iterator entry)
{
    const quint64 order = entry->first;
    if (entry->second.item)
        m_fileCount -= entry->second.files;
    const auto found = m_orderOf.find(entry->second.address);
    // The address may by now belong to a newer item, so the lookup is erased only if it still
    // names this order.
    if (found != m_orderOf.end() && found.value() == order)
        m_orderOf.erase(found);
    m_unfinished.erase(order);
    m_entries.erase(entry);
    m_snapshotValid = false;
}

// The entry stays, and counts among the newest, until the next counting.
void FileDownloadManager::onItemDestroyed(quint64 order)
{
    const auto entry = m_entries.find(order);
    if (entry == m_entries.end())
        return;
    m_fileCount -= entry->second.files;
    entry->second.files = 0;
    const auto found = m_orderOf.find(entry->second.address);
    if (found != m_orderOf.end() && found.value() == order)
        m_orderOf.erase(found);
    // Put back even if the item had finished, so that the entry takes a place in the window until
    // it is erased.
    m_unfinished.insert(order);
    m_dead.append(order);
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
            // Whole kilobytes, rounded down: 1536 bytes give 1. The exact size is passed
            // separately below.
            setMultipleNoMoreFiles(pod->uuid(), pod->sizeInBytes() / 1024);
            item->setContentLinkFileSizeInBytes(pod->sizeInBytes());
            item->setAlreadySucceedInfo(pod);
            refresh(item);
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

// Only aborts the item; its entry goes when the item's delete signal reaches
// onDownloadItemDeleted.
void FileDownloadManager::removeMultipleDownloadItemByUuid(QString uuid)
{
    if (FileDownloadObject* const folder = findItemByUuid(uuid))
        folder->abortDownload(false);
}

// Null for an unknown uuid and for a folder item that has been destroyed.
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
    // A cancel sets the item's count to 0 without a count signal.
    refresh(obj);
    if (obj->isSingleFileDownload())
        calcDownloadingAndToDownloadFileCount(true);
    const auto found = m_orderOf.constFind(obj);
    if (found != m_orderOf.constEnd()) {
        const auto entry = m_entries.find(found.value());
        // Erased before the object dies, so the later destroyed signal finds no entry and
        // subtracts nothing twice.
        if (entry != m_entries.end())
            eraseEntry(entry);
    }
    if (obj->isFolderBatchDownload()) {
        m_folders.remove(taskId);
        m_announcedFolders.remove(taskId);
    }
    obj->setParent(nullptr);
    // Deferred because this slot is called from a signal of the item itself, whose code may still
    // be running.
    obj->deleteLater();
    // The freed place can let an older item start.
    checkDownload(false);
    emit deleteDownloadItemSignal(taskId);
}
