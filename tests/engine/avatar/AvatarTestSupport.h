#pragma once

// Shared by the avatar download tests: a manager of the test's own with the
// store's protected operations opened up, a relay of its signals to the test
// thread, the callbacks' record and pictures made on the spot.

#include <QBuffer>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPixmap>

#include <map>
#include <memory>
#include <vector>

#include "AvatarManager.h"
#include "SvgPicture.h"
#include "ClusterID.h"
#include "RawCipher.h"
#include "TaskPool.h"
#include "ZolBaseUtils.h"

namespace avatartest {

inline const QByteArray kKey = "Vq8NzR3kLmT0pXe7WcYh2BjD5uGa9FsKoI1rE6tQb4M=";

class Downloads : public AvatarManager
{
public:
    Downloads() = default;
    ~Downloads() override = default;

    using AvatarManager::clearUserAvatar;
    using AvatarManager::downloadWaitMs;
    using AvatarManager::isPixNeedDownload;
    using AvatarManager::judgeAndSaveDownloadingState;
    using AvatarManager::queryClusterAvatar;
    using AvatarManager::queryClusterUrl;
    using AvatarManager::queryUserAvatar;
    using AvatarManager::queryUserAvatarL;
    using AvatarManager::queryUserAvatarM;
    using AvatarManager::queryUserUrl;
    using AvatarManager::queryUserUrlJson;
    using AvatarManager::removeDownloadingState;
    using AvatarManager::setDownloadWaitMs;
    using AvatarManager::updateClusterAvatar;
    using AvatarManager::updateClusterHeadAvatar;
    using AvatarManager::updateUserAvatar;
    using AvatarManager::updateUserAvatarL;
    using AvatarManager::updateUserAvatarM;

    TP::TaskPool* pool() { return m_pool.get(); }

    // True when (uid, size) is listed as downloading; leaves the lists as they were.
    bool listed(quint64 uid, ZolBaseUtils::AvatarSizeType size)
    {
        if (judgeAndSaveDownloadingState(uid, size))
            return true;
        removeDownloadingState(uid, size);
        return false;
    }
};

// The manager's signals, received on the test thread.
class Relay : public QObject
{
public:
    explicit Relay(AvatarManager* manager)
    {
        connect(manager, &AvatarManager::userAvatarChanged, this, [this](std::vector<quint64> users) {
            small.push_back(users);
        });
        connect(manager, &AvatarManager::userAvatarMChanged, this, [this](std::vector<quint64> users) {
            medium.push_back(users);
        });
        connect(manager, &AvatarManager::userAvatarLChanged, this, [this](std::vector<quint64> users) {
            large.push_back(users);
        });
        connect(manager, &AvatarManager::clusterAvatarChanged, this,
                [this](std::vector<ZolEngine::ClusterID> list) { clusters.push_back(list); });
        connect(manager, &AvatarManager::clusterAvatarHeadChanged, this,
                [this](std::vector<ZolEngine::ClusterID> list) { heads.push_back(list); });
        connect(manager, &AvatarManager::rerequestUsersInfo, this,
                [this](qulonglong uid) { rerequested.push_back(uid); });
    }

    std::vector<std::vector<quint64>>& ofSize(int size) { return size == 1 ? medium : size == 2 ? large : small; }

    std::vector<std::vector<quint64>> small, medium, large;
    std::vector<std::vector<ZolEngine::ClusterID>> clusters, heads;
    std::vector<qulonglong> rerequested;
};

// What the callbacks were called with, from any thread.
template <class Id>
class Calls
{
public:
    void add(const Id& id, int code)
    {
        QMutexLocker lock(&m_mutex);
        m_codes.emplace(id, code);
    }
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_codes.size());
    }
    int countOf(const Id& id) const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_codes.count(id));
    }
    // The code of id's first call; 1000 when there is none.
    int codeOf(const Id& id) const
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_codes.find(id);
        return it == m_codes.end() ? 1000 : it->second;
    }

private:
    mutable QMutex m_mutex;
    std::multimap<Id, int> m_codes;
};

template <class Id>
std::function<void(const Id&, int)> recordInto(const std::shared_ptr<Calls<Id>>& calls)
{
    return [calls](const Id& id, int code) { calls->add(id, code); };
}

inline QByteArray encoded(int width, int height, const char* format, Qt::GlobalColor colour = Qt::darkGreen)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}


inline QPixmap solid(int side, Qt::GlobalColor colour = Qt::darkCyan)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

inline int widthOf(const QPixmap& pixmap)
{
    return pixmap.isNull() ? 0 : pixmap.width();
}

// The first column of sql on a bare keyed connection to the store's file.
inline QStringList rawColumn(const QString& sql)
{
    RawDb db(ZolBaseUtils::getServer2path() + QStringLiteral("/history/MiscS.db"), &kKey);
    return db.column(sql.toUtf8().constData());
}

inline QString rawOne(const QString& sql)
{
    const QStringList values = rawColumn(sql);
    return values.isEmpty() ? QStringLiteral("<no row>") : values.first();
}

} // namespace avatartest
