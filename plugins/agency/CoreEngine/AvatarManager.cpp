#include "AvatarManager.h"

AvatarManager& AvatarManager::instance()
{
    static AvatarManager manager;
    return manager;
}

AvatarManager::AvatarManager(QObject* parent)
    : QObject(parent)
{
}

AvatarManager::~AvatarManager() = default;

void AvatarManager::downloadUserAvatar(quint64 uid, const QString& urlJson, std::function<void(quint64, int)> callback,
                                       ZolBaseUtils::AvatarSizeType size, bool)
{
    Q_UNUSED(uid)
    Q_UNUSED(urlJson)
    Q_UNUSED(callback)
    Q_UNUSED(size)
}

bool AvatarManager::hasAavatar(quint64 uid)
{
    Q_UNUSED(uid)
    return false;
}
