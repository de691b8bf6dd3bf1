#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zolcoreengine_export.h"

class QJsonObject;
class ZolNetworkResult;

// Pictures of the start page's carousel: two lists fetched from the static
// content address, their pictures kept in "<product data>/carouseldata" and
// the lists and records in its "carouseldata.data". One object per process,
// living and working on the thread of the first instance() call.
class ZOLCOREENGINE_EXPORT CarouselImageManager : public QObject
{
    Q_OBJECT

public:
    struct ImageData
    {
        quint64 createTime = 0;
        quint64 updateTime = 0;
        std::string id;
        std::string pictureUrl;
        std::string redirectUrl;

        template <class Archive> void serialize(Archive& ar) { ar(createTime, updateTime, id, pictureUrl, redirectUrl); }
        bool operator==(const ImageData& o) const
        {
            return createTime == o.createTime && updateTime == o.updateTime && id == o.id
                   && pictureUrl == o.pictureUrl && redirectUrl == o.redirectUrl;
        }
    };

    enum DataTypeIndex : int {
        DomesticData = 0, // "domestic"
        OverseasData = 1, // "overseas"
    };

    // What the cache file holds, in its order.
    struct CacheData
    {
        std::vector<std::string> idLists[2];
        std::unordered_map<std::string, ImageData> images;

        bool operator==(const CacheData& o) const
        {
            return idLists[0] == o.idLists[0] && idLists[1] == o.idLists[1] && images == o.images;
        }
    };

    // Most records taken from each list of one reply; the rest are left out.
    static constexpr int kMaxRecordsPerList = 1000;
    // Most picture downloads running at once; the others wait in order.
    static constexpr int kMaxRunningDownloads = 6;

    static CarouselImageManager& instance();

    // Time limit of each picture download (default 60 s); 0 or less restores
    // the default. Any thread.
    static void setDownloadTimeoutMs(int ms);
    static int downloadTimeoutMs();

    // Fetches the lists once; the reply is handled on the manager's thread.
    void request();

    // Non-empty ids of the list for the user-interface language.
    QStringList getCarouselImageIdList();
    // Where the id's picture is kept (whether it is there or not); empty
    // without a record.
    QString getImageLocalPath(const QString& imageId);
    QString getRedirectUrl(const QString& imageId);

    // The cache file's bytes read into `data`. A failure logs its warning and
    // ends the reading, leaving what was read so far; ids that cannot name a
    // picture file are left out with a warning. False when the file is damaged.
    static bool loadCacheData(const QByteArray& bytes, CacheData& data);
    // An id is empty or up to 64 bytes of UTF-8: letters (with their marks)
    // and digits of any script, "-" and "_".
    static bool isValidImageId(const std::string& id);
    // The suffix of an address's file name (query and fragment left out),
    // kept when it is 1 to 8 letters or digits, else empty.
    static QString addressSuffix(const QString& address);
    // "<folder>/<id>.<suffix of address>", or empty when the id is refused or
    // the file would not lie in the folder or would be the cache file.
    static QString pictureFilePath(const QString& folder, const std::string& id, const QString& address);
    static QString cacheFileName();
    // Whether a received record may be kept (its id passes and its picture
    // would not take the cache's name); logs a warning when not.
    static bool isUsableImage(const ImageData& record);
    // The two lists of a reply's bytes, in DataTypeIndex order: up to
    // kMaxRecordsPerList records of each, usable ones only. False (and empty
    // lists) when the bytes are not JSON.
    static bool parseReply(const QByteArray& bytes, std::vector<ImageData> (&lists)[2]);

    // How a list of ids followed a received list.
    struct ListMerge
    {
        // The first `matched` received records were there already or took
        // the place of an old entry; those after it were added.
        std::size_t matched = 0;
        // Old entries the received list has no place for, in list order.
        std::vector<std::string> gone;
    };
    // Makes `ids` the ids of `images` in their order, moving an old entry to
    // where its id comes later in the list rather than dropping it.
    static ListMerge mergeIdList(std::vector<std::string>& ids, const std::vector<ImageData>& images);

Q_SIGNALS:
    void updateCarouselImageData();
    void updateCarouselImage(QString imageId);

protected:
    explicit CarouselImageManager(QObject* parent = nullptr);
    virtual ~CarouselImageManager();

    void sync();

private Q_SLOTS:
    void onDownloadImageFinished();
    void onDownloadImageError(int errorCode, QString errorString);

private:
    void load();
    void onCarouselDataResponse(std::shared_ptr<ZolNetworkResult> result);
    void processReply(std::vector<ImageData> (&lists)[2]);
    void analyzeCarouselImageData(DataTypeIndex type, const std::vector<ImageData>& images);
    void reconcile(const ImageData& received, bool& changed);
    // The record for received.id becomes a copy of it; a picture file of the
    // old record under another name is deleted.
    void replaceRecord(const ImageData& received);
    bool isDownloading(const std::string& id) const;
    // The id and picture of a download that ended; releases the downloader
    // and starts the next waiting one.
    std::string takeDownload(QObject* downloader, std::string& pictureUrl);
    bool isWanted(const std::string& id, const std::string& pictureUrl) const;
    void downloadImage(const std::string& pictureUrl, const std::string& id);
    void startWaitingDownloads();
    // Leaves out the waiting downloads whose record left or wants another picture.
    void purgeWaiting();
    void removeCarouselImage(const std::string& pictureUrl, const std::string& id);
    QString getCarouselImageId(const QString& url);
    void clearCache();
    void generatePath();
    QString getCarouselImageSaveFolder();
    QString pictureAddress(const std::string& pictureUrl) const;
    QString imageFilePath(const std::string& pictureUrl, const std::string& id);

    struct WaitingDownload
    {
        std::string id;
        std::string pictureUrl;
    };

    CacheData m_data;
    QString m_folder; // kept once known
    std::deque<WaitingDownload> m_waiting;
    int m_running = 0;
    // Running and waiting downloads per id.
    std::unordered_map<std::string, int> m_downloadsById;
};
