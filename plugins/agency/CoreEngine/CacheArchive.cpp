/*
 * Moves whole cache files between disk and memory and reports failures as a CacheResult. Reading
 * fills the caller's buffer in one go, after clearing leftovers of interrupted saves. Both ways of
 * writing meet in one path: ready bytes are wrapped in an encoder that calls drainTo, and
 * ZolSafeFile runs the encoder against its sink.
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
    if (file.error() != QFileDevice::NoError)
        return CacheResult{CacheResult::ArchiveError, file.errorString()};
    return CacheResult{};
}

bool drainTo(const CacheSink& sink, const char* data, std::size_t size)
{
    // The sink counts in signed 64-bit, so a larger size_t would turn negative in the cast. Sizes
    // up to 2^63-1 go out in a single call, and size 0 still calls the sink once.
    constexpr std::size_t kMostAtOnce = std::size_t(std::numeric_limits<qint64>::max());
    while (size > kMostAtOnce) {
        if (!sink(data, qint64(kMostAtOnce)))
            return false;
        data += kMostAtOnce;
        size -= kMostAtOnce;
    }
    return sink(data, qint64(size));
}

CacheResult writeCacheFile(const QString& path, const std::function<bool(const CacheSink& sink)>& encode)
{
    QString error;
    if (!ZolSafeFile::write(path, [&encode](const ZolSafeFile::Sink& sink) { return encode(sink); }, &error))
        return CacheResult{CacheResult::ArchiveError, error};
    return CacheResult{};
}

CacheResult writeCacheFile(const QString& path, const char* data, std::size_t size)
{
    return writeCacheFile(path, [data, size](const CacheSink& sink) { return drainTo(sink, data, size); });
}

} // namespace cache_detail
} // namespace ZolEngine
