// The feature hints' cache file: no engine, so that the fuzzer runs this code as it is.
#include "NewFeatureGuidanceManager.h"

#include "CacheArchive.h"

bool NewFeatureGuidanceManager::loadGuidanceData(const QByteArray& bytes, GuidanceMap& masks)
{
    return ZolEngine::decodeCache(bytes, masks).ok();
}

quint64 NewFeatureGuidanceManager::featureBit(NewFeatureIndex featureIndex)
{
    // Unsigned: a negative index takes its low six bits too.
    return quint64(1) << (unsigned(featureIndex) & 63u);
}
