/*
 * Stateless rules that HttpJob asks at each redirect: whether to follow it, whether identity
 * headers may go along, and whether the method changes.
 */
#include "HttpRedirectPolicy.h"

#include "ProxyPolicy.h"

bool HttpRedirectPolicy::isRedirect(int httpStatus)
{
    return httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308;
}

// An empty result means the redirect is allowed. Going from http to https passes, the reverse is
// refused.
QString HttpRedirectPolicy::refusal(const QUrl& from, const QUrl& to)
{
    if (!webproxy::isHttpUrl(to))
        return QStringLiteral("redirect to unsupported address: %1").arg(webproxy::loggableUrl(to));
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("redirect from https to %1").arg(webproxy::loggableUrl(to));
    return QString();
}

bool HttpRedirectPolicy::keepsIdentity(const QUrl& origin, const QUrl& to)
{
    return webproxy::sameOrigin(origin, to);
}

// A 307 or 308 repeats the method and body unchanged.
bool HttpRedirectPolicy::becomesGet(int httpStatus, const QByteArray& method)
{
    if (httpStatus == 303)
        return method != "GET" && method != "HEAD";
    return (httpStatus == 301 || httpStatus == 302) && method == "POST";
}
