/*
 * Runs arbitrary bytes through the managers' loaders and aborts the process when a rule is broken,
 * which a fuzzer sees as a crash. Input that a loader rejects is a normal outcome. Accepted input
 * has to survive a round trip: encoded again it may not grow, and loading that result has to give
 * equal values.
 */
#pragma once

// Oracles of the start-page and feature-hint cache files, run through the
// managers' own load functions.

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <string>

#include "CacheArchive.h"
#include "CarouselImageManager.h"
#include "NewFeatureGuidanceManager.h"

namespace fuzzcheck {

inline QByteArray bytesAt(const char* data, std::size_t size)
{
    // The array refers to the caller's bytes without copying them, so they have to outlive it.
    return QByteArray::fromRawData(data, int(size));
}

// The picture of a loaded id lies directly in the folder and is not the cache.
inline void checkPicturePath(const std::string& id, const std::string& pictureUrl)
{
    static const QString folder = QStringLiteral("/fuzz/home/carouseldata");
    if (!CarouselImageManager::isValidImageId(id))
        std::abort();
    const QString address = QStringLiteral("http://127.0.0.1/static/") + QString::fromStdString(pictureUrl);
    const QString path = CarouselImageManager::pictureFilePath(folder, id, address);
    // An empty path names no file, so there is nothing more to check.
    if (path.isEmpty())
        return;
    const QString name = path.mid(folder.size() + 1);
    // The cache's name is compared without case, because on a file system that ignores case
    // CAROUSELDATA.DATA would be the same file.
    if (!path.startsWith(folder + QLatin1Char('/')) || name.isEmpty() || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name == QLatin1String("..")
        || name.compare(QLatin1String("carouseldata.data"), Qt::CaseInsensitive) == 0
        || QFileInfo(path).absolutePath() != folder)
        std::abort();
}

inline void checkCarousel(const char* data, std::size_t size)
{
    CarouselImageManager::CacheData loaded;
    const bool ok = CarouselImageManager::loadCacheData(bytesAt(data, size), loaded);
    // The ids are checked before ok is looked at, so whatever a failed load leaves in loaded has
    // to obey the same rules. An id without an image record is checked with an empty picture
    // address.
    for (const auto& ids : loaded.idLists) {
        for (const std::string& id : ids) {
            const auto record = loaded.images.find(id);
            checkPicturePath(id, record == loaded.images.end() ? std::string() : record->second.pictureUrl);
        }
    }
    for (const auto& entry : loaded.images) {
        // The map key and the id inside the record are separate values and may differ, so both are
        // checked.
        checkPicturePath(entry.first, entry.second.pictureUrl);
        checkPicturePath(entry.second.id, entry.second.pictureUrl);
    }
    if (!ok)
        return;
    const std::string again = ZolEngine::encodeCache(loaded.idLists[0], loaded.idLists[1], loaded.images);
    CarouselImageManager::CacheData reread;
    if (again.size() > size || !CarouselImageManager::loadCacheData(bytesAt(again.data(), again.size()), reread)
        || !(reread == loaded))
        std::abort();
}

inline void checkGuidance(const char* data, std::size_t size)
{
    NewFeatureGuidanceManager::GuidanceMap masks;
    if (!NewFeatureGuidanceManager::loadGuidanceData(bytesAt(data, size), masks))
        return;
    const std::string again = ZolEngine::encodeCache(masks);
    NewFeatureGuidanceManager::GuidanceMap reread;
    if (again.size() > size || !NewFeatureGuidanceManager::loadGuidanceData(bytesAt(again.data(), again.size()), reread)
        || reread != masks)
        std::abort();
}

} // namespace fuzzcheck
