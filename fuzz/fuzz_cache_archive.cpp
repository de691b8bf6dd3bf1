// The cache file loader over arbitrary bytes. The first byte picks the shape of
// the file (pop-up activities, start-page pictures, feature hints), the rest is
// the file. Whatever the bytes, loading ends without a crash and without
// allocating beyond the file's size; what loads saves again to no more bytes
// and loads back to the same values. The start page's and the hints' files go
// through their managers' own load functions, and no start-page id loaded
// names a file outside the picture folder or the cache itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "CacheArchive.h"
#include "CacheRecords.h"
#include "ManagerCacheChecks.h"

namespace {

struct ActivityFile
{
    std::unordered_map<quint64, quint32> lastPopupTimes;
    std::unordered_map<quint64, ImageInfo> activityImages;
    std::unordered_map<quint64, std::unordered_map<quint64, quint32>> readActivities;

    template <class Archive> void serialize(Archive& ar) { ar(lastPopupTimes, activityImages, readActivities); }
    bool operator==(const ActivityFile& o) const
    {
        return lastPopupTimes == o.lastPopupTimes && activityImages == o.activityImages
               && readActivities == o.readActivities;
    }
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
    case 0: check<ActivityFile>(file, size - 1); break;
    case 1: fuzzcheck::checkCarousel(file, size - 1); break;
    default: fuzzcheck::checkGuidance(file, size - 1); break;
    }
    return 0;
}
