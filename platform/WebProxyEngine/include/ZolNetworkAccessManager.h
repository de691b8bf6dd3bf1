#pragma once

#include <QNetworkAccessManager>
#include <QString>

#include "webproxyengine_export.h"

// The network thread's access manager: an HTTP disk cache in
// getCacheDirectory() of at most getMaximumCacheSize() bytes, redirects
// followed by the web proxy itself, certificate errors never ignored.
class WEBPROXYENGINE_EXPORT ZolNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit ZolNetworkAccessManager(QObject* parent = nullptr);
    ~ZolNetworkAccessManager() override;

    // "WebProxy/CacheDirectory"; by default "webproxy" under the user's cache folder.
    static QString getCacheDirectory();
    // "WebProxy/MaximumCacheSize" in bytes; by default 256 MiB.
    static qint64 getMaximumCacheSize();
};
