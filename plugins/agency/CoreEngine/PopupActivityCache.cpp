#include "PopupActivityCache.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "CacheArchive.h"

namespace ZolEngine {

namespace {

using ReadMarks = std::unordered_map<quint64, quint32>;

// Leaves the `cap` newest entries of the map: `newer` orders two entries
// newest first.
template <class Map, class Newer> void keepNewest(Map& map, std::size_t cap, Newer newer)
{
    if (map.size() <= cap)
        return;
    std::vector<typename Map::const_iterator> entries;
    entries.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.push_back(it);
    std::nth_element(entries.begin(), entries.begin() + std::ptrdiff_t(cap), entries.end(),
                     [&](const auto& a, const auto& b) { return newer(*a, *b); });
    for (std::size_t i = cap; i < entries.size(); ++i)
        map.erase(entries[i]);
}

// The later time first; the larger key between equal times.
template <class Entry> bool newerTime(quint32 timeA, const Entry& a, quint32 timeB, const Entry& b)
{
    return timeA != timeB ? timeA > timeB : a.first > b.first;
}

quint32 newestMark(const ReadMarks& marks)
{
    quint32 newest = 0;
    for (const auto& mark : marks)
        newest = std::max(newest, mark.second);
    return newest;
}

bool overCap(const ActivityCacheData& data)
{
    if (data.lastPopupTimes.size() > kCacheMapMaxEntries || data.activityImages.size() > kCacheMapMaxEntries
        || data.readActivities.size() > kCacheMapMaxEntries)
        return true;
    return std::any_of(data.readActivities.begin(), data.readActivities.end(),
                       [](const auto& user) { return user.second.size() > kCacheMapMaxEntries; });
}

// What a load takes: each map, and each user's read marks, cut to the newest
// kCacheMapMaxEntries entries (last pop-up time, end time of the picture's
// activity, end time of the read activity; users by their newest mark).
void capToLoadable(ActivityCacheData& data)
{
    const std::size_t cap = std::size_t(kCacheMapMaxEntries);
    keepNewest(data.lastPopupTimes, cap,
               [](const auto& a, const auto& b) { return newerTime(a.second, a, b.second, b); });
    keepNewest(data.activityImages, cap,
               [](const auto& a, const auto& b) { return newerTime(a.second.endTime, a, b.second.endTime, b); });
    for (auto& user : data.readActivities)
        keepNewest(user.second, cap, [](const auto& a, const auto& b) { return newerTime(a.second, a, b.second, b); });
    if (data.readActivities.size() > cap) {
        std::unordered_map<quint64, quint32> newest;
        for (const auto& user : data.readActivities)
            newest.emplace(user.first, newestMark(user.second));
        keepNewest(data.readActivities, cap, [&](const auto& a, const auto& b) {
            return newerTime(newest.at(a.first), a, newest.at(b.first), b);
        });
    }
}

} // namespace

bool decodeActivityCache(const char* bytes, std::size_t size, ActivityCacheData& data)
{
    return decodeCache(bytes, size, data.lastPopupTimes, data.activityImages, data.readActivities).ok();
}

std::string encodeActivityCache(const ActivityCacheData& data)
{
    if (!overCap(data))
        return encodeCache(data.lastPopupTimes, data.activityImages, data.readActivities);
    ActivityCacheData loadable = data;
    capToLoadable(loadable);
    return encodeCache(loadable.lastPopupTimes, loadable.activityImages, loadable.readActivities);
}

} // namespace ZolEngine
