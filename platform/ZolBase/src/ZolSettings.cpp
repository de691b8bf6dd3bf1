#include "ZolSettings.h"

#include <QDir>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>
#include <map>

namespace {

const QString kUiLangKey = QStringLiteral("Language/UiLang");
const QString kLaneNameGroup = QStringLiteral("ClientLaneName/");
const QString kTeenModeConfigGroup = QStringLiteral("TeenMode/Config");
const QString kTeenModeNumberKey = QStringLiteral("TeenMode/Number");

// A store name becomes part of a file name: keep it to a plain file-name alphabet
// so that no name reaches outside the settings folder.
QString fileNameForStore(const QString& name)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QDir().mkpath(folder);
    if (name.isEmpty())
        return folder + QStringLiteral("/ZolSettings.ini");
    QString safe = name;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    safe.replace(QStringLiteral(".."), QStringLiteral("__"));
    return folder + QStringLiteral("/ZolSettings_") + safe + QStringLiteral(".ini");
}

// Stores live for the whole process and are never destroyed: a QSettings torn down
// among the static destructors may outlive Qt's own settings caches.
QMutex& storesLock()
{
    static QMutex lock;
    return lock;
}

std::map<QString, ZolSettings*>& stores()
{
    static auto* map = new std::map<QString, ZolSettings*>();
    return *map;
}

void syncAllStores()
{
    QMutexLocker locker(&storesLock());
    for (auto& entry : stores())
        entry.second->sync();
}

} // namespace

ZolSettings* ZolSettings::instance(const QString& name)
{
    QMutexLocker locker(&storesLock());
    auto& map = stores();
    auto it = map.find(name);
    if (it != map.end())
        return it->second;
    auto* store = new ZolSettings(name, fileNameForStore(name));
    // Registered after the first QSettings exists, so it runs before Qt's caches go.
    if (map.empty())
        std::atexit(syncAllStores);
    map.emplace(name, store);
    return store;
}

ZolSettings::ZolSettings(const QString& name, const QString& fileName)
    : m_name(name)
    , m_settings(new QSettings(fileName, QSettings::IniFormat))
{
}

QString ZolSettings::name() const
{
    return m_name;
}

QString ZolSettings::fileName() const
{
    QMutexLocker locker(&m_lock);
    return m_settings->fileName();
}

QVariant ZolSettings::getSetting(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_lock);
    return m_settings->value(key, defaultValue);
}

void ZolSettings::setSetting(const QString& key, const QVariant& value, bool sync)
{
    QMutexLocker locker(&m_lock);
    if (value.isValid())
        m_settings->setValue(key, value);
    else
        m_settings->remove(key);
    if (sync)
        m_settings->sync();
}

void ZolSettings::removeSettingKey(const QString& key)
{
    QMutexLocker locker(&m_lock);
    m_settings->remove(key);
    m_settings->sync();
}

bool ZolSettings::containsSetting(const QString& key) const
{
    QMutexLocker locker(&m_lock);
    return m_settings->contains(key);
}

void ZolSettings::sync()
{
    QMutexLocker locker(&m_lock);
    m_settings->sync();
}

QVariant ZolSettings::getLocalThenNet(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_lock);
    const QVariant local = m_settings->value(key);
    if (local.isValid())
        return local;
    const QVariant net = m_background.value(key);
    if (net.isValid())
        return net;
    return defaultValue;
}

QVariant ZolSettings::getBackgroundConfig(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_lock);
    return m_background.value(key, defaultValue);
}

void ZolSettings::setBackgroundConfig(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_lock);
    if (value.isValid())
        m_background.insert(key, value);
    else
        m_background.remove(key);
}

void ZolSettings::clearBackgroundConfig()
{
    QMutexLocker locker(&m_lock);
    m_background.clear();
    m_backgroundReady = false;
}

void ZolSettings::backgroundConfigFinish()
{
    QMutexLocker locker(&m_lock);
    m_backgroundReady = true;
}

bool ZolSettings::isBackgroundConfigReady() const
{
    QMutexLocker locker(&m_lock);
    return m_backgroundReady;
}

QString ZolSettings::getUiLang() const
{
    const QString stored = getSetting(kUiLangKey).toString();
    if (!stored.isEmpty())
        return stored;
    // "zh_CN" -> "zh"
    return QLocale::system().name().section(QLatin1Char('_'), 0, 0);
}

void ZolSettings::setUiLang(const QString& lang)
{
    setSetting(kUiLangKey, lang.isEmpty() ? QVariant() : QVariant(lang), true);
}

QLocale ZolSettings::getUiLocaleLang() const
{
    return QLocale(getUiLang());
}

QString ZolSettings::getClientLaneName(quint64 uid) const
{
    return getSetting(kLaneNameGroup + QString::number(uid)).toString();
}

void ZolSettings::setClientLaneName(quint64 uid, const QString& laneName)
{
    setSetting(kLaneNameGroup + QString::number(uid), laneName, true);
}

void ZolSettings::setEnabledTeenModeConfig(TeenModeConfig config, bool enabled)
{
    setSetting(kTeenModeConfigGroup + QString::number(int(config)), enabled, true);
}

void ZolSettings::setEnabledTeenModeConfig(quint8 number)
{
    setSetting(kTeenModeNumberKey, int(number), true);
}

bool ZolSettings::isTeenModeConfigEnabled(TeenModeConfig config) const
{
    return getSetting(kTeenModeConfigGroup + QString::number(int(config)), false).toBool();
}

quint8 ZolSettings::teenModeNumber() const
{
    return quint8(getSetting(kTeenModeNumberKey, 0).toUInt());
}
