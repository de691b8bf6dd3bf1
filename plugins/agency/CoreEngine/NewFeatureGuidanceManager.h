#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <mutex>
#include <unordered_map>

#include "zolcoreengine_export.h"

// Which new-feature hints each user has dismissed: one 64-bit mask per user
// id, kept in "<server data>/guidanceInfo.data". One object per process; its
// two operations may be called from any thread.
class ZOLCOREENGINE_EXPORT NewFeatureGuidanceManager : public QObject
{
    Q_OBJECT

public:
    // The number of a hint's bit; only its low six bits count. The values are
    // the client's.
    enum NewFeatureIndex : int {};
    Q_ENUM(NewFeatureIndex)

    using GuidanceMap = std::unordered_map<quint64, quint64>;

    static NewFeatureGuidanceManager& instance();

    bool isShowNewFeatureGuidance(NewFeatureIndex featureIndex);
    // Records the dismissal for the signed-in user and writes the file.
    void hideNewFeatureGuidance(NewFeatureIndex featureIndex);

    // The cache file's bytes read into `masks`; a failure ends the reading
    // silently, leaving the entries read so far. False when the file is damaged.
    static bool loadGuidanceData(const QByteArray& bytes, GuidanceMap& masks);
    static quint64 featureBit(NewFeatureIndex featureIndex);

Q_SIGNALS:
    // For the client's windows; the manager never emits it.
    void hideNewFeatureGuidanceSignal(NewFeatureIndex featureIndex);

protected:
    explicit NewFeatureGuidanceManager(QObject* parent = nullptr);
    virtual ~NewFeatureGuidanceManager();

    void sync();

private:
    static quint64 currentUid();

    const QString m_filePath;
    std::mutex m_mutex; // guards m_guidanceMap
    GuidanceMap m_guidanceMap;
};
