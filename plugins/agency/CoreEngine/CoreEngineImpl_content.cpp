/*
 * Supplies content addresses and small per-client services: the cloud disk page address, a
 * ten-second cooldown and a once-a-day notice. Most addresses are read from the login object at
 * each call. The notice keeps one time per user in a map guarded by m_dataLock and mirrored as
 * JSON in the settings. shouldShowWechatService() loads that map, and markWechatServiceShown()
 * updates and saves it, doing nothing until it has been loaded.
 */
#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolSettings.h"
#include "ZolTime.h"
#include "ZolUtils.h"
#include "loginobject.h"


namespace ZolEngine {

namespace {
// Holds a JSON array with one object per user, both values as decimal text, for example
// [{"timeStamp":"1000","uid":"42"}].
constexpr char kWechatServiceConfigKey[] = "wechatServiceConfig";
} // namespace

// --- content addresses and client services ------------------------------------------------

QString CoreEngineImpl::cdnStaticName()
{
    // The login object is null after the teardown, and the address is then an empty string. The
    // getters below follow the same rule.
    return m_loginObject ? m_loginObject->cdnStaticName() : QString();
}

QString CoreEngineImpl::cdnStaticUrl()
{
    return m_loginObject ? m_loginObject->cdnStaticUrl() : QString();
}

QString CoreEngineImpl::cdnDynamicName()
{
    return m_loginObject ? m_loginObject->cdnDynamicName() : QString();
}

QString CoreEngineImpl::cdnDynamicUrl()
{
    return m_loginObject ? m_loginObject->cdnDynamicUrl() : QString();
}

QString CoreEngineImpl::reserveCdnStaticName()
{
    return m_loginObject ? m_loginObject->reserveCdnStaticName() : QString();
}

QString CoreEngineImpl::reserveCdnStaticUrl()
{
    return m_loginObject ? m_loginObject->reserveCdnStaticUrl() : QString();
}

QString CoreEngineImpl::reserveCdnDynamicName()
{
    return m_loginObject ? m_loginObject->reserveCdnDynamicName() : QString();
}

QString CoreEngineImpl::reserveCdnDynamicUrl()
{
    return m_loginObject ? m_loginObject->reserveCdnDynamicUrl() : QString();
}

QString CoreEngineImpl::cdnIndependentUrl()
{
    // Does not depend on the login object, so it needs no null check.
    return ZolLbServerInfo::getCdnIndependentUrl();
}

// Picks a page path by type, joins it to the static address and hands both to the debug helper
// before returning the url. CLOUD_DISK_ROOM_LESSON with lessonId 42 gives the path
// /client/clouddisk/index_room.html?lessonId=42.
QString CoreEngineImpl::genCloudDiskUrl(CLOUD_DISK_TYPE type, quint64 ignored, quint64 lessonId)
{
    Q_UNUSED(ignored)
    QString path;
    switch (int(type)) {
    case CLOUD_DISK_IM:
        path = QStringLiteral("/client/clouddisk/index_im.html");
        break;
    case CLOUD_DISK_IM_LESSON:
        path = QStringLiteral("/client/clouddisk/index_im.html?lessonId=0");
        break;
    case CLOUD_DISK_IM_PUBLIC:
        path = QStringLiteral("/client/clouddisk/index_im.html?schoolName=public");
        break;
    case CLOUD_DISK_IM_PLATFORM:
        path = QStringLiteral("/client/cplatform/index_im/");
        break;
    case CLOUD_DISK_ROOM:
        path = QStringLiteral("/client/clouddisk/index_room.html");
        break;
    case CLOUD_DISK_ROOM_LESSON:
        path = QStringLiteral("/client/clouddisk/index_room.html?lessonId=%1").arg(lessonId);
        break;
    case CLOUD_DISK_ROOM_PUBLIC:
        path = QStringLiteral("/client/clouddisk/index_room.html?schoolName=public");
        break;
    case CLOUD_DISK_ROOM_PLATFORM:
        path = QStringLiteral("/client/cplatform/index_room/");
        break;
    default: // 5 and unknown kinds: the static address alone
        break;
    }
    QString url = ZolBaseUtils::urlSplicing({cdnStaticUrl(), path});
    ZolUtils::handleToDebugUrlForFrontEnd(path, url);
    return url;
}

void CoreEngineImpl::setStoredId(quint64 id)
{
    // Atomic and kept outside the user record, so resetUserInfo() leaves it alone.
    m_storedId = id;
}

quint64 CoreEngineImpl::storedId()
{
    return m_storedId;
}

bool CoreEngineImpl::isCooldownOver()
{
    return m_cooldownOver;
}

void CoreEngineImpl::setCooldownOver(bool over)
{
    m_cooldownOver = over;
}

void CoreEngineImpl::finishCooldownLater()
{
    // The timer runs on the engine thread, whoever asks.
    QMetaObject::invokeMethod(this, [this]() { QTimer::singleShot(10000, this, [this]() { m_cooldownOver = true; }); });
}

void CoreEngineImpl::loadWechatServiceConfig()
{
    // Asked before locking, because uid() takes the same non-recursive lock.
    if (uid() == 0)
        return;
    QWriteLocker locker(&m_dataLock);
    // Checked under the write lock, so that of two threads arriving together only one fills the
    // map.
    if (m_wechatServiceConfigLoaded)
        return;
    const QString text =
        ZolSettings::instance(QString())->getSetting(QLatin1String(kWechatServiceConfigKey), QString()).toString();
    // Text that is missing or does not parse gives an empty array, so the map just stays empty.
    const QJsonArray entries = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        // Going through QVariant accepts both numbers and numeric text. If a user appears twice,
        // the later entry wins.
        m_wechatServiceShownTimes.insert(entry.value(QLatin1String("uid")).toVariant().toULongLong(),
                                         entry.value(QLatin1String("timeStamp")).toVariant().toULongLong());
    }
    m_wechatServiceConfigLoaded = true;
}

void CoreEngineImpl::saveWechatServiceConfig()
{
    if (uid() == 0)
        return;
    QJsonArray entries;
    {
        QReadLocker locker(&m_dataLock);
        // Without this check, an unloaded and therefore empty map would overwrite the times stored
        // for all users.
        if (!m_wechatServiceConfigLoaded)
            return;
        for (auto it = m_wechatServiceShownTimes.cbegin(); it != m_wechatServiceShownTimes.cend(); ++it) {
            QJsonObject entry;
            // Written as text because a JSON number read as a double is exact only up to 2^53,
            // less than a 64-bit id can hold.
            entry.insert(QStringLiteral("uid"), QString::number(it.key()));
            entry.insert(QStringLiteral("timeStamp"), QString::number(it.value()));
            entries.append(entry);
        }
    }
    // The settings are written after the read lock is released, from the copy in `entries`.
    ZolSettings::instance(QString())
        ->setSetting(QLatin1String(kWechatServiceConfigKey),
                     QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)), true);
}

bool CoreEngineImpl::shouldShowWechatService()
{
    if (ZolSettings::instance(QString())->getUiLang() != QLatin1String("zh"))
        return false;
    loadWechatServiceConfig();
    const quint64 user = uid();
    quint64 shownAt = 0;
    {
        QReadLocker locker(&m_dataLock);
        const auto it = m_wechatServiceShownTimes.constFind(user);
        // A user with no stored time has not been shown the notice yet.
        if (it == m_wechatServiceShownTimes.constEnd())
            return true;
        shownAt = it.value();
    }
    // A clock behind the stored time gives a negative count: not yet due.
    const qint64 elapsed = QDateTime::fromSecsSinceEpoch(qint64(shownAt)).secsTo(ZolTime::getDateTime());
    // Strictly more than one day must pass: shown at 1000, it is not due at 87400 (86400 elapsed)
    // but is at 87401.
    return elapsed > 86400;
}

void CoreEngineImpl::markWechatServiceShown()
{
    if (ZolSettings::instance(QString())->getUiLang() != QLatin1String("zh"))
        return;
    const quint64 user = uid();
    if (user == 0)
        return;
    {
        QWriteLocker locker(&m_dataLock);
        if (!m_wechatServiceConfigLoaded)
            return;
        // Adds the user or overwrites the earlier time, which starts a new day of waiting.
        m_wechatServiceShownTimes[user] = quint64(ZolTime::getSecsSinceEpoch());
    }
    // Called outside the block above, since it takes m_dataLock itself and would deadlock under
    // the write lock.
    saveWechatServiceConfig();
}

} // namespace ZolEngine
