/*
 * Keeps a local copy of the start page's picture lists in step with the server and tells listeners
 * when a list or a picture changes. request() gets a reply that is parsed into two lists, and each
 * list is merged into m_data, which adds, updates or drops records. New or changed pictures pass
 * through a waiting queue to a limited number of downloaders, whose results are written to disk
 * under the record's id. m_data is what ties these steps together: a queued or finished download
 * counts only while a record still asks for that picture, so records must be stored before their
 * download is queued.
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
#include <atomic>
#include <functional>
#include <unordered_set>

#include "CoreEngine.h"
#include "EngineGate.h"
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
    return ZolEngine::detail::callLiveEngine<QString>(
        [](ZolEngine::CoreEngine* engine) { return engine->cdnStaticUrl(); }, QString());
}

bool showsDomesticList()
{
    // The match is exact: any setting other than "zh", for instance "zh_TW", selects the overseas
    // list.
    return ZolSettings::instance(QString())->getUiLang() == QLatin1String("zh");
}

constexpr int kDefaultDownloadTimeoutMs = 60000;
// Atomic because the setter may be called from any thread. The value is read as each downloader is
// set up, so a change leaves running downloads with their old limit.
std::atomic<int> g_downloadTimeoutMs{kDefaultDownloadTimeoutMs};

// The service's own answer that there is no start page (the file is not on
// the node); any other failure says nothing about the pictures.
bool isNoStartPage(const ZolNetworkResult& result)
{
    return result.httpStatus() == 404 || result.httpStatus() == 410;
}

} // namespace

void CarouselImageManager::setDownloadTimeoutMs(int ms)
{
    g_downloadTimeoutMs.store(ms > 0 ? ms : kDefaultDownloadTimeoutMs);
}

int CarouselImageManager::downloadTimeoutMs()
{
    return g_downloadTimeoutMs.load();
}

CarouselImageManager& CarouselImageManager::instance()
{
    static CarouselImageManager manager;
    return manager;
}

CarouselImageManager::CarouselImageManager(QObject* parent)
    : QObject(parent)
{
    // The folder has to exist before the first sync(), which only builds a file path inside it. On
    // a first run load() then finds no cache file and leaves m_data empty.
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
    // A missing file is the normal first start and is passed over without a warning. An unreadable
    // or damaged one is deleted, so that the next start does not fail on it again. After damage
    // m_data keeps whatever was read up to that point, and the next successful sync() writes it to
    // a new file.
    const ZolEngine::CacheResult read = ZolEngine::cache_detail::readCacheFile(path, bytes);
    if (read.status == ZolEngine::CacheResult::NotFound)
        return;
    if (!read.ok()) {
        ZOL_ENGINE_WARNING(kSource) << "catch cereal exception: " + read.message;
        QFile::remove(path);
    } else if (!loadCacheData(bytes, m_data)) {
        QFile::remove(path);
    }
}

CarouselImageManager::~CarouselImageManager()
{
    // Without an application object nothing is written here; the state was then already saved
    // through the aboutToQuit connection.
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
    // The lambda holds a bare this, so the QPointer passed as context matters: Qt sets it to null
    // when the manager is destroyed.
    task->run().then(QPointer<QObject>(this), [this](std::shared_ptr<ZolNetworkResult> result) {
        onCarouselDataResponse(std::move(result));
    });
}

void CarouselImageManager::onCarouselDataResponse(std::shared_ptr<ZolNetworkResult> result)
{
    if (!result || !result->networkSuccess()) {
        ZOL_ENGINE_INFO(kSource) << "request data file error: " + (result ? result->getErrorInfoError() : QString());
        // A network error or a time-out keeps what is stored for the next request.
        if (result && isNoStartPage(*result))
            clearCache();
        return;
    }
    std::vector<ImageData> lists[2];
    // A body that is not JSON leaves the stored lists alone. JSON with empty lists is an ordinary
    // reply and goes on to empty them.
    if (!parseReply(result->getBytesData(), lists)) {
        ZOL_ENGINE_INFO(kSource) << "request data, JsonParseError";
        return;
    }
    processReply(lists);
}

// The domestic list is merged first, which decides what happens to an id that changes lists.
// Moving from overseas to domestic, it is already in the domestic list when the overseas merge
// lets it go, so its record stays. Moving the other way, it is in neither list for a moment:
// record and picture are deleted, then added and downloaded again.
void CarouselImageManager::processReply(std::vector<ImageData> (&lists)[2])
{
    for (int type = DomesticData; type <= OverseasData; ++type)
        analyzeCarouselImageData(DataTypeIndex(type), lists[type]);
    ZOL_ENGINE_INFO(kSource) << QStringLiteral("request data finished, domestic: %1, overseas: %2")
                                    .arg(m_data.idLists[DomesticData].size())
                                    .arg(m_data.idLists[OverseasData].size());
}

void CarouselImageManager::analyzeCarouselImageData(DataTypeIndex type, const std::vector<ImageData>& images)
{
    // The value indexes a two-element array below, and an enum made from an int may hold anything.
    if (type != DomesticData && type != OverseasData)
        return;
    // Rewrites the stored list in place, so from here on m_data.idLists already shows the new
    // state. With [a, b] stored and [a, b, c] received, matched is 2, c is added and gone is
    // empty. With [a, b, c] stored and [a, b] received, matched is 2 and gone holds c.
    const ListMerge merge = mergeIdList(m_data.idLists[type], images);
    bool changed = !merge.gone.empty() || merge.matched < images.size();
    for (std::size_t i = 0; i < merge.matched; ++i)
        reconcile(images[i], changed);
    if (!merge.gone.empty()) {
        // A record goes with the last list entry naming it.
        std::unordered_set<std::string> listed;
        for (const std::vector<std::string>& list : m_data.idLists)
            listed.insert(list.begin(), list.end());
        for (const std::string& id : merge.gone) {
            const auto record = m_data.images.find(id);
            if (record == m_data.images.end() || listed.count(id))
                continue;
            // The file goes first, because its path is worked out from the record's pictureUrl,
            // which the erase destroys.
            removeCarouselImage(record->second.pictureUrl, id);
            m_data.images.erase(record);
        }
    } else {
        for (std::size_t i = merge.matched; i < images.size(); ++i) {
            const ImageData& received = images[i];
            // The id may already have a record through the other list, so this overwrites rather
            // than assuming a new one.
            replaceRecord(received);
            downloadImage(received.pictureUrl, received.id);
        }
    }
    if (!changed)
        return;
    // True when the changed list is the one on display: domestic with "zh", or overseas with any
    // other language. A change to the other list is saved without a signal.
    if ((type == DomesticData) == showsDomesticList())
        emit updateCarouselImageData();
    sync();
}

// Brings one stored record in line with its received version. Sets changed when a record is added
// or its picture or redirect address differs, and never resets it, so one flag can gather the
// result of a whole list.
void CarouselImageManager::reconcile(const ImageData& received, bool& changed)
{
    const auto found = m_data.images.find(received.id);
    if (found == m_data.images.end()) {
        changed = true;
        // The record must be in the map before downloadImage(), which may go straight on to
        // startWaitingDownloads(); that drops an entry no record wants.
        m_data.images.emplace(received.id, received);
        downloadImage(received.pictureUrl, received.id);
        return;
    }
    ImageData& kept = found->second;
    // New times alone do not set changed, so they cause no signal and reach the file with the next
    // sync().
    kept.createTime = received.createTime;
    kept.updateTime = received.updateTime;
    if (kept.redirectUrl != received.redirectUrl) {
        changed = true;
        kept.redirectUrl = received.redirectUrl;
    }
    if (kept.pictureUrl != received.pictureUrl) {
        changed = true;
        // This writes to the same map element that kept refers to. From here a download still
        // running for the old pictureUrl no longer matches the record, and its data is discarded
        // when it finishes.
        replaceRecord(received);
        downloadImage(received.pictureUrl, received.id);
        return;
    }
    // An earlier download failed: try again, the record itself is unchanged.
    const QString path = imageFilePath(kept.pictureUrl, kept.id);
    if (!path.isEmpty() && !QFileInfo::exists(path) && !isDownloading(kept.id))
        downloadImage(kept.pictureUrl, kept.id);
}

void CarouselImageManager::replaceRecord(const ImageData& received)
{
    const auto found = m_data.images.find(received.id);
    if (found == m_data.images.end()) {
        m_data.images.emplace(received.id, received);
        return;
    }
    // Another suffix names another file: the old one would stay for ever.
    const QString oldPath = imageFilePath(found->second.pictureUrl, received.id);
    if (!oldPath.isEmpty() && oldPath != imageFilePath(received.pictureUrl, received.id) && QFile::exists(oldPath))
        QFile::remove(oldPath);
    found->second = received;
}

bool CarouselImageManager::isDownloading(const std::string& id) const
{
    // Counts waiting downloads as well as running ones, so a repeated request() does not queue a
    // missing picture twice.
    return m_downloadsById.count(id) != 0;
}

bool CarouselImageManager::isWanted(const std::string& id, const std::string& pictureUrl) const
{
    const auto record = m_data.images.find(id);
    return record != m_data.images.end() && record->second.pictureUrl == pictureUrl;
}

std::string CarouselImageManager::takeDownload(QObject* downloader, std::string& pictureUrl)
{
    const QVariant idValue = downloader->property(kIdProperty);
    const std::string id = idValue.toString().toStdString();
    pictureUrl = downloader->property(kPictureUrlProperty).toString().toStdString();
    // Clearing the id marks this downloader as settled. Should it report a second time, idValue is
    // invalid and neither m_running nor the count per id is lowered again.
    downloader->setProperty(kIdProperty, QVariant());
    // Deletion is deferred, because onDownloadImageFinished() still reads the target address and
    // the data after this call.
    downloader->deleteLater();
    if (idValue.isValid()) {
        --m_running;
        const auto count = m_downloadsById.find(id);
        if (count != m_downloadsById.end() && --count->second <= 0)
            m_downloadsById.erase(count);
        startWaitingDownloads();
    }
    return id;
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
    // Two lists of the most records each, twice over: what is beyond names
    // pictures no record wants any more.
    if (m_waiting.size() >= std::size_t(4 * kMaxRecordsPerList))
        purgeWaiting();
    m_waiting.push_back(WaitingDownload{id, pictureUrl});
    // Raised on queueing, not on starting. Each way out of the queue or out of a running download
    // has to lower it once, or isDownloading() would stay true and block later retries.
    ++m_downloadsById[id];
    startWaitingDownloads();
}

void CarouselImageManager::startWaitingDownloads()
{
    // Discarded entries take no slot, so the loop goes on until six downloads run or the queue is
    // empty.
    while (m_running < kMaxRunningDownloads && !m_waiting.empty()) {
        const WaitingDownload next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (!isWanted(next.id, next.pictureUrl)) {
            const auto count = m_downloadsById.find(next.id);
            if (count != m_downloadsById.end() && --count->second <= 0)
                m_downloadsById.erase(count);
            continue;
        }
        auto* const downloader = new FileDownloader(QUrl(pictureAddress(next.pictureUrl), QUrl::TolerantMode), this);
        // Both slots learn which record a download belongs to from these properties alone, so they
        // are set before the start.
        downloader->setProperty(kIdProperty, QString::fromStdString(next.id));
        downloader->setProperty(kPictureUrlProperty, QString::fromStdString(next.pictureUrl));
        downloader->setTimeout(downloadTimeoutMs());
        connect(downloader, &FileDownloader::finished, this, &CarouselImageManager::onDownloadImageFinished);
        connect(downloader, &FileDownloader::error, this, &CarouselImageManager::onDownloadImageError);
        // Counted before startDownload(), so that an end reported during that call would already
        // find its slot taken.
        ++m_running;
        downloader->startDownload();
    }
}

void CarouselImageManager::purgeWaiting()
{
    // Keeps the order of the entries that remain. Running downloads are not touched, and a dropped
    // entry gives back its share of the count for its id.
    std::deque<WaitingDownload> kept;
    for (WaitingDownload& waiting : m_waiting) {
        if (isWanted(waiting.id, waiting.pictureUrl)) {
            kept.push_back(std::move(waiting));
            continue;
        }
        const auto count = m_downloadsById.find(waiting.id);
        if (count != m_downloadsById.end() && --count->second <= 0)
            m_downloadsById.erase(count);
    }
    m_waiting.swap(kept);
}

void CarouselImageManager::onDownloadImageFinished()
{
    auto* const downloader = qobject_cast<FileDownloader*>(sender());
    if (!downloader)
        return;
    std::string pictureUrl;
    // Frees the slot and may start the next download before this picture is checked or written, so
    // every early return below leaves the queue moving.
    const std::string id = takeDownload(downloader, pictureUrl);
    // The record left both lists, or wants another picture, while this one came.
    const auto record = m_data.images.find(id);
    if (record == m_data.images.end() || record->second.pictureUrl != pictureUrl) {
        ZOL_ENGINE_INFO(kSource) << "carousel image no longer wanted, id:" << QString::fromStdString(id);
        return;
    }
    const QString path = pictureFilePath(getCarouselImageSaveFolder(), id, downloader->targetUrl().toString());
    QString error;
    if (path.isEmpty() || !ZolSafeFile::write(path, downloader->downloadedData(), &error)) {
        ZOL_ENGINE_INFO(kSource) << "CarouselImageManager::onDownloadImageFinished, open file error, filename:" << path
                                 << error;
        return;
    }
    // Sent only after the write succeeded. After a failure the record stays, and a later request()
    // that still lists it queues the picture again if its file is missing.
    emit updateCarouselImage(QString::fromStdString(id));
}

void CarouselImageManager::onDownloadImageError(int errorCode, QString errorString)
{
    ZOL_ENGINE_WARNING(kSource) << "download carousel image error, errorCode:" << errorCode
                                << "errorString:" << errorString;
    if (QObject* const downloader = sender()) {
        std::string pictureUrl;
        // Called for its effects only: it releases the downloader and lets the next one start. The
        // failed picture is not retried here.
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
    for (const auto& entry : m_data.images) {
        // Compares complete addresses, built with the current static address. If several records
        // share one, the last visited wins, and the map's order is unspecified.
        if (pictureAddress(entry.second.pictureUrl) == url)
            id = QString::fromStdString(entry.second.id);
    }
    return id;
}

void CarouselImageManager::clearCache()
{
    for (std::vector<std::string>& ids : m_data.idLists) {
        for (const std::string& id : ids) {
            // An id in both lists has lost its record by the second pass and is skipped.
            const auto record = m_data.images.find(id);
            if (record == m_data.images.end())
                continue;
            removeCarouselImage(record->second.pictureUrl, id);
            m_data.images.erase(record);
        }
        ids.clear();
    }
    // Downloads are not cancelled here. With no records left, waiting entries are dropped when
    // their turn comes and running ones are discarded on finishing.
    m_data.images.clear();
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
    // An empty base is not remembered, so each later call asks again. Until one is known, load()
    // and sync() return without doing anything.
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
    // The order of the arguments is the file's layout, domestic ids, overseas ids, then records,
    // and has to agree with what loadCacheData() reads.
    const ZolEngine::CacheResult result =
        ZolEngine::saveCache(path, m_data.idLists[DomesticData], m_data.idLists[OverseasData], m_data.images);
    if (result.ok())
        return;
    if (result.status == ZolEngine::CacheResult::ArchiveError)
        ZOL_ENGINE_WARNING(kSource) << "catch cereal exception during sync: " + result.message;
    else
        ZOL_ENGINE_WARNING(kSource) << "catch std exception during sync: " + result.message;
    // After a failed save no cache file is left for the next start to trip over. m_data is
    // unaffected, so a later sync() in this run writes everything again.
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
