#include "CacheArchive.h"

#include <QFile>
#include <QSaveFile>

#include "EngineLog.h"

namespace ZolEngine {
namespace cache_detail {

namespace {
const char* const kSource = "plugins/agency/CoreEngine/CacheArchive";
}

CacheResult readCacheFile(const QString& path, QByteArray& bytes)
{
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

CacheResult writeCacheFile(const QString& path, const char* data, std::size_t size)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return CacheResult{CacheResult::ArchiveError, file.errorString()};
    std::size_t written = 0;
    while (written < size) {
        // QIODevice counts in qint64; write in pieces well below any limit.
        const qint64 piece = qint64(std::min<std::size_t>(size - written, std::size_t(1) << 30));
        const qint64 n = file.write(data + written, piece);
        if (n <= 0) {
            const QString message = file.errorString();
            file.cancelWriting();
            return CacheResult{CacheResult::ArchiveError, message};
        }
        written += std::size_t(n);
    }
    if (!file.commit())
        return CacheResult{CacheResult::ArchiveError, file.errorString()};
    return CacheResult{};
}

} // namespace cache_detail
} // namespace ZolEngine
