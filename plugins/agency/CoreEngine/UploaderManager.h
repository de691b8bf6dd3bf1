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

Q_SIGNALS:
    void downloadFinished();
    void checkDowned(bool isdowned);

private Q_SLOTS:
    void onDownloadFinished();

private:
    static QString fileMd5(const QString& path);
    static bool isFileMd5Equal(const QString& path, const QString& md5);
    bool checkPatchFiles(const QJsonObject& entry) const;
    QString findInstaller();

    // A packet or installer the manifest names: its address, MD5 and the plain
    // file name it gets in the install folder.
    struct Packet
    {
        QString url;
        QString md5;
        QString fileName;
    };
    bool readPacket(const QJsonObject& object, const char* urlKey, const char* md5Key, Packet& packet) const;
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
