/*
 * Fixes the order in which the three maps lie in the file; decoding and encoding have to name them
 * in the same order.
 */
#include "PopupActivityCache.h"

#include "CacheArchive.h"

namespace ZolEngine {

bool decodeActivityCache(const char* bytes, std::size_t size, ActivityCacheData& data)
{
    return decodeCache(bytes, size, data.lastPopupTimes, data.activityImages, data.readActivities).ok();
}

std::string encodeActivityCache(const ActivityCacheData& data)
{
    return encodeCache(data.lastPopupTimes, data.activityImages, data.readActivities);
}

} // namespace ZolEngine
