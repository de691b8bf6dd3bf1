/*
 * Runs one download, a single file or a folder batch, through a downloader made at construction,
 * and turns its reports into a status, a count of files left and signals. A single file goes
 * through setDownloadInfo() and startDownload() to onDownloadFinish() or onDownloadError(), which
 * both drop its downloader; retryDownload() builds a new one from the stored url, path and uuid. A
 * batch keeps one downloader and holds back progress and speed until setAllFilesInSchedule() is
 * called. Several state changes also go to the shared FileTransferState under the uuid.
 */
#include "FileDownloadObject.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include "CoreEngine.h"
#include "EngineGate.h"
#include "EngineLog.h"
#include "FileDownloadResumePolicy.h"
#include "FileDownloader.h"
#include "FileTransferState.h"
#include "MultipleFileDownloader.h"
#include "loginobject.h"

#define DOWNLOAD_INFO ZOL_ENGINE_INFO("plugins/agency/CoreEngine/FileDownloadObject")

FileDownloadObject::FileDownloadObject(DownloadType type, QString rootDir, QObject* parent)
    : QObject(parent), m_type(type), m_rootDir(std::move(rootDir))
{
    // m_type must be set before this call, which picks the downloader class by it; being const, it
    // holds for every later branch.
    initDownloader();
}

FileDownloadObject::~FileDownloadObject() = default;

// A null login object gives no nodes and so an empty set. Addresses that normalize to nothing are
// skipped, and nodes with the same prefix count once.
QSet<QString> FileDownloadObject::staticCdnPrefixes()
{
    QSet<QString> prefixes;
    using Nodes = QVector<ZolEngine::LoginObject::CdnInfo>;
    const Nodes nodes = ZolEngine::detail::callLiveEngine<Nodes>(
        [](ZolEngine::CoreEngine* engine) {
            ZolEngine::LoginObject* const login = engine->loginObject();
            return login ? login->cdnList() : Nodes();
        },
        Nodes());
    for (const auto& node : nodes) {
        const QString prefix = FileDownloadResumePolicy::normalizeCdnPrefix(node.staticUrl);
        if (!prefix.isEmpty())
            prefixes.insert(prefix);
    }
    return prefixes;
}

// Connects the downloader before anything can start it, so no report is missed. Runs once for a
// batch, from the constructor; for a single file it runs again on each retry, after
// clearFileDownloader() has emptied the member.
void FileDownloadObject::initDownloader()
{
    const QSet<QString> prefixes = staticCdnPrefixes();
    DOWNLOAD_INFO << "managed file download static cdns" << prefixes;
    if (m_type == SingleFile) {
        auto* downloader = new FileDownloader(this, prefixes);
        downloader->checkDiskSpace(true);
        downloader->calcSpeed(true);
        connect(downloader, &FileDownloader::sigDiskSpaceNotEnough, this,
                &FileDownloadObject::diskSpaceNotEnoughSignal);
        connect(downloader, &FileDownloader::progress, this, &FileDownloadObject::updateDownloadProgress);
        connect(downloader, &FileDownloader::speed, this, &FileDownloadObject::updateDownloadSpeed);
        connect(downloader, &FileDownloader::finished, this, &FileDownloadObject::onDownloadFinish);
        connect(downloader, &FileDownloader::error, this, &FileDownloadObject::onDownloadError);
        m_fileDownloader = downloader;
        return;
    }
    auto* batch = new MultipleFileDownloader(1, this);
    batch->setStaticCdnLists(prefixes);
    connect(batch, &MultipleFileDownloader::sigDiskSpaceNotEnough, this,
            &FileDownloadObject::diskSpaceNotEnoughSignal);
    connect(batch, &MultipleFileDownloader::sigProgress, this, &FileDownloadObject::updateDownloadProgress);
    connect(batch, &MultipleFileDownloader::sigDownloadSpeed, this, &FileDownloadObject::updateDownloadSpeed);
    connect(batch, &MultipleFileDownloader::sigFinished, this, &FileDownloadObject::onDownloadFinish);
    connect(batch, &MultipleFileDownloader::sigError, this,
            [this](int code, const QString& text) { onDownloadError(code, text); });
    connect(batch, &MultipleFileDownloader::sigDownloadingAndToDownloadFileCount, this,
            &FileDownloadObject::onDownloadingAndToDownloadFileCount);
    m_batchDownloader = batch;
}

QString FileDownloadObject::taskId() const
{
    return m_taskId;
}

void FileDownloadObject::setTaskId(const QString& taskId)
{
    m_taskId = taskId;
}

// Keeps the three values as given so that retryDownload() can replay them. For a batch the path
// serves only as the display name: no target, no Queued state and no count signal follow.
void FileDownloadObject::setDownloadInfo(QString url, QString path, QString uuid)
{
    m_infoUrl = url;
    m_infoPath = path;
    m_infoUuid = uuid;
    if (m_type == FolderBatch) {
        m_uuid = uuid;
        m_displayName = path;
        return;
    }
    if (m_fileDownloader) {
        m_fileDownloader->setTargetUrl(QUrl(url, QUrl::TolerantMode));
        m_fileDownloader->setFileLocation(path);
    }
    // The root from the constructor gives way to the file's own folder: for D:/docs/a.txt the root
    // becomes D:/docs and the display name a.txt.
    const QFileInfo target(path);
    m_rootDir = target.absoluteDir().absolutePath();
    // An empty uuid leaves an earlier m_uuid in place and announces no Queued state.
    if (!uuid.isEmpty()) {
        m_uuid = uuid;
        FileTransferState::instance()->changeFileTransferState(m_uuid, FileTransferState::Queued);
    }
    m_displayName = target.fileName();
    emit downloadingAndToDownloadFileCountSignal(1);
}

void FileDownloadObject::addDownloadTaskForMultipleStyle(QString url, QString filePath)
{
    if (!m_batchDownloader)
        return;
    // Remembered so that removeKeptParts() can find this file's part later; the list only grows.
    m_batchFiles.append(filePath);
    m_batchDownloader->appendPayload(url, filePath);
}

// A single file that has ended has no downloader left, so retryDownload() must come first to make
// one.
void FileDownloadObject::startDownload()
{
    m_started = true;
    m_cancelled = false;
    // Set before the downloader starts: a failure reported from inside the start call then leaves
    // Failed in m_status instead of being overwritten.
    m_status = Downloading;
    if (m_type == SingleFile) {
        if (m_fileDownloader)
            m_fileDownloader->startDownload();
        if (!m_uuid.isEmpty())
            FileTransferState::instance()->changeFileTransferState(m_uuid, FileTransferState::Downloading);
        return;
    }
    if (m_batchDownloader)
        m_batchDownloader->start();
}

void FileDownloadObject::retryDownload()
{
    m_started = false;
    m_cancelled = false;
    m_status = NotStarted;
    if (m_type == SingleFile) {
        // Disconnected first: a completion of the old transfer that is
        // already queued must not set this attempt's status.
        clearFileDownloader();
        // The new downloader must exist before the info is replayed, because setDownloadInfo()
        // skips the url and the target when there is none.
        initDownloader();
        setDownloadInfo(m_infoUrl, m_infoPath, m_infoUuid);
        emit downloadingAndToDownloadFileCountSignal(1);
    } else if (m_batchDownloader) {
        // The batch keeps its downloader and connections; the count is read after the retry call,
        // so that it shows that call's effect.
        m_batchDownloader->retryFailedFiles();
        emit downloadingAndToDownloadFileCountSignal(m_batchDownloader->getDownloadingAndToDownloadFileCount());
    }
    DOWNLOAD_INFO << "retry download";
}

void FileDownloadObject::abortDownload(bool reserved)
{
    Q_UNUSED(reserved);
    // From here on getDownloadingAndToDownloadFileCount() returns 0, so a count taken while the
    // abort is running already leaves this item out. m_status is not changed here.
    m_cancelled = true;
    if (m_type == FolderBatch) {
        if (m_batchDownloader)
            m_batchDownloader->abortAll();
    } else if (m_fileDownloader && m_fileDownloader->isRunning()) {
        m_fileDownloader->abortDownload();
    }
    removeKeptParts();
    // Emitted last, with nothing of this object touched afterwards, since the receivers are told
    // to drop the item.
    emit deleteDownloadItemSignal(this);
}

// Unlike abortDownload(), this stops no transfer and leaves the cancelled flag, and with it the
// file count, as it is.
void FileDownloadObject::deleteDownloadItem()
{
    removeKeptParts();
    emit deleteDownloadItemSignal(this);
}

void FileDownloadObject::removeKeptParts()
{
    // Only parts kept by a failed transfer go; a running transfer's part is
    // its own, and the target files are never touched.
    if (m_type == SingleFile) {
        FileDownloader::removeKeptPart(m_infoPath);
        return;
    }
    for (const QString& file : qAsConst(m_batchFiles))
        FileDownloader::removeKeptPart(file);
}

bool FileDownloadObject::isDownloadStart() const
{
    return m_started;
}

// A failed transfer counts as finished too; downloadStatus() tells the two apart.
bool FileDownloadObject::isDownloadFinished() const
{
    return finishedOrFailed();
}

// A static question to FileDownloader: the answer does not depend on this item's type or status.
bool FileDownloadObject::canDownload() const
{
    return FileDownloader::downloadingWholeFileSizeNotOverLimit();
}

bool FileDownloadObject::isSingleFileDownload() const
{
    return m_type == SingleFile;
}

bool FileDownloadObject::isFolderBatchDownload() const
{
    return m_type == FolderBatch;
}

bool FileDownloadObject::isAllFileInSchedule() const
{
    return m_allFilesInSchedule;
}

// A cancelled or re-added item has nothing left to do. A batch asks its downloader whatever
// m_status says, while a single file counts 1 when NotStarted or Downloading and 0 once Finished
// or Failed.
int FileDownloadObject::getDownloadingAndToDownloadFileCount() const
{
    if (m_reAdded || m_cancelled)
        return 0;
    if (m_type == FolderBatch)
        return m_batchDownloader ? m_batchDownloader->getDownloadingAndToDownloadFileCount() : 0;
    return finishedOrFailed() ? 0 : 1;
}

void FileDownloadObject::setAllFilesInSchedule(qulonglong wholeSizeInKB)
{
    m_allFilesInSchedule = true;
    if (m_type == FolderBatch && m_batchDownloader)
        m_batchDownloader->setNoMoreFiles(wholeSizeInKB);
}

void FileDownloadObject::setContentLinkFileSizeInBytes(qulonglong bytes)
{
    m_contentLinkSize = bytes;
}

// Makes the item a finished entry without a transfer. m_reAdded is never reset, so its file count
// stays 0. For a batch, call setContentLinkFileSizeInBytes() first, because the total is read here
// for the signal. A null pod leaves uuid and name unchanged.
void FileDownloadObject::setAlreadySucceedInfo(QSharedPointer<FileTransferPod> pod)
{
    m_started = true;
    m_reAdded = true;
    if (pod) {
        m_uuid = pod->uuid();
        m_displayName = pod->displayName();
    }
    m_status = Finished;
    emit updateDownloadStatusSignal(true, getBytesTotal());
}

QString FileDownloadObject::filePath() const
{
    return m_infoPath;
}

QString FileDownloadObject::absRootDir() const
{
    return m_rootDir;
}

FileDownloadObject::DownloadStatus FileDownloadObject::downloadStatus() const
{
    return m_status;
}

// A single file gives the last positive total from a progress report, so 0 before the first one. A
// batch adds the content link size: 5000 from its downloader plus 200 set here give 5200.
qulonglong FileDownloadObject::getBytesTotal() const
{
    if (m_type == SingleFile)
        return m_lastTotal;
    return (m_batchDownloader ? m_batchDownloader->getWholeBytesSize() : 0) + m_contentLinkSize;
}

QString FileDownloadObject::uuid() const
{
    return m_uuid;
}

QString FileDownloadObject::displayName() const
{
    return m_displayName;
}

void FileDownloadObject::updateDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Until the file list is complete a batch's total is not final, and a percentage of it could
    // fall back as files are added.
    if (m_type == FolderBatch && !m_allFilesInSchedule)
        return;
    // An unknown total (no length from the server) is negative; the
    // downloader's last report carries the real one.
    if (bytesTotal <= 0)
        return;
    m_lastTotal = qulonglong(bytesTotal);
    emit updateDownloadProgressSignal(bytesReceived, bytesTotal);
    if (!m_uuid.isEmpty()) {
        // Floating division, as whole numbers would give 0 until the end: 512 of 2048 gives 25.
        // The cast cuts the fraction, so 999 of 1000 gives 99.
        const int percent = int(float(bytesReceived) / float(bytesTotal) * 100);
        emit FileTransferState::instance()->signalUpdateTransferProgress(m_uuid, percent);
    }
}

void FileDownloadObject::updateDownloadSpeed(qint64 bytes, qint64 ms)
{
    if (m_type == FolderBatch && !m_allFilesInSchedule)
        return;
    emit updateDownloadSpeedSignal(bytes, ms);
}

void FileDownloadObject::onDownloadFinish()
{
    // Set before any signal goes out, so that a receiver asking for the status or the file count
    // sees the finished state.
    m_status = Finished;
    FileTransferState::instance()->changeFileTransferState(m_uuid, FileTransferState::Finished);
    emit downloadingAndToDownloadFileCountSignal(0);
    setDownloadStatus(false);
    clearFileDownloader();
}

void FileDownloadObject::onDownloadError(int error, QString errorString)
{
    m_status = Failed;
    DOWNLOAD_INFO << "download error" << error << errorString;
    if (!m_uuid.isEmpty())
        FileTransferState::instance()->changeFileTransferState(m_uuid, FileTransferState::Failed);
    emit downloadingAndToDownloadFileCountSignal(0);
    setDownloadStatus(true);
    clearFileDownloader();
}

void FileDownloadObject::onDownloadingAndToDownloadFileCount(int count)
{
    emit downloadingAndToDownloadFileCountSignal(count);
}

bool FileDownloadObject::finishedOrFailed() const
{
    return m_status == Finished || m_status == Failed;
}

void FileDownloadObject::setDownloadStatus(bool failed)
{
    // The parameter says failed and the signal says success, hence the negation.
    emit updateDownloadStatusSignal(!failed, getBytesTotal());
}

// Empties the member and cuts the connections before the abort, so that the abort cannot report
// back to this object. Deletion waits for the event loop, because this also runs in slots called
// by the downloader itself. Does nothing for a batch or on a second call.
void FileDownloadObject::clearFileDownloader()
{
    if (!m_fileDownloader)
        return;
    FileDownloader* const downloader = m_fileDownloader;
    m_fileDownloader = nullptr;
    downloader->disconnect();
    downloader->abortDownload();
    downloader->deleteLater();
}

// Steps by 1024 with one decimal above the first step: 500 gives 500Byte, 1536 gives 1.5KB.
// 1048575 is still below the MB step and rounds up to 1024.0 in KB. Separators follow the default
// locale, and GB is the largest unit.
QString FileDownloadObject::humanReadableSize(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1024)
        return locale.toString(bytes) + QStringLiteral("Byte");
    if (bytes < 0x100000)
        return locale.toString(bytes / 1024.0, 'f', 1) + QStringLiteral("KB");
    if (bytes < 0x40000000)
        return locale.toString(bytes / 1048576.0, 'f', 1) + QStringLiteral("MB");
    return locale.toString(bytes / 1073741824.0, 'f', 1) + QStringLiteral("GB");
}

// Expects the suffix without its dot, in either case: "PDF" gives file_pdf.svg, while ".pdf", an
// unknown or an empty suffix gives file_default.svg.
QString FileDownloadObject::suffixToImage(QString suffix)
{
    struct Group
    {
        QStringList suffixes;
        const char* icon;
    };
    // Built once, on the first call. Suffixes must be in lower case, since the lookup lowers its
    // input, and the first matching group wins. Icon names stand without folder and ".svg", which
    // are added below.
    static const QList<Group> groups = {
        {{"mp4", "3gp", "mpg", "mpeg", "3g2", "avi", "flv", "wmv", "h264", "m4v", "mj2", "mov", "ogg", "ogv", "rm",
          "qt", "vob", "webm"},
         "file_video"},
        {{"doc", "docx", "docm"}, "file_word"},
        {{"xls", "xlsx", "csv"}, "file_xls"},
        {{"txt", "html", "htm", "css", "js", "as", "cpp", "c", "cc", "cxx", "h", "java", "md", "matlab", "pascal",
          "pl", "php", "py", "r", "rb", "ru", "sql", "swift", "rbx", "rx", "go"},
         "file_txt"},
        {{"mp3", "wav", "wma", "acc", "flac", "m4a", "oga", "aac", "opus"}, "file_audio"},
        {{"ppt", "pptx", "pptm", "pptippt"}, "file_ppt"},
        {{"zppt"}, "file_zppt"},
        {{"pdf"}, "file_pdf"},
        {{"jpg", "jpeg", "png", "bmp"}, "file_image"},
        {{"zdt", "zdu", "zda", "zdp", "zdv", "zdlink", "zdx"}, "file_zol"},
        {{"zdb"}, "file_zdb"},
        {{"sgf"}, "file_sgf"},
        {{"fen", "pgn"}, "file_fen"},
        {{"epub"}, "file_epub"},
        {{"zdoc"}, "file_zdoc"},
        {{"zmp4"}, "file_zmp4"},
        {{"zgame"}, "file_zgame"},
    };
    const QString lower = suffix.toLower();
    for (const Group& group : groups) {
        if (group.suffixes.contains(lower))
            return QStringLiteral(":/chat/images/chat/%1.svg").arg(QLatin1String(group.icon));
    }
    return QStringLiteral(":/chat/images/chat/file_default.svg");
}
