// The start page's cache file and the names of its pictures: no engine, no
// network, so that the fuzzer runs this code as it is.
#include "CarouselImageManager.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <algorithm>

#include "CacheArchive.h"
#include "EngineLog.h"
#include "PictureFileNames.h"

namespace {

const char* const kSource = "plugins/agency/CoreEngine/CarouselImageManager";
constexpr std::size_t kMaxIdLength = 64;

QString fileName(const std::string& id, const QString& suffix)
{
    const QString name = QString::fromStdString(id);
    return suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
}

bool isCacheFileName(const QString& name)
{
    // Windows file names ignore case.
    return name.compare(CarouselImageManager::cacheFileName(), Qt::CaseInsensitive) == 0;
}

// Whether a record may stay: its id may name a file, and that file is not the cache.
bool isUsableRecord(const std::string& key, const CarouselImageManager::ImageData& record)
{
    return CarouselImageManager::isValidImageId(key) && key == record.id
           && !isCacheFileName(fileName(record.id, CarouselImageManager::addressSuffix(
                                                         QString::fromStdString(record.pictureUrl))));
}

void warnRefused(const std::string& id)
{
    // Whole characters of its start only: the id may be long.
    ZOL_ENGINE_WARNING(kSource) << "carousel image id refused:" << QString::fromStdString(id.substr(0, 320)).left(80);
}

} // namespace

QString CarouselImageManager::cacheFileName()
{
    return QStringLiteral("carouseldata.data");
}

bool CarouselImageManager::isValidImageId(const std::string& id)
{
    if (id.size() > kMaxIdLength)
        return false;
    // Well-formed UTF-8 only: a malformed sequence would read back as another name.
    const QString text = QString::fromUtf8(id.data(), int(id.size()));
    if (text.toUtf8() != QByteArray::fromRawData(id.data(), int(id.size())))
        return false;
    for (const uint c : text.toUcs4()) {
        if (c < 0x80) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return false;
            continue;
        }
        // Letters and the marks that letters of many scripts are written
        // with, and decimal digits; no separators, punctuation (other dots
        // among them), controls, format characters or unassigned ones.
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Number_DecimalDigit:
            break;
        default:
            return false;
        }
    }
    return true;
}

QString CarouselImageManager::addressSuffix(const QString& address)
{
    return ZolEngine::pictureSuffix(address);
}

QString CarouselImageManager::pictureFilePath(const QString& folder, const std::string& id, const QString& address)
{
    if (folder.isEmpty() || !isValidImageId(id))
        return QString();
    const QString name = fileName(id, addressSuffix(address));
    if (name.isEmpty() || isCacheFileName(name))
        return QString();
    const QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString path = QDir::cleanPath(dir + QLatin1Char('/') + name);
    const QFileInfo info(path);
    if (info.absolutePath() != dir || info.fileName() != name)
        return QString();
    return path;
}

bool CarouselImageManager::loadCacheData(const QByteArray& bytes, CacheData& data)
{
    const ZolEngine::CacheResult result = ZolEngine::decodeCache(bytes, data.idLists[0], data.idLists[1], data.images);
    if (result.status == ZolEngine::CacheResult::ArchiveError)
        ZOL_ENGINE_WARNING(kSource) << "catch cereal exception: " + result.message;
    else if (!result.ok())
        ZOL_ENGINE_WARNING(kSource) << "catch std exception (corrupted data file): " + result.message;

    // Ids become file names: what a damaged or foreign file holds is checked like server data.
    for (std::vector<std::string>& ids : data.idLists) {
        ids.erase(std::remove_if(ids.begin(), ids.end(),
                                 [](const std::string& id) {
                                     if (isValidImageId(id))
                                         return false;
                                     warnRefused(id);
                                     return true;
                                 }),
                  ids.end());
    }
    for (auto it = data.images.begin(); it != data.images.end();) {
        if (isUsableRecord(it->first, it->second)) {
            ++it;
        } else {
            warnRefused(it->first);
            it = data.images.erase(it);
        }
    }
    return result.ok();
}

bool CarouselImageManager::isUsableImage(const ImageData& record)
{
    if (isUsableRecord(record.id, record))
        return true;
    warnRefused(record.id);
    return false;
}
