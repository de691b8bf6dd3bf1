/*
 * Keeps the start page's picture lists in step with the server. The constructor restores the last
 * saved state, and request() fetches a JSON document whose two arrays are each compared with the
 * stored list. Both lists share one map of records in m_data, so an update drops a record only
 * once neither list names it. Pictures arrive separately, one FileDownloader each, and are
 * announced by updateCarouselImage, while a changed list raises updateCarouselImageData. sync()
 * writes m_data after such a change and at application exit.
 */
#include "CarouselImageManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <algorithm>

#include "CoreEngine.h"
#include "CacheArchive.h"
#include "EngineLog.h"
#include "FileDownloader.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkUtil.h"
#include "ZolSafeFile.h"
#include "ZolSettings.h"

namespace {

const char* const kSource = "plugins/agency/CoreEngine/CarouselImageManager";
// What each download is for: the record it belongs to, whatever the node or
// the address it ends up at.
const char* const kIdProperty = "carouselImageId";
const char* const kPictureUrlProperty = "carouselPictureUrl";

QString staticUrl()
{
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    return engine ? engine->cdnStaticUrl() : QString();
}

bool showsDomesticList()
{
    // The match is exact: a code such as "zh_TW" selects the overseas list, like everything else
    // that is not "zh".
    return ZolSettings::instance(QString())->getUiLang() == QLatin1String("zh");
}

} // namespace

CarouselImageManager& CarouselImageManager::instance()
{
    static CarouselImageManager manager;
    return manager;
}

CarouselImageManager::CarouselImageManager(QObject* parent)
    : QObject(parent)
{
    // The folder comes first so that later writes have somewhere to go; load() then fills m_data
    // before a caller can reach the object.
    generatePath();
    load();
    // The destructor runs at library unload, possibly after the application.
    if (QCoreApplication* const app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CarouselImageManager::sync);
}

void CarouselImageManager::load()
{
    const QString folder = getCarouselImageSaveFolder();
    if (folder.isEmpty())
        return;
    const QString path = folder + QLatin1Char('/') + cacheFileName();
    QByteArray bytes;
    const ZolEngine::CacheResult read = ZolEngine::cache_detail::readCacheFile(path, bytes);
    if (read.status == ZolEngine::CacheResult::NotFound)
        return;
    if (!read.ok()) {
        ZOL_ENGINE_WARNING(kSource) << "catch cereal exception: " + read.message;
        QFile::remove(path);
    } else if (!loadCacheData(bytes, m_data)) {
        // Whatever was decoded before the damage stays in m_data and is used; only the file goes,
        // and the next sync() writes a fresh one.
        QFile::remove(path);
    }
}

CarouselImageManager::~CarouselImageManager()
{
    if (QCoreApplication::instance())
        sync();
}

void CarouselImageManager::request()
{
    const QString url =
        ZolBaseUtils::urlSplicing({staticUrl(), QStringLiteral("/sysshare/custom/appStartPage.json")});
    const std::shared_ptr<ZolNetworkTask> task =
        ZolNetworkUtil::instance().get(url, ZolNetworkUtil::RequestParams());
    if (!task)
        return;
    task->run().then(QPointer<QObject>(this), [this](std::shared_ptr<ZolNetworkResult> result) {
        onCarouselDataResponse(std::move(result));
    });
}

// A failed request and a broken body are treated differently: the first clears lists, records and
// pictures, the second leaves them as they were.
void CarouselImageManager::onCarouselDataResponse(std::shared_ptr<ZolNetworkResult> result)
{
    if (!result || !result->networkSuccess()) {
        ZOL_ENGINE_INFO(kSource) << "request data file error: " + (result ? result->getErrorInfoError() : QString());
        clearCache();
        return;
    }
    QJsonParseError error{};
    // Decoding and encoding again turns invalid UTF-8 into replacement characters, so one bad byte
    // in a text does not make the parser reject the whole document.
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(result->getBytesData()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        ZOL_ENGINE_INFO(kSource) << "request data, JsonParseError";
        return;
    }
    processJsonData(doc.object());
}

void CarouselImageManager::processJsonData(const QJsonObject& object)
{
    // Indexed by DataTypeIndex, so the names must stay in the enum's order.
    static const char* const kLists[] = {"domestic", "overseas"};
    for (int type = DomesticData; type <= OverseasData; ++type) {
        std::vector<ImageData> images;
        // An absent key or a value that is not an array reads as an empty array, which empties the
        // stored list. An id that moved from domestic to overseas loses its record and picture in
        // the first pass, and the second downloads it anew.
        for (const QJsonValue& value : object.value(QLatin1String(kLists[type])).toArray()) {
            const QJsonObject item = value.toObject();
            ImageData image;
            // Going through QVariant accepts a time sent as a number or as a string of digits. The
            // texts below get no such conversion, so a numeric id reads as empty.
            image.createTime = item.value(QLatin1String("createTime")).toVariant().toULongLong();
            image.updateTime = item.value(QLatin1String("updateTime")).toVariant().toULongLong();
            image.id = item.value(QLatin1String("id")).toString().toStdString();
            image.pictureUrl = item.value(QLatin1String("pictureUrl")).toString().toStdString();
            image.redirectUrl = item.value(QLatin1String("redirectUrl")).toString().toStdString();
            if (isUsableImage(image))
                images.push_back(std::move(image));
        }
        analyzeCarouselImageData(DataTypeIndex(type), images);
    }
    ZOL_ENGINE_INFO(kSource) << QStringLiteral("request data finished, domestic: %1, overseas: %2")
                                    .arg(m_data.idLists[DomesticData].size())
                                    .arg(m_data.idLists[OverseasData].size());
}

// Turns the stored list into the received one position by position, then cuts the surplus or
// appends the rest. With a, b, c stored and c, a received, the first step gives c, b, a, the
// second c, a, b, and b is cut off.
void CarouselImageManager::analyzeCarouselImageData(DataTypeIndex type, const std::vector<ImageData>& images)
{
    if (type != DomesticData && type != OverseasData)
        return;
    std::vector<std::string>& ids = m_data.idLists[type];
    bool changed = false;
    std::size_t i = 0;
    for (; i < ids.size() && i < images.size(); ++i) {
        const ImageData& received = images[i];
        if (ids[i] != received.id) {
            std::string old = std::move(ids[i]);
            ids[i] = received.id;
            // The displaced id must stay behind position i, in the place the received id held or
            // at the end, so that it can still match a later position or be cut as surplus.
            const auto later = std::find(ids.begin() + std::ptrdiff_t(i) + 1, ids.end(), received.id);
            if (later != ids.end())
                *later = std::move(old);
            else
                ids.push_back(std::move(old));
        }
        reconcile(received, changed);
    }
    if (i < ids.size()) {
        changed = true;
        // The tail is copied and cut before the loop, as isListed() would otherwise still find
        // these ids in this very list. An id occurring twice in the tail has no record the second
        // time and is skipped.
        const std::vector<std::string> gone(ids.begin() + std::ptrdiff_t(i), ids.end());
        ids.resize(i);
        // A record goes with the last list entry naming it.
        for (const std::string& id : gone) {
            const auto record = m_data.images.find(id);
            if (record == m_data.images.end() || isListed(id))
                continue;
            removeCarouselImage(record->second.pictureUrl, id);
            m_data.images.erase(record);
        }
    } else if (i < images.size()) {
        changed = true;
        for (; i < images.size(); ++i) {
            const ImageData& received = images[i];
            ids.push_back(received.id);
            m_data.images[received.id] = received;
            downloadImage(received.pictureUrl, received.id);
        }
    }
    if (!changed)
        return;
    // Listeners hear only about the list for the current language: with "en", both sides are false
    // for overseas data and the signal goes out, while a domestic change is just saved.
    if ((type == DomesticData) == showsDomesticList())
        emit updateCarouselImageData();
    sync();
}

// Brings the record of one received id up to date. It sets changed to true but never back, so the
// caller gathers one answer over the whole list.
void CarouselImageManager::reconcile(const ImageData& received, bool& changed)
{
    const auto found = m_data.images.find(received.id);
    if (found == m_data.images.end()) {
        changed = true;
        m_data.images.emplace(received.id, received);
        downloadImage(received.pictureUrl, received.id);
        return;
    }
    ImageData& kept = found->second;
    // New times alone do not count as a change; they reach the file with the next sync().
    kept.createTime = received.createTime;
    kept.updateTime = received.updateTime;
    if (kept.redirectUrl != received.redirectUrl) {
        changed = true;
        kept.redirectUrl = received.redirectUrl;
    }
    if (kept.pictureUrl != received.pictureUrl) {
        changed = true;
        // Stored before the download starts, because onDownloadImageFinished() compares against
        // the record and so drops a slower download of the previous picture.
        kept.pictureUrl = received.pictureUrl;
        downloadImage(kept.pictureUrl, kept.id);
        return;
    }
    // An earlier download failed: try again, the record itself is unchanged.
    const QString path = imageFilePath(kept.pictureUrl, kept.id);
    // Without the isDownloading() test, a second reply arriving while the picture is on its way
    // would start it twice. An empty path means there is nowhere to save it.
    if (!path.isEmpty() && !QFileInfo::exists(path) && !isDownloading(kept.id))
        downloadImage(kept.pictureUrl, kept.id);
}

bool CarouselImageManager::isDownloading(const std::string& id) const
{
    const QString wanted = QString::fromStdString(id);
    // downloadImage() makes the manager the parent of its downloaders, so they are found here
    // without a separate register. One that has ended may still be a child, but takeDownload() has
    // cleared its id.
    const QList<FileDownloader*> downloaders = findChildren<FileDownloader*>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(downloaders.begin(), downloaders.end(), [&](const FileDownloader* downloader) {
        const QVariant running = downloader->property(kIdProperty);
        return running.isValid() && running.toString() == wanted;
    });
}

std::string CarouselImageManager::takeDownload(QObject* downloader, std::string& pictureUrl)
{
    const std::string id = downloader->property(kIdProperty).toString().toStdString();
    pictureUrl = downloader->property(kPictureUrlProperty).toString().toStdString();
    // Deletion waits for the event loop, so the id is cleared at once to stop isDownloading()
    // counting this object. The caller can still read its data until it returns.
    downloader->setProperty(kIdProperty, QVariant());
    downloader->deleteLater();
    return id;
}

bool CarouselImageManager::isListed(const std::string& id) const
{
    for (const std::vector<std::string>& ids : m_data.idLists) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return true;
    }
    return false;
}

QString CarouselImageManager::pictureAddress(const std::string& pictureUrl) const
{
    return ZolBaseUtils::urlSplicing({staticUrl(), QString::fromStdString(pictureUrl)});
}

QString CarouselImageManager::imageFilePath(const std::string& pictureUrl, const std::string& id)
{
    return pictureFilePath(getCarouselImageSaveFolder(), id, pictureAddress(pictureUrl));
}

void CarouselImageManager::downloadImage(const std::string& pictureUrl, const std::string& id)
{
    auto* const downloader = new FileDownloader(QUrl(pictureAddress(pictureUrl), QUrl::TolerantMode), this);
    downloader->setProperty(kIdProperty, QString::fromStdString(id));
    downloader->setProperty(kPictureUrlProperty, QString::fromStdString(pictureUrl));
    connect(downloader, &FileDownloader::finished, this, &CarouselImageManager::onDownloadImageFinished);
    connect(downloader, &FileDownloader::error, this, &CarouselImageManager::onDownloadImageError);
    downloader->startDownload();
}

void CarouselImageManager::onDownloadImageFinished()
{
    auto* const downloader = qobject_cast<FileDownloader*>(sender());
    if (!downloader)
        return;
    std::string pictureUrl;
    const std::string id = takeDownload(downloader, pictureUrl);
    // The record left both lists, or wants another picture, while this one came.
    const auto record = m_data.images.find(id);
    if (record == m_data.images.end() || record->second.pictureUrl != pictureUrl) {
        ZOL_ENGINE_INFO(kSource) << "carousel image no longer wanted, id:" << QString::fromStdString(id);
        return;
    }
    const QString path = pictureFilePath(getCarouselImageSaveFolder(), id, downloader->targetUrl().toString());
    QString error;
    // A failed write sends no signal but leaves the record, so a later reply can try again if no
    // file is there.
    if (path.isEmpty() || !ZolSafeFile::write(path, downloader->downloadedData(), &error)) {
        ZOL_ENGINE_INFO(kSource) << "CarouselImageManager::onDownloadImageFinished, open file error, filename:" << path
                                 << error;
        return;
    }
    emit updateCarouselImage(QString::fromStdString(id));
}

void CarouselImageManager::onDownloadImageError(int errorCode, QString errorString)
{
    ZOL_ENGINE_WARNING(kSource) << "download carousel image error, errorCode:" << errorCode
                                << "errorString:" << errorString;
    if (QObject* const downloader = sender()) {
        std::string pictureUrl;
        takeDownload(downloader, pictureUrl);
    }
}

void CarouselImageManager::removeCarouselImage(const std::string& pictureUrl, const std::string& id)
{
    const QString path = imageFilePath(pictureUrl, id);
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

QString CarouselImageManager::getCarouselImageId(const QString& url)
{
    QString id;
    // The map is keyed by id, so an address needs a full search; if two records share one, the
    // last met wins.
    for (const auto& entry : m_data.images) {
        if (pictureAddress(entry.second.pictureUrl) == url)
            id = QString::fromStdString(entry.second.id);
    }
    return id;
}

void CarouselImageManager::clearCache()
{
    for (std::vector<std::string>& ids : m_data.idLists) {
        for (const std::string& id : ids) {
            // An id named twice lost its record the first time, so finding none is normal here.
            const auto record = m_data.images.find(id);
            if (record == m_data.images.end())
                continue;
            removeCarouselImage(record->second.pictureUrl, id);
            m_data.images.erase(record);
        }
        ids.clear();
    }
    m_data.images.clear();
    // m_data is already empty when listeners are told, so asking for ids gives an empty list. A
    // download still running finds no record on arrival and is dropped.
    emit updateCarouselImageData();
    sync();
}

void CarouselImageManager::generatePath()
{
    const QString folder = getCarouselImageSaveFolder();
    if (!folder.isEmpty())
        QDir().mkpath(folder);
}

QString CarouselImageManager::getCarouselImageSaveFolder()
{
    // Only a non-empty folder is kept: while the product folder is unknown, each call asks again
    // and callers must cope with an empty string.
    if (m_folder.isEmpty()) {
        const QString base = ZolBaseUtils::productDataFolder();
        if (!base.isEmpty())
            m_folder = base + QStringLiteral("/carouseldata");
    }
    return m_folder;
}

void CarouselImageManager::sync()
{
    const QString folder = getCarouselImageSaveFolder();
    if (folder.isEmpty())
        return;
    const QString path = folder + QLatin1Char('/') + cacheFileName();
    // The lists and the map go in the order in which loadCacheData() reads them back, so both
    // sides must change together.
    const ZolEngine::CacheResult result =
        ZolEngine::saveCache(path, m_data.idLists[DomesticData], m_data.idLists[OverseasData], m_data.images);
    if (result.ok())
        return;
    if (result.status == ZolEngine::CacheResult::ArchiveError)
        ZOL_ENGINE_WARNING(kSource) << "catch cereal exception during sync: " + result.message;
    else
        ZOL_ENGINE_WARNING(kSource) << "catch std exception during sync: " + result.message;
    // After a failed save the file is removed, so the next start begins empty instead of reading
    // an incomplete or outdated state.
    QFile::remove(path);
}

QStringList CarouselImageManager::getCarouselImageIdList()
{
    QStringList result;
    for (const std::string& id : m_data.idLists[showsDomesticList() ? DomesticData : OverseasData]) {
        if (!id.empty())
            result << QString::fromStdString(id);
    }
    return result;
}

QString CarouselImageManager::getImageLocalPath(const QString& imageId)
{
    const auto record = m_data.images.find(imageId.toStdString());
    return record == m_data.images.end() ? QString() : imageFilePath(record->second.pictureUrl, record->first);
}

QString CarouselImageManager::getRedirectUrl(const QString& imageId)
{
    const auto record = m_data.images.find(imageId.toStdString());
    return record == m_data.images.end() ? QString() : QString::fromStdString(record->second.redirectUrl);
}
