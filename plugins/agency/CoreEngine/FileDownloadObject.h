#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "zolcoreengine_export.h"

class FileDownloader;
class FileTransferPod;
class MultipleFileDownloader;

// One entry of the download list: a single file or a folder batch. Owns its
// downloader, relays its reports to the transfer window and the transfer
// hub. Lives and works on the list's thread, which runs an event loop.
class ZOLCOREENGINE_EXPORT FileDownloadObject : public QObject
{
    Q_OBJECT

public:
    enum DownloadType {
        SingleFile = 0,
        FolderBatch = 1,
    };
    Q_ENUM(DownloadType)

    enum DownloadStatus {
        NotStarted = 0,
        Downloading = 1,
        Finished = 2,
        Failed = 3,
    };
    Q_ENUM(DownloadStatus)

    FileDownloadObject(DownloadType type, QString rootDir, QObject* parent = nullptr);
    ~FileDownloadObject() override;

    QString taskId() const;
    void setTaskId(const QString& taskId);
    void setDownloadInfo(QString url, QString path, QString uuid);
    void addDownloadTaskForMultipleStyle(QString url, QString filePath);
    void startDownload();
    // The item does not start itself again: the list's next check does.
    void retryDownload();
    void abortDownload(bool reserved = false);
    void deleteDownloadItem();

    bool isDownloadStart() const;
    bool isDownloadFinished() const;
    bool canDownload() const;
    bool isSingleFileDownload() const;
    bool isFolderBatchDownload() const;
    bool isAllFileInSchedule() const;
    int getDownloadingAndToDownloadFileCount() const;
    void setAllFilesInSchedule(qulonglong wholeSizeInKB);
    void setContentLinkFileSizeInBytes(qulonglong bytes);
    void setAlreadySucceedInfo(QSharedPointer<FileTransferPod> pod);

    QString filePath() const;
    QString absRootDir() const;
    DownloadStatus downloadStatus() const;
    qulonglong getBytesTotal() const;
    QString uuid() const;
    QString displayName() const;

    static QString suffixToImage(QString suffix);
    static QString humanReadableSize(qint64 bytes);

Q_SIGNALS:
    void diskSpaceNotEnoughSignal();
    void updateDownloadProgressSignal(qlonglong bytesReceived, qlonglong bytesTotal);
    void updateDownloadSpeedSignal(qlonglong bytes, qlonglong ms);
    // For the window; completion is reported by updateDownloadStatusSignal.
    void downloadFinishSignal();
    void downloadingAndToDownloadFileCountSignal(int count);
    void deleteDownloadItemSignal(FileDownloadObject* item);
    void updateDownloadStatusSignal(bool isSuccess, qulonglong bytesTotal);

private Q_SLOTS:
    void updateDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void updateDownloadSpeed(qint64 bytes, qint64 ms);
    void onDownloadFinish();
    void onDownloadError(int error, QString errorString);
    void onDownloadingAndToDownloadFileCount(int count);

private:
    void initDownloader();
    bool finishedOrFailed() const;
    void setDownloadStatus(bool failed);
    void clearFileDownloader();
    // Removes the ".part" files a failed transfer kept for a retry.
    void removeKeptParts();
    static QSet<QString> staticCdnPrefixes();

    QString m_taskId;
    QString m_uuid;
    QString m_displayName;
    QPointer<FileDownloader> m_fileDownloader;
    QPointer<MultipleFileDownloader> m_batchDownloader;
    const DownloadType m_type;
    QString m_rootDir;
    DownloadStatus m_status = NotStarted;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_reAdded = false;
    bool m_allFilesInSchedule = false;
    qulonglong m_contentLinkSize = 0;
    qulonglong m_lastTotal = 0;
    QString m_infoUrl;
    QString m_infoPath;
    QString m_infoUuid;
    QStringList m_batchFiles; // target of every file handed to the batch
};
