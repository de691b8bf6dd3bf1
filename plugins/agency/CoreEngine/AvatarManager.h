#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include "ClusterID.h"
#include "ZolBaseUtils.h"
#include "zolcoreengine_export.h"

class AvatarManagerPrivate;

namespace TP {
class TaskPool;
}

// Avatars of users and groups and the head images of groups: memory caches in
// front of the local encrypted database, with built-in defaults behind it.
// One object per process, living on the thread of the first instance() call;
// every public operation may be called from any thread.
class ZOLCOREENGINE_EXPORT AvatarManager : public QObject
{
    Q_OBJECT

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
    // a plain URL) when the stored one is missing or stale; callback may be empty.
    // suppressRerequest keeps rerequestUsersInfo from being emitted.
    void downloadUserAvatar(quint64 uid, const QString& urlJson, std::function<void(quint64, int)> callback,
                            ZolBaseUtils::AvatarSizeType size, bool suppressRerequest);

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

    std::shared_ptr<TP::TaskPool> m_pool;

private:
    using UserPictures = std::unordered_map<quint64, QPixmap>;

    std::vector<quint64>& downloadingList(ZolBaseUtils::AvatarSizeType size);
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
    std::vector<quint64> m_smallDownloading;
    std::vector<quint64> m_mediumDownloading;
    std::vector<quint64> m_largeDownloading;
    // m_pixNeedDownloadLock guards m_pixNeedDownload.
    std::mutex m_pixNeedDownloadLock;
    std::vector<std::pair<quint64, ZolBaseUtils::AvatarSizeType>> m_pixNeedDownload;

    // Held around every write to UserHead and ClusterHead.
    std::mutex m_writeLock;
    // Held around every write to ClusterHeadImage.
    std::mutex m_headWriteLock;

    AvatarManagerPrivate* m_d = nullptr;
};
