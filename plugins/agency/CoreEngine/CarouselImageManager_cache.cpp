// The start page's cache file, its reply lists and the names of its pictures:
// no engine, no network, so that the fuzzer runs this code as it is.
#include "CarouselImageManager.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "CacheArchive.h"
#include "EngineLog.h"
#include "PictureFileNames.h"

namespace {

const char* const kSource = "plugins/agency/CoreEngine/CarouselImageManager";
// Counted in bytes; accepted ids are ASCII, so bytes and characters agree.
constexpr std::size_t kMaxIdLength = 64;

QString fileName(const std::string& id, const QString& suffix)
{
    const QString name = QString::fromStdString(id);
    // Id "a1" with suffix "png" gives "a1.png"; without a suffix it stays "a1", with no trailing
    // dot.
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
    // The key must equal the record's own id, since the map is searched by one and files are named
    // after the other. Id "CarouselData" with a picture ending in ".data" would overwrite the
    // cache file, hence the name test.
    return CarouselImageManager::isValidImageId(key) && key == record.id
           && !isCacheFileName(fileName(record.id, CarouselImageManager::addressSuffix(
                                                         QString::fromStdString(record.pictureUrl))));
}

void warnRefused(const std::string& id)
{
    // Whole characters of its start only: the id may be long.
    ZOL_ENGINE_WARNING(kSource) << "carousel image id refused:" << QString::fromStdString(id.substr(0, 320)).left(80);
}

// Positions of the ids in a list, to find the first one after a position
// without walking the list: a min-heap of positions per id, whose entries are
// checked against the list when they are looked at.
class ListIndex
{
public:
    explicit ListIndex(const std::vector<std::string>& ids) : m_ids(ids)
    {
        for (std::size_t i = 0; i < ids.size(); ++i)
            add(i);
    }

    // Position ids[at] now holds.
    void add(std::size_t at)
    {
        std::vector<std::size_t>& heap = m_positions[m_ids[at]];
        heap.push_back(at);
        std::push_heap(heap.begin(), heap.end(), std::greater<std::size_t>());
    }

    // The first position after `after` holding `id`, or npos.
    std::size_t findAfter(const std::string& id, std::size_t after)
    {
        const auto found = m_positions.find(id);
        if (found == m_positions.end())
            return std::string::npos;
        std::vector<std::size_t>& heap = found->second;
        while (!heap.empty()) {
            const std::size_t at = heap.front();
            if (at > after && at < m_ids.size() && m_ids[at] == id)
                return at;
            // Passed, or holds another id since: never wanted again.
            std::pop_heap(heap.begin(), heap.end(), std::greater<std::size_t>());
            heap.pop_back();
        }
        return std::string::npos;
    }

private:
    const std::vector<std::string>& m_ids;
    std::unordered_map<std::string, std::vector<std::size_t>> m_positions;
};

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
    // An empty id without a suffix would name the folder itself.
    if (name.isEmpty() || isCacheFileName(name))
        return QString();
    // Folder and path are both made absolute and cleaned, so the comparison below holds for a
    // relative folder too.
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
        // Runs after a failed decoding as well, since part of the data may already be in place.
        ids.erase(std::remove_if(ids.begin(), ids.end(),
                                 [](const std::string& id) {
                                     if (isValidImageId(id))
                                         return false;
                                     warnRefused(id);
                                     return true;
                                 }),
                  ids.end());
    }
    // Lists and map are filtered apart, so a list may keep an id whose record goes; it has no path
    // until a reply brings the record again.
    for (auto it = data.images.begin(); it != data.images.end();) {
        if (isUsableRecord(it->first, it->second)) {
            ++it;
        } else {
            warnRefused(it->first);
            it = data.images.erase(it);
        }
    }
    // Refused entries alone do not make the file count as damaged, so load() keeps it.
    return result.ok();
}

bool CarouselImageManager::isUsableImage(const ImageData& record)
{
    if (isUsableRecord(record.id, record))
        return true;
    warnRefused(record.id);
    return false;
}

bool CarouselImageManager::parseReply(const QByteArray& bytes, std::vector<ImageData> (&lists)[2])
{
    static const char* const kLists[] = {"domestic", "overseas"};
    for (std::vector<ImageData>& list : lists)
        list.clear();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    const QJsonObject object = doc.object();
    for (int type = DomesticData; type <= OverseasData; ++type) {
        std::vector<ImageData>& images = lists[type];
        const QJsonArray array = object.value(QLatin1String(kLists[type])).toArray();
        const int taken = std::min(array.size(), kMaxRecordsPerList);
        if (array.size() > taken) {
            ZOL_ENGINE_WARNING(kSource) << QStringLiteral("carousel records over %1 left out, list: %2, count: %3")
                                               .arg(kMaxRecordsPerList)
                                               .arg(QLatin1String(kLists[type]))
                                               .arg(array.size() - taken);
        }
        images.reserve(std::size_t(taken));
        for (int index = 0; index < taken; ++index) {
            const QJsonObject item = array.at(index).toObject();
            ImageData image;
            image.createTime = item.value(QLatin1String("createTime")).toVariant().toULongLong();
            image.updateTime = item.value(QLatin1String("updateTime")).toVariant().toULongLong();
            image.id = item.value(QLatin1String("id")).toString().toStdString();
            image.pictureUrl = item.value(QLatin1String("pictureUrl")).toString().toStdString();
            image.redirectUrl = item.value(QLatin1String("redirectUrl")).toString().toStdString();
            if (isUsableImage(image))
                images.push_back(std::move(image));
        }
    }
    return true;
}

CarouselImageManager::ListMerge CarouselImageManager::mergeIdList(std::vector<std::string>& ids,
                                                                  const std::vector<ImageData>& images)
{
    ListMerge merge;
    std::size_t i = 0;
    ListIndex index(ids);
    for (; i < ids.size() && i < images.size(); ++i) {
        const ImageData& received = images[i];
        if (ids[i] == received.id)
            continue;
        std::string old = std::move(ids[i]);
        ids[i] = received.id;
        const std::size_t later = index.findAfter(received.id, i);
        if (later != std::string::npos) {
            ids[later] = std::move(old);
            index.add(later);
        } else {
            ids.push_back(std::move(old));
            index.add(ids.size() - 1);
        }
    }
    merge.matched = i;
    if (i < ids.size()) {
        merge.gone.assign(ids.begin() + std::ptrdiff_t(i), ids.end());
        ids.resize(i);
    } else {
        for (; i < images.size(); ++i)
            ids.push_back(images[i].id);
    }
    return merge;
}
