// The cache file loader over arbitrary bytes. The first byte picks the shape of
// the file (pop-up activities, start-page pictures, feature hints), the rest is
// the file. Whatever the bytes, loading ends without a crash and without
// allocating beyond the file's size; what loads saves again to no more bytes
// and loads back to the same values. Every file goes through its manager's own
// load function, and no start-page id loaded names a file outside the picture
// folder or the cache itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "CacheArchive.h"
#include "PopupActivityCache.h"
#include "ManagerCacheChecks.h"

namespace {

// The pop-up activity manager's own loader.
void checkActivityFile(const char* data, std::size_t size)
{
    ZolEngine::ActivityCacheData file;
    if (!ZolEngine::decodeActivityCache(data, size, file))
        return;
    const std::string again = ZolEngine::encodeActivityCache(file);
    ZolEngine::ActivityCacheData reread;
    if (again.size() > size || !ZolEngine::decodeActivityCache(again.data(), again.size(), reread) || !(reread == file))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loaders warn about every damaged file.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* file = reinterpret_cast<const char*>(data + 1);
    switch (data[0] % 3) {
    case 0: checkActivityFile(file, size - 1); break;
    case 1: fuzzcheck::checkCarousel(file, size - 1); break;
    default: fuzzcheck::checkGuidance(file, size - 1); break;
    }
    return 0;
}
