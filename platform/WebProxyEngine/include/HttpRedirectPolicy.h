#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "webproxyengine_export.h"

// Which redirects the web proxy follows, and what goes along on the next hop.
class WEBPROXYENGINE_EXPORT HttpRedirectPolicy
{
public:
    // Hops after the first request; one more redirect fails the request.
    static constexpr int maximumRedirects = 5;

    // 301, 302, 303, 307 and 308.
    static bool isRedirect(int httpStatus);
    // Empty when a redirect from `from` to `to` may be followed, else why
    // not: only to http or https, and never from https to http.
    static QString refusal(const QUrl& from, const QUrl& to);
    // The identity headers set for `origin` may go to `to`: same scheme,
    // host and port.
    static bool keepsIdentity(const QUrl& origin, const QUrl& to);
    // The next hop is a GET without body (303, or 301 and 302 after a POST).
    static bool becomesGet(int httpStatus, const QByteArray& method);
};
