// The cache file loader over arbitrary bytes. The first byte picks the shape of
// the file (pop-up activities, start-page pictures, feature hints), the rest is
// the file. Whatever the bytes, loading ends without a crash and without
// allocating beyond the file's size; what loads saves again to no more bytes
// and loads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "CacheArchive.h"
#include "CacheRecords.h"
#include "PopupActivityCache.h"

namespace {

struct GuidanceFile
{
    std::unordered_map<quint64, quint64> masks;

    template <class Archive> void serialize(Archive& ar) { ar(masks); }
    bool operator==(const GuidanceFile& o) const { return masks == o.masks; }
};

template <class File> void check(const char* data, std::size_t size)
{
    File file;
    if (!ZolEngine::decodeCache(data, size, file).ok())
        return;
    const std::string again = ZolEngine::encodeCache(file);
    File reread;
    if (again.size() > size || !ZolEngine::decodeCache(again.data(), again.size(), reread).ok() || !(reread == file))
        std::abort();
}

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* file = reinterpret_cast<const char*>(data + 1);
    switch (data[0] % 3) {
    case 0: checkActivityFile(file, size - 1); break;
    case 1: check<CarouselFile>(file, size - 1); break;
    default: check<GuidanceFile>(file, size - 1); break;
    }
    return 0;
}
