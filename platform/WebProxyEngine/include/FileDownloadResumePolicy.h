#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include "webproxyengine_export.h"

// Which downloads may continue a partial file: those from the static
// content sites, whose files do not change under a fixed address.
class WEBPROXYENGINE_EXPORT FileDownloadResumePolicy
{
public:
    // "scheme://host[:port][/path]" with scheme and host in lower case, the
    // default port and trailing "/" removed; empty for anything that is not
    // an absolute http or https address.
    static QString normalizeCdnPrefix(const QString& staticSiteAddress);
    // `url` lies under one of the normalised prefixes.
    static bool isResumable(const QSet<QString>& prefixes, const QUrl& url);
};
