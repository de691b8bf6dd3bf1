/*
 * Decides whether a download may continue a partial file by comparing text: the download's address
 * is normalised the same way as the site prefixes, so case, default port and trailing slashes make
 * no difference.
 */
#include "FileDownloadResumePolicy.h"

QString FileDownloadResumePolicy::normalizeCdnPrefix(const QString& staticSiteAddress)
{
    const QUrl url(staticSiteAddress.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    // Built up from parts, so user info, query and fragment drop out.
    QString prefix = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        prefix += QLatin1Char(':') + QString::number(url.port());
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return prefix + path;
}

bool FileDownloadResumePolicy::isResumable(const QSet<QString>& prefixes, const QUrl& url)
{
    QUrl site = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString normalized = normalizeCdnPrefix(site.toString());
    if (normalized.isEmpty())
        return false;
    for (const QString& prefix : prefixes) {
        if (prefix.isEmpty())
            continue;
        if (normalized == prefix || normalized.startsWith(prefix + QLatin1Char('/')))
            return true;
    }
    return false;
}
