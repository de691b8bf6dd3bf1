// Downloads of user avatars, group avatars and group head images.

#include "AvatarManager.h"

#include <QEventLoop>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>

#include "BoundedImage.h"
#include "CoreEngine.h"
#include "EngineGate.h"
#include "EngineLog.h"
#include "TaskPool.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"

using ZolEngine::ClusterID;

namespace {

const char* const kSource = "plugins/agency/CoreEngine/AvatarManager";

constexpr int kDefaultDownloadWaitMs = 300000;
// Atomic because pool workers read it while another thread may set it. It is read once per
// download, so a new value reaches the next download and leaves a running wait alone.
std::atomic<int> g_downloadWaitMs{kDefaultDownloadWaitMs};

// The static content address of the chosen node, read for each request.
QString staticBase()
{
    return ZolEngine::detail::callLiveEngine<QString>(
        [](ZolEngine::CoreEngine* engine) { return engine->cdnStaticUrl(); }, QString());
}

// path on the static content address. An absolute URL needs no base, so the
// facade is not asked (and not created) for one.
QString onStaticSite(const QString& path)
{
    static const QRegularExpression absolute(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (absolute.match(path).hasMatch())
        return path;
    return ZolBaseUtils::urlSplicing({staticBase(), path});
}

// A GET on a worker thread, waited for in a local loop that ends with the
// reply, the wait's time-out or the pool's stop; null without a reply.
std::shared_ptr<ZolNetworkResult> fetchAndWait(const QString& address, int waitMs)
{
    std::shared_ptr<ZolNetworkTask> task = ZolNetworkUtil::instance().get(address, ZolNetworkUtil::RequestParams());
    task->setTimeout(waitMs);
    QEventLoop loop;
    std::shared_ptr<ZolNetworkResult> result;
    // Connected before run() so that no reply is missed. With the loop as receiver, the connection
    // ends when the loop is destroyed, so a reply after the time-out cannot write to locals that
    // are gone.
    QObject::connect(task.get(), &ZolNetworkTask::sigTaskOver, &loop,
                     [&result, &loop](std::shared_ptr<ZolNetworkResult> over) {
                         result = std::move(over);
                         loop.quit();
                     });
    const auto stopGuard = TP::quitOnStop(loop);
    // Bounds the wait even if the task never signals; result is then still null, which
    // fetchPicture turns into -1.
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    task->run();
    loop.exec();
    return result;
}

constexpr int kNotAPicture = 500;

// The result code of a user or group download: -1 without a reply, the
// network error, 500 when the bytes are not a picture, 0 with image set.
int fetchPicture(const QString& address, QImage& image)
{
    const std::shared_ptr<ZolNetworkResult> result = fetchAndWait(address, g_downloadWaitMs.load());
    if (!result)
        return -1;
    if (result->qtNetworkError() != 0)
        return result->qtNetworkError();
    // Refusal covers more than broken data: an empty body, a vector format or a picture of
    // 5000x100 (a side above 4096) also gives 500, although the network request succeeded.
    return ZolEngine::detail::decodeBoundedImage(result->getBytesData(), nullptr, image) ? 0 : kNotAPicture;
}

bool isKnownSize(ZolBaseUtils::AvatarSizeType size)
{
    return size == ZolBaseUtils::AvatarSmall || size == ZolBaseUtils::AvatarMedium
           || size == ZolBaseUtils::AvatarLarge;
}

} // namespace

int AvatarManager::downloadWaitMs()
{
    return g_downloadWaitMs.load();
}

void AvatarManager::setDownloadWaitMs(int ms)
{
    // Zero or a negative value restores the default: 1500 is stored as 1500, 0 as 300000.
    g_downloadWaitMs.store(ms > 0 ? ms : kDefaultDownloadWaitMs);
}

// --- users -----------------------------------------------------------------------

void AvatarManager::downloadUserAvatar(quint64 uid, const QString& urlJson, std::function<void(quint64, int)>&& callback,
                                       ZolBaseUtils::AvatarSizeType size, bool suppressRerequest)
{
    // The completion knows three sizes: another would stay listed for ever.
    if (!isKnownSize(size)) {
        // The callback is not called here, nor on the other early returns below; it runs only when
        // a download has really been run.
        ZOL_ENGINE_WARNING(kSource) << QStringLiteral("avatar size %1 refused (uid:%2)").arg(int(size)).arg(uid);
        return;
    }
    const QUrl oldUrl = getUserAvatarUrl(uid, size);
    const QUrl newUrl(ZolBaseUtils::generateAvatarUrl(urlJson, QString(), size));
    // For the small size the stored URL alone decides whether anything is fetched. An empty
    // urlJson drops what is stored. If a non-empty urlJson yields no URL and none is stored, both
    // compare equal, so nothing is downloaded and the user's info is asked for again unless
    // suppressed.
    if (size == ZolBaseUtils::AvatarSmall) {
        if (urlJson.isEmpty() || newUrl == oldUrl) {
            if (urlJson.isEmpty() && !oldUrl.isEmpty())
                clearUserAvatar(uid, size);
            if (!suppressRerequest && oldUrl.isEmpty() && newUrl.isEmpty() && QUrl(urlJson).isValid())
                emit rerequestUsersInfo(uid);
            return;
        }
    } else {
        // Without an address nothing can be fetched yet. If the user has an avatar URL under the
        // default size, this size is noted as needed, even when the new request for the info is
        // suppressed.
        if (urlJson.isEmpty()) {
            if (!getUserAvatarUrl(uid).isEmpty()) {
                addPixNeedDownload(uid, size);
                if (!suppressRerequest)
                    emit rerequestUsersInfo(uid);
            }
            return;
        }
        // Unlike the small size, an unchanged URL is not enough here: with no picture held for
        // this size the download still goes ahead.
        if (newUrl == oldUrl && hasAavatar(uid, size))
            return;
    }
    // Must stay after every other early return. The entry made here is taken out only by
    // downloadUserAvatarFinished, so a return between this line and the commit would block this
    // uid and size from then on.
    if (judgeAndSaveDownloadingState(uid, size))
        return;
    m_pool->commit([this, uid, newUrl, urlJson, size, callback = std::move(callback)]() {
        return runUserDownload(uid, newUrl, urlJson, size, callback);
    });
}

int AvatarManager::runUserDownload(quint64 uid, const QUrl& url, const QString& urlJson,
                                   ZolBaseUtils::AvatarSizeType size, const std::function<void(quint64, int)>& callback)
{
    const QString urlText = url.toString();
    QImage image;
    // url is empty when no address could be generated from urlJson; the text itself is then used
    // as the address, and is also what gets stored below.
    const int code = fetchPicture(onStaticSite(urlText.isEmpty() ? urlJson : urlText), image);
    const bool ok = code == 0;
    if (ok) {
        updateUserAvatar(uid, urlText.isEmpty() ? QUrl(urlJson) : url, urlJson, QPixmap::fromImage(image), size);
    } else if (code == kNotAPicture) {
        // Only a reply that is no picture clears the URL. A network error or a missing reply
        // leaves the stored data alone, as it says nothing about the address.
        clearUserUrl(uid, size);
        ZOL_ENGINE_WARNING(kSource) << QStringLiteral("pic invalid (uid:%1, url:%2 type %3)")
                                           .arg(uid)
                                           .arg(ZolEngine::log::loggableUrl(url))
                                           .arg(int(size));
    } else {
        ZOL_ENGINE_WARNING(kSource) << QStringLiteral("download(uid:%1, url:%2 type %3) error: %4")
                                           .arg(uid)
                                           .arg(ZolEngine::log::loggableUrl(url))
                                           .arg(int(size))
                                           .arg(code);
    }
    // Runs on the pool's thread while the uid is still listed as downloading, so a request for the
    // same uid and size made from inside the callback is dropped as a duplicate.
    if (callback)
        callback(uid, code);
    downloadUserAvatarFinished(ok, uid, size);
    return code;
}

// Needed after failures as well as successes, since it is what unlists the uid. The switch has no
// default: a size outside these three would do nothing, which is why downloadUserAvatar refuses it
// first.
void AvatarManager::downloadUserAvatarFinished(bool ok, quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    switch (size) {
    case ZolBaseUtils::AvatarSmall:
        downloadUserAvatarSFinished(ok, uid);
        break;
    case ZolBaseUtils::AvatarMedium:
        downloadUserAvatarMFinished(ok, uid);
        break;
    case ZolBaseUtils::AvatarLarge:
        downloadUserAvatarLFinished(ok, uid);
        break;
    }
}

void AvatarManager::downloadUserAvatarSFinished(bool ok, quint64 uid)
{
    // Unlisted before the signal, so that a slot running directly on this thread can already start
    // the next download of this uid.
    removeDownloadingState(uid, ZolBaseUtils::AvatarSmall);
    if (ok)
        emit userAvatarChanged({uid});
}

void AvatarManager::downloadUserAvatarMFinished(bool ok, quint64 uid)
{
    removeDownloadingState(uid, ZolBaseUtils::AvatarMedium);
    if (ok)
        emit userAvatarMChanged({uid});
}

void AvatarManager::downloadUserAvatarLFinished(bool ok, quint64 uid)
{
    removeDownloadingState(uid, ZolBaseUtils::AvatarLarge);
    if (ok)
        emit userAvatarLChanged({uid});
}

// Callers hold m_downloadingLock for as long as they use the reference. One set per size lets the
// same uid download in several sizes at once.
std::unordered_set<quint64>& AvatarManager::downloadingList(ZolBaseUtils::AvatarSizeType size)
{
    switch (size) {
    case ZolBaseUtils::AvatarMedium:
        return m_mediumDownloading;
    case ZolBaseUtils::AvatarLarge:
        return m_largeDownloading;
    default:
        return m_smallDownloading;
    }
}

// True means a download is already running and the caller must not start one. Test and insert
// share one lock, so of two threads asking for uid 7 together one gets false and starts, the other
// gets true.
bool AvatarManager::judgeAndSaveDownloadingState(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    std::lock_guard<std::mutex> lock(m_downloadingLock);
    return !downloadingList(size).insert(uid).second;
}

bool AvatarManager::removeDownloadingState(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    std::lock_guard<std::mutex> lock(m_downloadingLock);
    downloadingList(size).erase(uid);
    return true;
}

void AvatarManager::addPixNeedDownload(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    std::lock_guard<std::mutex> lock(m_pixNeedDownloadLock);
    m_pixNeedDownload.insert(std::make_pair(uid, size));
}

bool AvatarManager::isPixNeedDownload(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    std::lock_guard<std::mutex> lock(m_pixNeedDownloadLock);
    return m_pixNeedDownload.count(std::make_pair(uid, size)) != 0;
}

void AvatarManager::removePixNeedDownload(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    std::lock_guard<std::mutex> lock(m_pixNeedDownloadLock);
    m_pixNeedDownload.erase(std::make_pair(uid, size));
}

// --- groups ----------------------------------------------------------------------

void AvatarManager::downloadClusterAvatar(const ClusterID& id, const QUrl& url,
                                          std::function<void(const ClusterID&, int)>&& callback)
{
    ZOL_ENGINE_INFO(kSource) << QStringLiteral("downloadClusterAvatar id:%1 url:%2")
                                    .arg(id.id())
                                    .arg(ZolEngine::log::loggableUrl(url));
    const QUrl oldUrl = getClusterAvatarUrl(id);
    // An unchanged URL does nothing. An empty one drops the stored avatar and signals at once on
    // the calling thread, without going through the batch in downloadClusterAvatarFinished.
    if (url.isEmpty() || url == oldUrl) {
        if (url.isEmpty() && !oldUrl.isEmpty()) {
            clearClusterAvatar(id);
            emit clusterAvatarChanged({id});
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_clusterDownloadingLock);
        // A group already downloading is skipped along with this call's callback, even if the new
        // URL differs from the one being fetched.
        if (!m_clusterDownloading.insert(id).second)
            return;
    }
    m_pool->commit([this, id, url, callback = std::move(callback)]() { return runClusterDownload(id, url, callback); });
}

int AvatarManager::runClusterDownload(const ClusterID& id, const QUrl& url,
                                      const std::function<void(const ClusterID&, int)>& callback)
{
    const QString urlText = url.toString();
    QImage image;
    const int code = fetchPicture(onStaticSite(urlText), image);
    const bool ok = code == 0;
    if (ok) {
        updateClusterAvatar(id, url, QPixmap::fromImage(image));
    } else if (code == kNotAPicture) {
        clearClusterUrl(id);
        ZOL_ENGINE_WARNING(kSource) << QStringLiteral("pic invalid(uid:%1, url:%2)")
                                           .arg(id.toString(), ZolEngine::log::loggableUrl(url))
                                    << id.id();
    } else {
        ZOL_ENGINE_WARNING(kSource) << QStringLiteral("download(uid:%1, url:%2) error: %3")
                                           .arg(id.toString(), ZolEngine::log::loggableUrl(url))
                                           .arg(code)
                                    << id.id();
    }
    // As for users, the group is still listed during the callback, so asking for it again from
    // there has no effect.
    if (callback)
        callback(id, code);
    downloadClusterAvatarFinished(ok, id);
    return code;
}

// Collects stored groups and signals them together. If A succeeds while B is still downloading and
// the pool's size() is 1 or more, A waits in m_changedClusters; when B then fails, the list is
// empty and {A} is signalled. A failed group is not added but can still release the batch.
void AvatarManager::downloadClusterAvatarFinished(bool ok, const ClusterID& id)
{
    std::vector<ClusterID> batch;
    {
        // Both held: two groups finishing at once cannot each leave the other's
        // stored group behind.
        std::lock_guard<std::mutex> listLock(m_clusterDownloadingLock);
        // Lock order is m_clusterDownloadingLock, then m_changedClustersLock; code taking both
        // must keep it to avoid a deadlock.
        m_clusterDownloading.erase(id);
        std::lock_guard<std::mutex> changedLock(m_changedClustersLock);
        if (ok)
            m_changedClusters.insert(id);
        // Queued user downloads alone must not hold stored groups back.
        if (!m_changedClusters.empty() && (m_clusterDownloading.empty() || m_pool->size() < 1)) {
            batch.assign(m_changedClusters.begin(), m_changedClusters.end());
            m_changedClusters.clear();
        }
    }
    // Emitted with both locks released: a directly connected slot may call downloadClusterAvatar,
    // which takes m_clusterDownloadingLock, and std::mutex is not recursive.
    if (!batch.empty())
        emit clusterAvatarChanged(batch);
}

// --- head images -----------------------------------------------------------------

void AvatarManager::downloadHeadImage(const ClusterID& id, const QUrl& url, const QString& textColor)
{
    QString storedColour;
    const QUrl storedUrl = queryClusterHeadUrl(id, storedColour);
    // With the same picture address only the colour can differ, and it is updated without a
    // download. This also covers the case where both URLs are empty.
    if (url == storedUrl) {
        if (textColor != storedColour) {
            updateClusterHeadTextColor(id, textColor);
            emit clusterAvatarHeadChanged({id});
        }
        return;
    }
    if (url.isEmpty()) {
        clearClusterHeadUrl(id);
        clearClusterHeadAvatar(id);
        return;
    }
    {
        // Only the test-and-add: the continuation below may run at once on
        // this thread and takes the lock itself.
        std::lock_guard<std::mutex> lock(m_headDownloadingLock);
        if (!m_headDownloading.insert(id).second)
            return;
    }
    // The URL is taken as a path below the static address: "a/b.png" becomes "/a/b.png" before it
    // is appended.
    QString path = url.toString();
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    std::shared_ptr<ZolNetworkTask> task = ZolNetworkUtil::instance().get(staticBase() + path,
                                                                          ZolNetworkUtil::RequestParams());
    // Nothing waits here and no pool worker is used, unlike the user and group downloads; the rest
    // happens in headImageArrived.
    task->run().then(this, [this, id, url, textColor](std::shared_ptr<ZolNetworkResult> result) {
        headImageArrived(id, url, textColor, result);
    });
}

void AvatarManager::headImageArrived(const ClusterID& id, const QUrl& url, const QString& textColor,
                                     const std::shared_ptr<ZolNetworkResult>& result)
{
    {
        std::lock_guard<std::mutex> lock(m_headDownloadingLock);
        // Done before the result is looked at, so a failed download can be requested again.
        m_headDownloading.erase(id);
    }
    if (!result || !result->networkSuccess())
        return;
    // Stored as received, but only a picture within bounds.
    const QByteArray bytes = result->getBytesData();
    // Decoded only as a check and then discarded; the received bytes are stored, so nothing is
    // lost by encoding again.
    QImage probe;
    if (!ZolEngine::detail::decodeBoundedImage(bytes, nullptr, probe))
        return;
    updateClusterHeadAvatar(id, url, bytes, textColor);
    emit clusterAvatarHeadChanged({id});
}
