/*
 * Extracts settings and state from the user's web data, a JSON text, and announces the results.
 * parseWebData updates members at once under its caller's write lock, but returns the settings
 * writes and signals as a list of functions. The caller passes that list to emitDeferred after
 * releasing the lock, so receivers can use the getters here, which read through readLocked.
 */
#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <functional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "DynamicConfigKeys.h"
#include "EngineLog.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"

namespace ZolEngine {

using detail::kLogFile;

// --- web data ---------------------------------------------------------------------

QString CoreEngineImpl::webData()
{
    return readLocked(m_userInfo.webData);
}

QString CoreEngineImpl::userConfigData()
{
    return webData();
}

QVariant CoreEngineImpl::getWebData(const QString& key, const QVariant& defaultValue)
{
    return ZolNetworkConfig::decodeWebData(webData(), key, defaultValue);
}

QVariant CoreEngineImpl::getWebDataFeatures(const QString& key, const QVariant& defaultValue)
{
    return ZolNetworkConfig::decodeWebDataFeatures(webData(), key, defaultValue);
}

void CoreEngineImpl::emitDeferred(const DeferredSignals& pending)
{
    // Runs the functions in the order they were queued, so teen mode is written before
    // signalWebDataChanged is emitted.
    for (const std::function<void()>& emitOne : pending)
        emitOne();
}

CoreEngineImpl::DeferredSignals CoreEngineImpl::parseWebData(const QString& webData)
{
    // Runs under the caller's write lock: nothing here may take m_dataLock.
    // The settings writes (each a file rewrite) and the signals wait, in this
    // order, until the caller has released it.
    DeferredSignals pending;
    const QJsonDocument document = QJsonDocument::fromJson(webData.toUtf8());
    // Text that is not a JSON object is treated as one without keys: teen mode is switched off and
    // the backlog configuration is emptied, while the other members keep their values.
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();

    const QString youngKey = QStringLiteral("young");
    if (!object.contains(youngKey)) {
        pending.push_back([] {
            ZolSettings::instance(QString())->setEnabledTeenModeConfig(ZolSettings::TeenModeWebData, false);
            ZOL_ENGINE_INFO(kLogFile) << "CoreEngineImpl::parseWebData, disable TeenMode";
        });
    } else {
        // A missing num gives 0. The cast keeps the low eight bits, so 256 would also arrive as 0.
        const quint8 number = quint8(object.value(youngKey).toObject().value(QStringLiteral("num")).toInt());
        pending.push_back([number] {
            ZolSettings* const settings = ZolSettings::instance(QString());
            settings->setEnabledTeenModeConfig(ZolSettings::TeenModeWebData, true);
            settings->setEnabledTeenModeConfig(number);
            ZOL_ENGINE_INFO(kLogFile) << "CoreEngineImpl::parseWebData, enbale TeenMode, young num:" << int(number);
        });
    }
    // The text is captured by value because the function runs after this method has returned.
    pending.push_back([this, webData] { emit signalWebDataChanged(webData); });

    const QString eduManagerKey = QStringLiteral("EduManger");
    // Without the key the earlier value stays. Only the JSON number 1 gives true; the text \"1\"
    // does not.
    if (object.contains(eduManagerKey))
        m_isEduManager = object.value(eduManagerKey).toInt() == 1;

    const QString guidanceKey = QStringLiteral("userGuidance");
    if (object.contains(guidanceKey) && object.value(guidanceKey).toVariant().toBool())
        pending.push_back([this] { emit signalUserGuidanceEnabled(QString()); });

    if (object.contains(DynamicConfigKeys::ippt_offline_HuiDu)) {
        // Going through QVariant also accepts numeric text, so \"1\" and 1 both give 1.
        const int offline = object.value(DynamicConfigKeys::ippt_offline_HuiDu).toVariant().toInt();
        pending.push_back([this, offline] { emit signalIpptOfflineChanged(offline); });
    }

    const QString subjectKey = QStringLiteral("subject_id");
    const QString sectionKey = QStringLiteral("section_id");
    const bool hasSubject = object.contains(subjectKey);
    const bool hasSection = object.contains(sectionKey);
    if (hasSubject)
        m_subjectId = object.value(subjectKey).toVariant().toULongLong();
    if (hasSection)
        m_sectionId = object.value(sectionKey).toVariant().toULongLong();
    if (hasSubject || hasSection) {
        // The signal carries both ids even if only one arrived: with section 3 stored and only
        // subject_id 7 received, it sends 3 and 7. They are copied now because the members may
        // change once the lock is released.
        const quint64 section = m_sectionId;
        const quint64 subject = m_subjectId;
        pending.push_back([this, section, subject] { emit signalUpdateSectionSubject(section, subject); });
    }

    QJsonObject todo;
    for (const QString& key : {QStringLiteral("tdc_rp"), QStringLiteral("tdc_show")}) {
        // A member that is present but not an object is kept as an empty object, so it still
        // differs from an absent one.
        if (object.contains(key))
            todo.insert(key, object.value(key).toObject());
    }
    // Compared with its member names, so that a configuration moving from one
    // member to the other counts as a change; no member at all compares as empty.
    const QString comparison =
        todo.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(todo).toJson(QJsonDocument::Indented));
    if (comparison != m_backlogConfig) {
        // Stored at once, so parsing the same configuration again queues nothing. When both
        // members disappear, listeners receive \"{}\".
        m_backlogConfig = comparison;
        const QString config = QString::fromUtf8(QJsonDocument(todo).toJson(QJsonDocument::Compact));
        pending.push_back([this, config] { emit signalBacklogConfigChanged(config); });
    }
    return pending;
}

bool CoreEngineImpl::isEduManager()
{
    return readLocked(m_isEduManager);
}

quint64 CoreEngineImpl::subjectId()
{
    return readLocked(m_subjectId);
}

quint64 CoreEngineImpl::sectionId()
{
    return readLocked(m_sectionId);
}

} // namespace ZolEngine
