#pragma once

// Cache-file bytes built by hand, as the archive lays them out, and the
// start page's folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <string>
#include <utility>
#include <vector>

#include "ZolBaseUtils.h"

namespace startpagetest {

inline QByteArray u64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// An archive string: its byte count, then its bytes.
inline QByteArray str(const QByteArray& text)
{
    return u64(quint64(text.size())) + text;
}

inline QByteArray idList(const QList<QByteArray>& ids)
{
    QByteArray bytes = u64(quint64(ids.size()));
    for (const QByteArray& id : ids)
        bytes += str(id);
    return bytes;
}

// One map entry of the picture map: the key, then the record.
inline QByteArray pictureEntry(const QByteArray& id, const QByteArray& pictureUrl, quint64 createTime = 1,
                               quint64 updateTime = 2, const QByteArray& redirectUrl = "https://example.invalid/r")
{
    return str(id) + u64(createTime) + u64(updateTime) + str(id) + str(pictureUrl) + str(redirectUrl);
}

inline QString carouselFolder()
{
    return ZolBaseUtils::productDataFolder() + QStringLiteral("/carouseldata");
}

inline QString carouselCachePath()
{
    return carouselFolder() + QStringLiteral("/carouseldata.data");
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names in a folder, hidden ones included, sorted.
inline QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace startpagetest
