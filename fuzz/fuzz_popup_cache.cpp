// The pop-up activity cache file as its manager loads and saves it: the file
// is read with readCacheFile(), decoded with decodeActivityCache() (a damaged
// file keeps what was read before the damage), and what was kept is saved
// with writeCacheFile() on the next sync. Whatever the file's bytes, the kept
// content saves and loads again to the same content; a file that loads whole
// saves to no more bytes than it had.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include "CacheArchive.h"
#include "PopupActivityCache.h"

namespace {

QString cacheFile()
{
    // On a memory file system where there is one: the safe writer syncs.
    static QTemporaryDir folder(QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm/zol-fuzz-XXXXXX")
                                                                          : QString());
    static const QString path = folder.isValid() ? folder.filePath(QStringLiteral("activity.data")) : QString();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (cacheFile().isEmpty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = cacheFile();
    {
        // The file as an earlier run left it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    QByteArray bytes;
    if (!ZolEngine::cache_detail::readCacheFile(path, bytes).ok() || std::size_t(bytes.size()) != size)
        std::abort();
    ZolEngine::ActivityCacheData kept;
    const bool whole = ZolEngine::decodeActivityCache(bytes.constData(), std::size_t(bytes.size()), kept);

    const std::string saved = ZolEngine::encodeActivityCache(kept);
    if (whole && saved.size() > size)
        std::abort();
    if (!ZolEngine::cache_detail::writeCacheFile(path, saved.data(), saved.size()).ok())
        std::abort();
    QByteArray again;
    ZolEngine::ActivityCacheData reread;
    if (!ZolEngine::cache_detail::readCacheFile(path, again).ok() || again != QByteArray::fromStdString(saved)
        || !ZolEngine::decodeActivityCache(again.constData(), std::size_t(again.size()), reread) || !(reread == kept))
        std::abort();
    QFile::remove(path);
    return 0;
}
