#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

class FileDownloader;

namespace ZolEngine {

// Prepares an upgrade of the client: reads the upgrade manifest from the
// static content address, decides which packet or installer is needed, keeps
// it in the install folder (checked by the manifest's MD5) and hands over to
// the update program. Lives and works on one thread, which runs an event loop.
//
// The MD5 guards against damaged or cut downloads only: it comes from the same
// unsigned manifest as the address.
class UploaderManager : public QObject
{
    Q_OBJECT

public:
    explicit UploaderManager(QObject* parent = nullptr);

    void setInstallPath(const QString& path);
    // The folder whose files a partial packet patches; the application's
    // folder unless set.
    void setApplicationDir(const QString& path);

    void startDownload(QString url);
    // Only an address that the last manifest named, with its MD5.
    void downloadInstallFiles(QString url);
    void upgradeClient();

    // The file the engine keeps in install folders it made itself; only such
    // a folder is ever emptied.
    static QString folderMarkerName();

    // A packet or installer the manifest names: its address, MD5 and the plain
    // file name it gets in the install folder (empty when the address has none).
    struct Packet
    {
        QString url;
        QString md5;
        QString fileName;
        bool usable() const { return !url.isEmpty() && !md5.isEmpty() && !fileName.isEmpty(); }
    };
    // What an upgrade manifest offers the client of one version.
    struct Manifest
    {
        // The manifest holds a partial packet for this version: then the
        // packets below, else the installer.
        bool partial = false;
        Packet partialPacket;
        Packet replacePacket;
        // The files a partial packet patches: key (relative path) -> entry
        // with "oldFileMd5".
        QJsonObject patch;
        Packet installer;
    };
    // Reads a manifest's bytes for the client `version`. False with `why` set
    // when it is unusable: not a JSON object, no "win7" section, a partial
    // packet or (without one) an installer with no usable address or MD5.
    // The replacement packet may be unusable; it is checked when it is needed.
    static bool parseManifest(const QByteArray& bytes, const QString& version, Manifest& manifest, QString& why);
    // The last path segment of an address as a plain file name (not the
    // folder's marker), or empty.
    static QString plainFileName(const QString& url);
    // Whether a patch key names a file inside the application folder.
    static bool isInsideKey(const QString& key);

Q_SIGNALS:
    void downloadFinished();
    void checkDowned(bool isdowned);

private Q_SLOTS:
    void onDownloadFinished();

private:
    static QString fileMd5(const QString& path);
    static bool isFileMd5Equal(const QString& path, const QString& md5);
    bool checkPatchFiles(const QJsonObject& patch) const;
    QString findInstaller();

    static Packet readPacket(const QJsonObject& object, const char* urlKey, const char* md5Key);
    void manifestError(const QString& why);
    void rememberPacket(const Packet& packet);
    void neededPresent(const Packet& packet);
    QString installFilePath(const QString& fileName) const;
    bool prepareInstallFolder(const QString& fileName);
    void onFileDownloaded();

    FileDownloader* m_manifestDownloader = nullptr;
    FileDownloader* m_fileDownloader = nullptr;
    QString m_installPath;
    QString m_installerUrl;
    QString m_installerMd5;
    QString m_downloadUrl;

    QString m_applicationDir;
    // MD5 of every address the last manifest named.
    QHash<QString, QString> m_knownMd5;
    // The file the last decision named (present or being downloaded).
    QString m_decidedFile;
    QString m_decidedMd5;
    // The running file download, bound when it started.
    QString m_pendingFile;
    QString m_pendingMd5;
};

} // namespace ZolEngine
