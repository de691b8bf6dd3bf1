#pragma once

// The rule of CoreEngineUtil::formatUrl with the dynamic address given.

#include <QString>

namespace ZolEngine::detail {

inline QString formatUrlOnBase(const QString& url, const QString& base)
{
    if (url.toLower().startsWith(QLatin1String("http")))
        return url;
    // Joined by concatenation: filling "%1%2%3" step by step would read a
    // "%2" or "%3" inside the address as a further marker.
    const QString separator = url.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return base + separator + url;
}

} // namespace ZolEngine::detail
