#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

#include "ZolBaseUtils.h"
#include "zolcoreengine_export.h"

// Avatars of users and groups, kept in the local database and downloaded on
// worker threads. One object per process, living on the thread of the first
// instance() call.
class ZOLCOREENGINE_EXPORT AvatarManager : public QObject
{
    Q_OBJECT

public:
    static AvatarManager& instance();

    // Queues a download of the avatar of `size` described by urlJson (a JSON
    // description or a plain URL) when the stored one is missing or stale;
    // callback may be empty.
    void downloadUserAvatar(quint64 uid, const QString& urlJson, std::function<void(quint64, int)> callback,
                            ZolBaseUtils::AvatarSizeType size, bool);

    // True when a small avatar of the user is stored.
    bool hasAavatar(quint64 uid);

signals:
    // Users whose small avatar was stored or cleared; emitted on the
    // manager's threads.
    void userAvatarChanged(std::vector<quint64> users);

protected:
    explicit AvatarManager(QObject* parent = nullptr);
    ~AvatarManager() override;
};
