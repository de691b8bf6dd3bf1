/*
 * Answers whether the current user still needs a hint by testing one bit of that user's mask in
 * m_guidanceMap. The map is filled from the cache file when the single object is made; a dismissal
 * sets the bit and saves the whole map at once, and the application's quit saves it again. Both
 * public operations take m_mutex around the map.
 */
#include "NewFeatureGuidanceManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "CacheArchive.h"
#include "CoreEngine.h"
#include "EngineGate.h"
#include "ZolBaseUtils.h"

NewFeatureGuidanceManager& NewFeatureGuidanceManager::instance()
{
    static NewFeatureGuidanceManager manager;
    return manager;
}

NewFeatureGuidanceManager::NewFeatureGuidanceManager(QObject* parent)
    : QObject(parent), m_filePath(ZolBaseUtils::getServer2path() + QStringLiteral("/guidanceInfo.data"))
{
    QByteArray bytes;
    if (ZolEngine::cache_detail::readCacheFile(m_filePath, bytes).ok())
        loadGuidanceData(bytes, m_guidanceMap);
    // The destructor runs at library unload, possibly after the application.
    if (QCoreApplication* const app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() {
            std::lock_guard<std::mutex> locker(m_mutex);
            sync();
        }, Qt::DirectConnection);
    }
}

NewFeatureGuidanceManager::~NewFeatureGuidanceManager()
{
    if (QCoreApplication::instance())
        sync();
}

quint64 NewFeatureGuidanceManager::currentUid()
{
    return ZolEngine::detail::callLiveEngine<quint64>([](ZolEngine::CoreEngine* engine) { return engine->uid(); },
                                                      0);
}

bool NewFeatureGuidanceManager::isShowNewFeatureGuidance(NewFeatureIndex featureIndex)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto entry = m_guidanceMap.find(currentUid());
    return entry == m_guidanceMap.end() || (entry->second & featureBit(featureIndex)) == 0;
}

void NewFeatureGuidanceManager::hideNewFeatureGuidance(NewFeatureIndex featureIndex)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // A user without an entry starts from mask 0. Dismissing index 3 on mask 1 gives 1 | 8 = 9.
    m_guidanceMap[currentUid()] |= featureBit(featureIndex);
    sync();
}

// Takes no lock itself: m_mutex is not recursive, and hideNewFeatureGuidance already holds it
// here.
void NewFeatureGuidanceManager::sync()
{
    // Without its folder every dismissal would be lost without a word.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    ZolEngine::saveCache(m_filePath, m_guidanceMap);
}
