#pragma once

// The pop-up activity cache "%1/activity.data": its records and the functions
// between them and the file's bytes (a cache archive, see CacheArchive.h).

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "zolcoreengine_export.h"

namespace ZolEngine {

// A picture on disk: the activity's end time and the picture's path as the
// message gave it (UTF-8).
struct ActivityImageInfo
{
    quint32 endTime = 0;
    std::string imageUrl;

    template <class Archive> void serialize(Archive& ar) { ar(endTime, imageUrl); }
    bool operator==(const ActivityImageInfo& other) const
    {
        return endTime == other.endTime && imageUrl == other.imageUrl;
    }
};

struct ActivityCacheData
{
    // user id -> time of the user's last pop-up (seconds)
    std::unordered_map<quint64, quint32> lastPopupTimes;
    // activity id -> its picture on disk
    std::unordered_map<quint64, ActivityImageInfo> activityImages;
    // user id -> activity id -> the activity's end time: what the user has seen
    std::unordered_map<quint64, std::unordered_map<quint64, quint32>> readActivities;

    template <class Archive> void serialize(Archive& ar) { ar(lastPopupTimes, activityImages, readActivities); }
    bool operator==(const ActivityCacheData& other) const
    {
        return lastPopupTimes == other.lastPopupTimes && activityImages == other.activityImages
               && readActivities == other.readActivities;
    }
};

// Reads the cache from the file's bytes into `data`. False when the bytes end
// early or hold a map over the cap; what was read before that point stays in
// `data` (a map cut part way keeps the entries read so far).
ZOLCOREENGINE_EXPORT bool decodeActivityCache(const char* bytes, std::size_t size, ActivityCacheData& data);
// The file's bytes: at most what decodeActivityCache takes, so each map (and
// each user's read marks) keeps its newest kCacheMapMaxEntries entries.
// Throws only what allocation throws.
ZOLCOREENGINE_EXPORT std::string encodeActivityCache(const ActivityCacheData& data);

} // namespace ZolEngine
