/*
 * Sets up a Qt access manager with a disk cache. Its folder and size are read once, in the
 * constructor, so a later change of these settings does not reach a manager that already exists.
 */
#include "ZolNetworkAccessManager.h"

#include <QNetworkDiskCache>
#include <QStandardPaths>

#include "ProxyPolicy.h"

ZolNetworkAccessManager::ZolNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // The manager owns the cache, which is given its folder and limit before it is installed.
    auto* cache = new QNetworkDiskCache(this);
    cache->setCacheDirectory(getCacheDirectory());
    cache->setMaximumCacheSize(getMaximumCacheSize());
    setCache(cache);
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); // the jobs follow them
}

ZolNetworkAccessManager::~ZolNetworkAccessManager() = default;

QString ZolNetworkAccessManager::getCacheDirectory()
{
    const QString folder = webproxy::setting("CacheDirectory", QString()).toString();
    if (!folder.isEmpty())
        return folder;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/webproxy");
}

qint64 ZolNetworkAccessManager::getMaximumCacheSize()
{
    bool ok = false;
    // Zero, negative or unreadable values fall back to 268435456 bytes.
    const qint64 bytes = webproxy::setting("MaximumCacheSize", qint64(256) << 20).toLongLong(&ok);
    return ok && bytes > 0 ? bytes : (qint64(256) << 20);
}
