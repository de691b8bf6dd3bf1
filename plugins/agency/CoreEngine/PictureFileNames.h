#pragma once

#include <QChar>
#include <QLatin1Char>
#include <QString>

#include <algorithm>

namespace ZolEngine {

// The suffix of a picture address's file name (query and fragment left out)
// when it is 1 to 8 ASCII letters or digits, else empty: it becomes part of a
// local file name, so nothing else is taken from outside data.
inline QString pictureSuffix(const QString& address)
{
    constexpr int kMaxSuffixLength = 8;
    QString path = address;
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const int end = path.indexOf(stop);
        if (end >= 0)
            path.truncate(end);
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString suffix = name.mid(dot + 1);
    const auto isAsciiAlnum = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    };
    if (suffix.isEmpty() || suffix.size() > kMaxSuffixLength || !std::all_of(suffix.begin(), suffix.end(), isAsciiAlnum))
        return QString();
    return suffix;
}

} // namespace ZolEngine
