/*
 * Decides from a JSON upgrade manifest which packet this client version needs, looks for it in the
 * install folder, downloads it if it is not there, and starts the update program. startDownload()
 * fetches the manifest, and onDownloadFinished() parses it and either reports the packet as
 * present or passes its address to downloadInstallFiles(). The known map ties manifest addresses
 * to their MD5, the pending pair describes the running transfer, and the decided pair is what
 * upgradeClient() hashes again before it hands over. The install path must be set before
 * startDownload(), because both the search and the download work in that folder.
 */
#include "UploaderManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "CoreEngine.h"
#include "EngineLog.h"
#include "FileDownloader.h"
#include "ZolBaseUtils.h"
#include "ZolUpdateProgram.h"

namespace ZolEngine {

namespace {

const char* const kSource = "plugins/agency/CoreEngine/UploaderManager";

QString staticContentUrl()
{
    // Without an engine instance the base is empty, so the addresses built from it consist of the
    // path alone.
    CoreEngine* const engine = CoreEngine::instance();
    return engine ? engine->cdnStaticUrl() : QString();
}

// The address of a file on the static content address.
QUrl contentUrl(const QString& url)
{
    // Only the path of the given address survives: scheme, host, query and fragment are dropped,
    // so a packet is fetched from the static content address whatever host the manifest names.
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    return QUrl(ZolBaseUtils::urlSplicing({staticContentUrl(), path}), QUrl::TolerantMode);
}

bool isEngineFolder(const QString& folder)
{
    // isFile() follows links, so a link to some file would pass it; the second test accepts only a
    // marker that is a real file.
    const QFileInfo marker(folder + QLatin1Char('/') + UploaderManager::folderMarkerName());
    return marker.isFile() && !marker.isSymLink();
}

bool makeEngineFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    // Opening for writing creates the empty marker, and the destructor closes it. Its existence is
    // what later allows emptyFolder() to run on this folder.
    QFile marker(folder + QLatin1Char('/') + UploaderManager::folderMarkerName());
    return marker.open(QIODevice::WriteOnly);
}

// Removes everything below `folder` without following links (a link is
// removed itself); `keep` names a top-level entry that stays.
void emptyFolder(const QString& folder, const QString& keep = QString())
{
    // Hidden and system entries are listed too, since rmdir() removes only an empty directory and
    // would fail on one that still holds them.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!keep.isEmpty() && entry.fileName() == keep)
            continue;
        // isDir() is also true for a link to a directory. Without the link test the recursion
        // would delete files outside the folder.
        if (entry.isDir() && !entry.isSymLink()) {
            // `keep` is not passed down, so an entry of that name in a subfolder is removed. The
            // contents must go before the rmdir() that follows.
            emptyFolder(entry.absoluteFilePath());
            QDir(folder).rmdir(entry.fileName());
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

// lstat() follows a link given with a trailing "/": ask of the cleaned path.
QFileInfo folderInfo(const QString& folder)
{
    return QFileInfo(QDir::cleanPath(folder));
}

// Removes a file or a link, never what a link points to.
void removeFileOnly(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
}

} // namespace

UploaderManager::UploaderManager(QObject* parent) : QObject(parent) {}

// The last path segment of an address, fully decoded, when it is a plain file
// name; otherwise the empty text. The segment is cut before decoding, so an
// encoded "/" or "\" stays inside the name and makes it unusable.
QString UploaderManager::plainFileName(const QString& url)
{
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyEncoded);
    // Without any "/" lastIndexOf() gives -1, so mid(0) takes the whole path. A path ending in "/"
    // gives an empty name, and "/pkg/a%2Fb.exe" gives "a/b.exe"; both are refused below.
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    // Nor the folder's marker, which would make a foreign folder one the
    // engine empties (file names may ignore case).
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.compare(folderMarkerName(), Qt::CaseInsensitive) == 0)
        return QString();
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.category() == QChar::Other_Control)
            return QString();
    }
    return name;
}

// A patch key names a file inside the application folder only when it is
// relative, names no drive and has no ".." part.
bool UploaderManager::isInsideKey(const QString& key)
{
    if (key.isEmpty() || key.startsWith(QLatin1Char('/')) || key.startsWith(QLatin1Char('\\'))
        || key.contains(QLatin1Char(':')) || QDir::isAbsolutePath(key))
        return false;
    // Both separators split the key on every platform, so "a\..\b" is caught as well as "a/../b".
    // Whole parts are compared, so a name such as "a..b" is still allowed.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return !key.split(separators).contains(QStringLiteral(".."));
}


// The one place that spells the marker's name. Creating, recognising and keeping the marker,
// refusing it as a packet name and skipping it in the installer search must all agree on it.
QString UploaderManager::folderMarkerName()
{
    return QStringLiteral(".zol-install-folder");
}

void UploaderManager::setInstallPath(const QString& path)
{
    ZOL_ENGINE_INFO(kSource) << path;
    m_installPath = path;
}

// Sets the folder whose files checkPatchFiles() hashes; while it is empty, the running
// application's own folder is used.
void UploaderManager::setApplicationDir(const QString& path)
{
    m_applicationDir = path;
}

void UploaderManager::startDownload(QString url)
{
    // The manifest's base address is kept without ".json", because upgradeClient() passes this
    // same value to the update program.
    m_downloadUrl =
        ZolBaseUtils::urlSplicing({staticContentUrl(), QUrl::fromUserInput(url).path(QUrl::FullyDecoded)});
    // The downloader is made once and reused, so its signals are connected once and a second call
    // does not deliver each result twice.
    if (!m_manifestDownloader) {
        m_manifestDownloader = new FileDownloader(this, QSet<QString>());
        connect(m_manifestDownloader, &FileDownloader::finished, this, &UploaderManager::onDownloadFinished);
        connect(m_manifestDownloader, &FileDownloader::error, this, [this](int code, const QString& text) {
            ZOL_ENGINE_INFO(kSource) << code << text;
            emit checkDowned(false);
        });
    }
    if (m_manifestDownloader->isRunning())
        m_manifestDownloader->abortDownload();
    m_manifestDownloader->setTargetUrl(QUrl(m_downloadUrl + QStringLiteral(".json"), QUrl::TolerantMode));
    m_manifestDownloader->startDownload();
}

void UploaderManager::onDownloadFinished()
{
    const QByteArray text = m_manifestDownloader->downloadedData();
    // Outside text of any size: only its beginning goes to the log.
    ZOL_ENGINE_INFO(kSource) << QString::fromUtf8(text.left(64)) << text.size();
    // The previous manifest's decision is dropped before parsing, so upgradeClient() finds no
    // decided file if the new manifest turns out to be unusable.
    m_knownMd5.clear();
    m_decidedFile.clear();
    m_decidedMd5.clear();

    Manifest manifest;
    QString why;
    if (!parseManifest(text, QCoreApplication::applicationVersion(), manifest, why))
        return manifestError(why);

    if (manifest.partial) {
        // The order matters: a partial packet already on disk is used at once, a missing one is
        // downloaded only if the installed files match what it patches, and otherwise the
        // replacement packet is taken.
        const Packet& packet = manifest.partialPacket;
        if (isFileMd5Equal(installFilePath(packet.fileName), packet.md5))
            return neededPresent(packet);
        if (checkPatchFiles(manifest.patch)) {
            rememberPacket(packet);
            return downloadInstallFiles(packet.url);
        }
        // parseManifest() does not judge the replacement, since it matters only here, after the
        // patch check has failed.
        const Packet& replacement = manifest.replacePacket;
        if (!replacement.usable())
            return manifestError(QStringLiteral("replacement packet without a usable address or MD5"));
        if (isFileMd5Equal(installFilePath(replacement.fileName), replacement.md5))
            return neededPresent(replacement);
        rememberPacket(replacement);
        return downloadInstallFiles(replacement.url);
    }

    // A copy, because the installer may be on disk under another name than its address gives; the
    // name found then replaces fileName, so that upgradeClient() hashes the right file.
    Packet installer = manifest.installer;
    m_installerUrl = installer.url;
    m_installerMd5 = installer.md5;
    const QString found = findInstaller();
    if (!found.isEmpty()) {
        installer.fileName = found;
        neededPresent(installer);
        ZOL_ENGINE_INFO(kSource) << "Sended CheckDown OK!";
        return;
    }
    rememberPacket(installer);
    downloadInstallFiles(installer.url);
}

// Fills `manifest` with either the partial branch or the installer, never both, and sets `why`
// only when it returns false.
bool UploaderManager::parseManifest(const QByteArray& bytes, const QString& version, Manifest& manifest, QString& why)
{
    manifest = Manifest();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        why = QStringLiteral("not JSON");
        return false;
    }
    const QJsonValue sectionValue = document.object().value(QStringLiteral("win7"));
    if (!sectionValue.isObject()) {
        why = QStringLiteral("no \"win7\" section");
        return false;
    }
    const QJsonObject section = sectionValue.toObject();
    const QJsonObject partial = section.value(QStringLiteral("partialPacket")).toObject();
    // The version must match a key exactly. If partialPacket has the key "7.1.0" and the client is
    // 7.1.0, that entry is used and the installer fields are not read; a client 7.1.1 goes on to
    // the installer.
    if (!partial.isEmpty() && partial.contains(version)) {
        const QJsonObject entry = partial.value(version).toObject();
        manifest.partial = true;
        manifest.partialPacket = readPacket(entry, "partialPacketUrl", "partialPacketMd5");
        if (!manifest.partialPacket.usable()) {
            why = QStringLiteral("partial packet without a usable address or MD5");
            return false;
        }
        manifest.replacePacket = readPacket(entry, "replacePacketUrl", "replacePacketMd5");
        // A missing "modify" or "patch" turns into an empty object here instead of an error.
        manifest.patch =
            entry.value(QStringLiteral("modify")).toObject().value(QStringLiteral("patch")).toObject();
        return true;
    }
    manifest.installer = readPacket(section, "installerUrl", "installerMd5");
    if (!manifest.installer.usable()) {
        why = QStringLiteral("installer without a usable address or MD5");
        return false;
    }
    return true;
}

// Missing or non-text values become empty texts, so the callers' usable() checks decide whether
// the packet counts.
UploaderManager::Packet UploaderManager::readPacket(const QJsonObject& object, const char* urlKey, const char* md5Key)
{
    Packet packet;
    packet.url = object.value(QLatin1String(urlKey)).toString();
    packet.md5 = object.value(QLatin1String(md5Key)).toString();
    packet.fileName = plainFileName(packet.url);
    return packet;
}

void UploaderManager::manifestError(const QString& why)
{
    ZOL_ENGINE_WARNING(kSource) << "upgrade manifest error:" << why;
    m_knownMd5.clear();
    m_decidedFile.clear();
    m_decidedMd5.clear();
    emit checkDowned(false);
}

void UploaderManager::rememberPacket(const Packet& packet)
{
    // The key is the address exactly as the manifest spells it; downloadInstallFiles() must be
    // given the same text to find the MD5.
    m_knownMd5.insert(packet.url, packet.md5);
}

// Records the file before emitting, so a directly connected handler of checkDowned(true) may call
// upgradeClient() at once.
void UploaderManager::neededPresent(const Packet& packet)
{
    m_decidedFile = packet.fileName;
    m_decidedMd5 = packet.md5;
    emit checkDowned(true);
}

QString UploaderManager::installFilePath(const QString& fileName) const
{
    return m_installPath + QLatin1Char('/') + fileName;
}

void UploaderManager::downloadInstallFiles(QString url)
{
    // Sent before the checks below, so listeners also hear that the packet is absent when the
    // download is then refused.
    emit checkDowned(false);
    // The map serves as the list of permitted downloads: an address that the current manifest did
    // not supply has no MD5 here and is turned down.
    const QString md5 = m_knownMd5.value(url);
    const QString fileName = plainFileName(url);
    if (md5.isEmpty() || fileName.isEmpty()) {
        ZOL_ENGINE_WARNING(kSource) << "not downloaded: the upgrade manifest names no such file";
        return;
    }
    // A running transfer is stopped before the folder is prepared, as preparing may delete the
    // file it writes.
    if (m_fileDownloader && m_fileDownloader->isRunning())
        m_fileDownloader->abortDownload();
    m_pendingFile.clear();
    if (!prepareInstallFolder(fileName))
        return;
    if (!m_fileDownloader) {
        m_fileDownloader = new FileDownloader(this, QSet<QString>());
        connect(m_fileDownloader, &FileDownloader::finished, this, &UploaderManager::onFileDownloaded);
        connect(m_fileDownloader, &FileDownloader::error, this, [this](int code, const QString& text) {
            ZOL_ENGINE_INFO(kSource) << code << text;
            m_pendingFile.clear();
        });
        // The total may be unknown, so the percentage is computed only for a positive one: 50 of
        // 200 bytes logs 25%.
        connect(m_fileDownloader, &FileDownloader::progress, this, [](qint64 received, qint64 total) {
            if (total > 0)
                ZOL_ENGINE_INFO(kSource) << received << total
                                         << QString::number(double(received) / double(total) * 100) + QLatin1Char('%');
            else
                ZOL_ENGINE_INFO(kSource) << received << total;
        });
    }
    m_pendingFile = installFilePath(fileName);
    m_pendingMd5 = md5;
    // Decided before the transfer has ended; an early upgradeClient() is still refused, because it
    // hashes the file itself.
    m_decidedFile = fileName;
    m_decidedMd5 = md5;
    m_fileDownloader->setTargetUrl(contentUrl(url));
    m_fileDownloader->setFileLocation(m_pendingFile);
    m_fileDownloader->startDownload();
}

bool UploaderManager::prepareInstallFolder(const QString& fileName)
{
    if (m_installPath.isEmpty()) {
        ZOL_ENGINE_WARNING(kSource) << "not downloaded: no install folder";
        return false;
    }
    // The link test comes first, since exists() and isDir() would answer for the link's target.
    const QFileInfo folder = folderInfo(m_installPath);
    if (folder.isSymLink()) {
        ZOL_ENGINE_WARNING(kSource) << "not downloaded: the install folder is a link";
        return false;
    }
    if (!folder.exists()) {
        if (makeEngineFolder(m_installPath))
            return true;
        ZOL_ENGINE_WARNING(kSource) << "not downloaded: the install folder cannot be made";
        return false;
    }
    if (!folder.isDir()) {
        ZOL_ENGINE_WARNING(kSource) << "not downloaded: the install path is not a folder";
        return false;
    }
    // Only a folder the engine made is emptied; elsewhere just the file that
    // the download replaces goes.
    if (isEngineFolder(m_installPath))
        emptyFolder(m_installPath, folderMarkerName());
    else
        removeFileOnly(installFilePath(fileName));
    return true;
}

void UploaderManager::onFileDownloaded()
{
    // Both values are copied and the pending path cleared first, so one transfer is handled once;
    // a finish without a pending path is ignored.
    const QString path = m_pendingFile;
    const QString md5 = m_pendingMd5;
    m_pendingFile.clear();
    if (path.isEmpty())
        return;
    if (!isFileMd5Equal(path, md5)) {
        // A mismatching file is deleted, and downloadFinished is emitted only for a file that
        // passed the check.
        removeFileOnly(path);
        ZOL_ENGINE_WARNING(kSource) << "downloaded file does not have its MD5, removed:" << QFileInfo(path).fileName();
        return;
    }
    ZOL_ENGINE_INFO(kSource) << ZolEngine::log::loggableUrl(m_installerUrl) << "Download Finished!";
    emit downloadFinished();
}

void UploaderManager::upgradeClient()
{
    ZOL_ENGINE_INFO(kSource) << "Start Call Update Program";
    // The file may have changed since it was found or downloaded, so its MD5 is computed again
    // just before the hand-over.
    if (m_decidedFile.isEmpty() || folderInfo(m_installPath).isSymLink()
        || !isFileMd5Equal(installFilePath(m_decidedFile), m_decidedMd5)) {
        ZOL_ENGINE_WARNING(kSource) << "update not started: no verified packet in the install folder";
        return;
    }
    // If the update program does not start, the client keeps running; the other processes are
    // ended and this one exits only after a successful start.
    if (!ZolUtils::callUpdateProgram(QCoreApplication::applicationVersion(), m_downloadUrl, QString(), QString()))
        return;
    ZOL_ENGINE_INFO(kSource) << "upgrade";
    ZolUtils::killWillBeUpdatedProcess();
    QCoreApplication::exit(0);
}

// Gives lowercase hex, or an empty text for a link, a non-file, or a file that cannot be opened or
// read.
QString UploaderManager::fileMd5(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

bool UploaderManager::isFileMd5Equal(const QString& path, const QString& md5)
{
    // An empty expected value never matches; otherwise it would equal the empty result of an
    // unreadable file. The comparison is case-sensitive, so the expected MD5 must be lowercase
    // hex.
    return !md5.isEmpty() && fileMd5(path) == md5;
}

// True when each file named in the patch still has its "oldFileMd5", meaning the partial packet
// fits this installation. An empty patch names no files and passes.
bool UploaderManager::checkPatchFiles(const QJsonObject& patch) const
{
    const QString appDir = m_applicationDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_applicationDir;
    // Resolved through links, so that it can be compared with the resolved file paths below. The
    // "/" added there keeps "/opt/app2/x" from counting as inside "/opt/app". A file that does not
    // exist resolves to an empty path and fails.
    const QString appRoot = QFileInfo(appDir).canonicalFilePath();
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        if (!isInsideKey(it.key()) || appRoot.isEmpty())
            return false;
        const QString path = appDir + QLatin1Char('/') + it.key();
        // A link in between may still lead outside the folder.
        if (!QFileInfo(path).canonicalFilePath().startsWith(appRoot + QLatin1Char('/')))
            return false;
        if (!isFileMd5Equal(path, it.value().toObject().value(QStringLiteral("oldFileMd5")).toString()))
            return false;
    }
    return true;
}

// Searches the install folder's top level by MD5 rather than by name, so a renamed installer is
// still found. An empty result leads the caller to download.
QString UploaderManager::findInstaller()
{
    if (m_installPath.isEmpty())
        return QString();
    const QFileInfo folder = folderInfo(m_installPath);
    if (folder.isSymLink())
        return QString();
    if (!folder.exists()) {
        // Creating the folder here also marks it as the engine's own, so the download that follows
        // may empty it.
        makeEngineFolder(m_installPath);
        return QString();
    }
    const QStringList names = QDir(m_installPath).entryList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString& name : names) {
        if (name != folderMarkerName() && isFileMd5Equal(installFilePath(name), m_installerMd5))
            return name;
    }
    return QString();
}

} // namespace ZolEngine
