/*
 * Moves whole cache files between disk and memory for loadCache and saveCache, reporting failures
 * as a CacheResult. The bytes are not interpreted here.
 */
#include "CacheArchive.h"

#include <QFile>

#include <limits>

#include "EngineLog.h"
#include "ZolSafeFile.h"

namespace ZolEngine {
namespace cache_detail {

namespace {
const char* const kSource = "plugins/agency/CoreEngine/CacheArchive";
}

CacheResult readCacheFile(const QString& path, QByteArray& bytes)
{
    // What a killed save left beside the file goes first, found or not.
    ZolSafeFile::removeStaleCopies(path);
    if (!QFile::exists(path)) {
        ZOL_ENGINE_INFO(kSource) << "file not exists";
        return CacheResult{CacheResult::NotFound, QStringLiteral("file not exists")};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CacheResult{CacheResult::ArchiveError, file.errorString()};
    bytes = file.readAll();
    // readAll may return only part of the file after an error, so bytes can be incomplete here;
    // loadCache does not decode them.
    if (file.error() != QFileDevice::NoError)
        return CacheResult{CacheResult::ArchiveError, file.errorString()};
    return CacheResult{};
}

CacheResult writeCacheFile(const QString& path, const char* data, std::size_t size)
{
    // ZolSafeFile::write is given a signed length, and a larger size would turn negative in the
    // cast.
    if (size > std::size_t(std::numeric_limits<qint64>::max()))
        return CacheResult{CacheResult::ArchiveError, QStringLiteral("data is too big")};
    QString error;
    if (!ZolSafeFile::write(path, data, qint64(size), &error))
        return CacheResult{CacheResult::ArchiveError, error};
    return CacheResult{};
}

} // namespace cache_detail
} // namespace ZolEngine
