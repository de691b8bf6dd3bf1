#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include "ClusterID.h"
#include "IHandyDataBaseService.h"
#include "IHttpDynamicConfigService.h"
#include "ZolBaseUtils.h"
#include "zolcoreengine_export.h"

class AvatarManagerPrivate;
class ZolNetworkResult;

namespace TP {
class TaskPool;
}

// Avatars of users and groups and the head images of groups: memory caches in
// front of the local encrypted database, with built-in defaults behind it.
// One object per process, living on the thread of the first instance() call;
// every public operation may be called from any thread. It also provides the
// dynamic-configuration and key-value services of the utility library.
class ZOLCOREENGINE_EXPORT AvatarManager : public QObject,
                                           public IHttpDynamicConfigService,
                                           public IHandyDataBaseService
{
    Q_OBJECT
    Q_INTERFACES(IHttpDynamicConfigService IHandyDataBaseService)

public:
    static AvatarManager& instance();
    // True once a manager has created its tables.
    static bool isInited();

    // Stops the worker pool; tasks queued and not started never run.
    void stop();

    // Small avatar: cache, else database, else the default user picture, which
    // is then cached under uid as well.
    QPixmap getUserAvatar(quint64 uid);
    // Medium avatar: cache, else database; when absent, optionally asks for a
    // download and answers the small avatar.
    QPixmap getUserAvatarM(quint64 uid, bool download);
    // Large avatar: as medium, falling back to the medium one.
    QPixmap getUserAvatarL(quint64 uid, bool download);
    // The PNG default user picture, loaded on each call.
    QPixmap getDefaultAvatar();
    QString getDefaultQrcAvatar();

    // True when the small-avatar cache has an entry for uid (a default counts).
    bool hasUserAvatar(quint64 uid);
    // True when a stored avatar of that size has at least one byte.
    bool hasAavatar(quint64 uid);
    bool hasAavatar(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    bool hasAavatarM(quint64 uid);
    bool hasAavatarL(quint64 uid);

    // The stored URL of the small avatar (non-empty answers are cached).
    QUrl getUserAvatarUrl(quint64 uid);
    // Size 0 as above; other sizes: the URL generated from the stored description.
    QUrl getUserAvatarUrl(quint64 uid, ZolBaseUtils::AvatarSizeType size);

    // Group avatar: cache, else database, else a default (cached as well): the
    // assistant picture for assistant groups, else the public or group picture.
    QPixmap getClusterAvatar(const ZolEngine::ClusterID& id, bool isPublic);
    // As getClusterAvatar, with the assistant picture as the only default.
    QPixmap getOfficialGroupAvatar(const ZolEngine::ClusterID& id);
    bool hasAavatar(const ZolEngine::ClusterID& id);
    QUrl getClusterAvatarUrl(const ZolEngine::ClusterID& id);

    // The stored head image (null when none) and its URL; textColor is set only
    // when the group has a row.
    QPixmap getClusterHeadAvatar(const ZolEngine::ClusterID& id, QString& textColor);
    QUrl getClusterHeadUrl(const ZolEngine::ClusterID& id, QString& textColor);
    bool hasHeadAavatar(const ZolEngine::ClusterID& id);

    // Records a new avatar description of the user: drops the medium and large
    // pictures it replaces and asks for the downloads it makes due.
    void updateUserAvatarJson(quint64 uid, QString urlJson);

    // Asks for the avatar of `size` described by urlJson (a JSON description or
    // a plain URL) when the stored one is missing or stale; callback may be empty
    // and is called on a worker thread with the uid and the result code (0
    // stored, -1 no reply, 500 not a picture, else the network error).
    // suppressRerequest keeps rerequestUsersInfo from being emitted. Sizes other
    // than 0, 1 and 2 are refused with a warning.
    void downloadUserAvatar(quint64 uid, const QString& urlJson, std::function<void(quint64, int)>&& callback,
                            ZolBaseUtils::AvatarSizeType size, bool suppressRerequest);
    // The same for a group avatar; url is relative to the static content address.
    void downloadClusterAvatar(const ZolEngine::ClusterID& id, const QUrl& url,
                               std::function<void(const ZolEngine::ClusterID&, int)>&& callback);
    // Brings a group's head image and its text colour up to date; the request is
    // finished on this object's thread, which must run an event loop.
    void downloadHeadImage(const ZolEngine::ClusterID& id, const QUrl& url, const QString& textColor);

    // IHttpDynamicConfigService
    AnswerPromise queryHttpDynamicConfigFromHttp(const QString& configKey) override;
    bool queryHttpDynamicConfig(const QString& key, QString& value, quint64& timeStamp) override;
    void upsertHttpDynamicConfig(const QString& key, const QString& value, quint64 timeStamp) override;
    void clearHttpDynamicConfigInfo() override;
    QPointer<QObject> getHttpDynamicConfigValidator() override;

    // IHandyDataBaseService
    bool queryHandyDataBaseServiceByKey(const QString& key, QString& value) override;
    void upsertHandyDataBaseServiceByKey(const QString& key, const QString& value) override;
    void clearHandyDataBaseServiceByKey() override;

Q_SIGNALS:
    // Each carries the one user or the groups concerned; emitted on the thread
    // that made the change.
    void userAvatarChanged(std::vector<quint64> users);
    void userAvatarMChanged(std::vector<quint64> users);
    void userAvatarLChanged(std::vector<quint64> users);
    void clusterAvatarChanged(std::vector<ZolEngine::ClusterID> clusters);
    void clusterAvatarHeadChanged(std::vector<ZolEngine::ClusterID> clusters);
    void rerequestUsersInfo(qulonglong uid);

protected:
    explicit AvatarManager(QObject* parent = nullptr);
    ~AvatarManager() override;

    AvatarManagerPrivate* d_func() { return m_d; }
    const AvatarManagerPrivate* d_func() const { return m_d; }

    void createUserAvatarTable();
    void createClusterAvatarTable();
    void createClusterHeadImageTable();
    void createHttpDynamicConfigTable();
    void createHandyDBServiceTable();

    // Writes: the caches first, then the row.
    void updateUserAvatar(quint64 uid, const QUrl& url, const QString& urlJson, const QPixmap& pixmap);
    void updateUserAvatarM(quint64 uid, const QPixmap& pixmap);
    void updateUserAvatarL(quint64 uid, const QPixmap& pixmap);
    // Sizes 0, 1, 2; url and urlJson are used for size 0 only.
    void updateUserAvatar(quint64 uid, const QUrl& url, const QString& urlJson, const QPixmap& pixmap,
                          ZolBaseUtils::AvatarSizeType size);
    void updateClusterAvatar(const ZolEngine::ClusterID& id, const QUrl& url, const QPixmap& pixmap);
    // bytes are stored as received.
    void updateClusterHeadAvatar(const ZolEngine::ClusterID& id, const QUrl& url, const QByteArray& bytes,
                                 const QString& textColor);
    void updateClusterHeadTextColor(const ZolEngine::ClusterID& id, const QString& textColor);

    // Deletes the user's row and cache entries, then emits userAvatarChanged.
    void clearUserAvatar(quint64 uid);
    // Size 0 as above; the other sizes keep everything.
    void clearUserAvatar(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    void clearUserAvatarM(quint64 uid);
    void clearUserAvatarL(quint64 uid);
    void clearClusterAvatar(const ZolEngine::ClusterID& id);
    void clearClusterHeadAvatar(const ZolEngine::ClusterID& id);
    // Empties the stored small URL and description, whatever the size.
    void clearUserUrl(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    void clearClusterUrl(const ZolEngine::ClusterID& id);
    void clearClusterHeadUrl(const ZolEngine::ClusterID& id);

    // Reads of the first row; null pictures and empty texts when nothing is stored.
    QPixmap queryUserAvatar(quint64 uid);
    QPixmap queryUserAvatarM(quint64 uid);
    QPixmap queryUserAvatarL(quint64 uid);
    QPixmap queryClusterAvatar(const ZolEngine::ClusterID& id);
    QPixmap queryClusterHeadAvatar(const ZolEngine::ClusterID& id, QString& textColor);
    QUrl queryUserUrl(quint64 uid);
    QString queryUserUrlJson(quint64 uid);
    QUrl queryClusterUrl(const ZolEngine::ClusterID& id);
    QUrl queryClusterHeadUrl(const ZolEngine::ClusterID& id, QString& textColor);

    // Downloads of a user and size that are asked for: true when (uid, size) was
    // already listed, else lists it.
    bool judgeAndSaveDownloadingState(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    bool removeDownloadingState(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    // Sizes asked for before the user's description arrived.
    void addPixNeedDownload(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    bool isPixNeedDownload(quint64 uid, ZolBaseUtils::AvatarSizeType size);
    void removePixNeedDownload(quint64 uid, ZolBaseUtils::AvatarSizeType size);

    // Run on the worker thread when a user download ends: the uid leaves its
    // list and, when ok, the size's signal carries it.
    void downloadUserAvatarFinished(bool ok, quint64 uid, ZolBaseUtils::AvatarSizeType size);
    void downloadUserAvatarSFinished(bool ok, quint64 uid);
    void downloadUserAvatarMFinished(bool ok, quint64 uid);
    void downloadUserAvatarLFinished(bool ok, quint64 uid);
    // The group leaves its list; stored groups are signalled in batches once no
    // download is queued on the pool or no group download is listed any more.
    void downloadClusterAvatarFinished(bool ok, const ZolEngine::ClusterID& id);

    // How long a user or group download waits for its reply (300000 ms); one
    // value for the request's own time-out and the worker's wait.
    static int downloadWaitMs();
    static void setDownloadWaitMs(int ms);

    std::shared_ptr<TP::TaskPool> m_pool;

private:
    using UserPictures = std::unordered_map<quint64, QPixmap>;

    struct SizedUidHash
    {
        std::size_t operator()(const std::pair<quint64, ZolBaseUtils::AvatarSizeType>& entry) const noexcept
        {
            return std::hash<quint64>()(entry.first) ^ (std::size_t(unsigned(entry.second)) << 1);
        }
    };

    std::unordered_set<quint64>& downloadingList(ZolBaseUtils::AvatarSizeType size);
    int runUserDownload(quint64 uid, const QUrl& url, const QString& urlJson, ZolBaseUtils::AvatarSizeType size,
                        const std::function<void(quint64, int)>& callback);
    int runClusterDownload(const ZolEngine::ClusterID& id, const QUrl& url,
                           const std::function<void(const ZolEngine::ClusterID&, int)>& callback);
    void headImageArrived(const ZolEngine::ClusterID& id, const QUrl& url, const QString& textColor,
                          const std::shared_ptr<ZolNetworkResult>& result);
    // Group avatar: cache, else database, else the picture at defaultPath; cached.
    QPixmap clusterAvatarOr(const ZolEngine::ClusterID& id, const char* defaultPath);

    // m_pictureLock guards the three user picture caches; taken before any other.
    std::recursive_mutex m_pictureLock;
    UserPictures m_smallAvatars;
    UserPictures m_mediumAvatars;
    UserPictures m_largeAvatars;
    // m_urlLock guards m_avatarUrls.
    std::mutex m_urlLock;
    std::unordered_map<quint64, QUrl> m_avatarUrls;
    // m_descriptionLock guards m_avatarDescriptions; held alone.
    std::mutex m_descriptionLock;
    std::unordered_map<quint64, QString> m_avatarDescriptions;
    // m_clusterPictureLock guards m_clusterAvatars; held alone.
    std::mutex m_clusterPictureLock;
    std::map<ZolEngine::ClusterID, QPixmap> m_clusterAvatars;
    // m_clusterUrlLock guards m_clusterUrls; held alone.
    std::mutex m_clusterUrlLock;
    std::map<ZolEngine::ClusterID, QUrl> m_clusterUrls;

    // m_downloadingLock guards the three downloading lists.
    std::mutex m_downloadingLock;
    std::unordered_set<quint64> m_smallDownloading;
    std::unordered_set<quint64> m_mediumDownloading;
    std::unordered_set<quint64> m_largeDownloading;
    // m_pixNeedDownloadLock guards m_pixNeedDownload.
    std::mutex m_pixNeedDownloadLock;
    std::unordered_set<std::pair<quint64, ZolBaseUtils::AvatarSizeType>, SizedUidHash> m_pixNeedDownload;
    // m_clusterDownloadingLock guards m_clusterDownloading.
    std::mutex m_clusterDownloadingLock;
    std::unordered_set<ZolEngine::ClusterID> m_clusterDownloading;
    // m_headDownloadingLock guards m_headDownloading; never held while emitting.
    std::mutex m_headDownloadingLock;
    std::unordered_set<ZolEngine::ClusterID> m_headDownloading;
    // m_changedClustersLock guards m_changedClusters: groups stored since the
    // last clusterAvatarChanged. Taken after m_clusterDownloadingLock.
    std::mutex m_changedClustersLock;
    std::set<ZolEngine::ClusterID> m_changedClusters;

    // Held around every write to UserHead and ClusterHead.
    std::mutex m_writeLock;
    // Held around every write to ClusterHeadImage.
    std::mutex m_headWriteLock;

    AvatarManagerPrivate* m_d = nullptr;
};
