// The start page's reply through the manager's own reader and list merge. The
// input is an earlier reply, a NUL byte and the reply received now (without a
// NUL, the received reply alone over empty lists). Oracles beyond no sanitizer
// report:
// - every record kept has an id that may name a file, and its picture (but
//   for an empty id's) lies directly in the picture folder and is not the
//   cache file;
// - no list keeps more than the most records of one reply;
// - after the merge each list holds the received ids in their order, and every
//   old id the received lists do not name is among the gone ones (its picture
//   is removed, not left for ever);
// - the lists and records so kept save to a cache that loads again to the
//   same content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "CacheArchive.h"
#include "CarouselImageManager.h"
#include "ManagerCacheChecks.h"

namespace {

using Records = std::vector<CarouselImageManager::ImageData>;

void checkRecords(const Records& records)
{
    if (records.size() > std::size_t(CarouselImageManager::kMaxRecordsPerList))
        std::abort();
    for (const CarouselImageManager::ImageData& record : records) {
        // An empty id is kept but never listed; any other has a picture file.
        if (!CarouselImageManager::isValidImageId(record.id)
            || (!record.id.empty()
                && CarouselImageManager::pictureFilePath(QStringLiteral("/fuzz/home/carouseldata"), record.id,
                                                         QString::fromStdString(record.pictureUrl))
                       .isEmpty()))
            std::abort();
        fuzzcheck::checkPicturePath(record.id, record.pictureUrl);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* const text = reinterpret_cast<const char*>(data);
    const void* const nul = std::memchr(text, 0, size);
    const std::size_t split = nul ? std::size_t(static_cast<const char*>(nul) - text) : 0;
    const QByteArray earlierReply = QByteArray::fromRawData(text, int(split));
    const QByteArray receivedReply =
        nul ? QByteArray::fromRawData(text + split + 1, int(size - split - 1)) : QByteArray::fromRawData(text, int(size));

    Records earlier[2];
    Records received[2];
    if (nul && !CarouselImageManager::parseReply(earlierReply, earlier))
        return 0;
    if (!CarouselImageManager::parseReply(receivedReply, received)) {
        if (!received[0].empty() || !received[1].empty())
            std::abort();
        return 0;
    }

    CarouselImageManager::CacheData kept;
    for (int type = 0; type < 2; ++type) {
        checkRecords(earlier[type]);
        checkRecords(received[type]);
        for (const CarouselImageManager::ImageData& record : earlier[type]) {
            kept.idLists[type].push_back(record.id);
            kept.images[record.id] = record;
        }
    }
    for (int type = 0; type < 2; ++type) {
        std::vector<std::string>& ids = kept.idLists[type];
        const std::unordered_set<std::string> old(ids.begin(), ids.end());
        const CarouselImageManager::ListMerge merge = CarouselImageManager::mergeIdList(ids, received[type]);
        if (ids.size() != received[type].size() || merge.matched > ids.size()
            || (!merge.gone.empty() && merge.matched != ids.size()))
            std::abort();
        std::unordered_set<std::string> now;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] != received[type][i].id)
                std::abort();
            now.insert(ids[i]);
            kept.images[ids[i]] = received[type][i];
        }
        const std::unordered_set<std::string> gone(merge.gone.begin(), merge.gone.end());
        for (const std::string& id : old) {
            if (!now.count(id) && !gone.count(id))
                std::abort();
        }
    }
    // Records no list names any more go, as the manager drops them.
    std::unordered_set<std::string> listed;
    for (const std::vector<std::string>& ids : kept.idLists)
        listed.insert(ids.begin(), ids.end());
    for (auto it = kept.images.begin(); it != kept.images.end();)
        it = listed.count(it->first) ? std::next(it) : kept.images.erase(it);

    const std::string saved = ZolEngine::encodeCache(kept.idLists[0], kept.idLists[1], kept.images);
    CarouselImageManager::CacheData reread;
    if (!CarouselImageManager::loadCacheData(QByteArray::fromRawData(saved.data(), int(saved.size())), reread)
        || !(reread == kept))
        std::abort();
    return 0;
}
