#include "ZolSettings.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include "ZolIniFile.h"
#include "ZolSafeFile.h"
#include "ZolBaseLog.h"

#include <cstdlib>
#include <map>

namespace {

const QString kUiLangKey = QStringLiteral("Language/UiLang");
const QString kLaneNameGroup = QStringLiteral("ClientLaneName/");
// Has no trailing slash, unlike the lane group: the number joins the name, as in TeenMode/Config3.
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
    // Dots are allowed, so ".." needs a step of its own: "../x" becomes ".._x" and then "___x".
    QString safe = name;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    safe.replace(QStringLiteral(".."), QStringLiteral("__"));
    return folder + QStringLiteral("/ZolSettings_") + safe + QStringLiteral(".ini");
}

// Stores live for the whole process and are never destroyed: what is left unsynced
// is written by the exit handler below, before the static destructors run.
QMutex& storesLock()
{
    // Built by the first instance() call before it registers the exit handler. Exit runs in
    // reverse order, so syncAllStores() still finds the mutex alive.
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
    // Held while a new store reads its file, so two threads asking for the same name get the same
    // store. The pointer stays valid until the process ends and must not be deleted.
    QMutexLocker locker(&storesLock());
    auto& map = stores();
    auto it = map.find(name);
    if (it != map.end())
        return it->second;
    auto* store = new ZolSettings(name, fileNameForStore(name));
    // Registered after the first file was read through QSettings, so it runs
    // before Qt's settings caches go.
    if (map.empty())
        std::atexit(syncAllStores);
    map.emplace(name, store);
    return store;
}

// Runs without m_lock, as no other thread can reach the store until instance() adds it to the map.
ZolSettings::ZolSettings(const QString& name, const QString& fileName)
    : m_name(name)
    , m_fileName(fileName)
{
    ZolSafeFile::removeStaleCopies(fileName);
    m_values = ZolIniFile::read(fileName);
}

QString ZolSettings::name() const
{
    return m_name;
}

QString ZolSettings::fileName() const
{
    return m_fileName;
}

QVariant ZolSettings::getSetting(const QString& key, const QVariant& defaultValue) const
{
    const QString k = ZolIniFile::normalizedKey(key);
    QMutexLocker locker(&m_lock);
    // The default stands in only for a missing key: a stored empty text or zero wins over it.
    return m_values.value(k, defaultValue);
}

// An invalid value removes the key and everything under it. With sync off, true means only that
// the change is in memory; a later sync() or the exit handler writes it.
bool ZolSettings::setSetting(const QString& key, const QVariant& value, bool sync)
{
    const QString k = ZolIniFile::normalizedKey(key);
    // The empty key means the whole store to removeLocked(), so it must not get that far from
    // here.
    if (k.isEmpty())
        return false;
    {
        QMutexLocker locker(&m_lock);
        if (value.isValid())
            m_values.insert(k, value);
        else
            removeLocked(k);
        ++m_changes;
    }
    return !sync || this->sync();
}

// Writes at once. An empty key, or one of slashes only, empties the whole store.
bool ZolSettings::removeSettingKey(const QString& key)
{
    const QString k = ZolIniFile::normalizedKey(key);
    {
        QMutexLocker locker(&m_lock);
        removeLocked(k);
        ++m_changes;
    }
    return sync();
}

// The key and the keys under it; the empty key removes all.
void ZolSettings::removeLocked(const QString& key)
{
    if (key.isEmpty()) {
        m_values.clear();
        return;
    }
    m_values.remove(key);
    // Keys are sorted, so those under "a" stand together from "a/" on: "a/b" and "a/c/d" go, "ab"
    // stays. The search starts at the prefix, because "a-b" sorts between "a" and "a/".
    const QString prefix = key + QLatin1Char('/');
    auto it = m_values.lowerBound(prefix);
    while (it != m_values.end() && it.key().startsWith(prefix))
        it = m_values.erase(it);
}

bool ZolSettings::containsSetting(const QString& key) const
{
    const QString k = ZolIniFile::normalizedKey(key);
    QMutexLocker locker(&m_lock);
    return m_values.contains(k);
}

bool ZolSettings::sync()
{
    // Writes run one at a time, each with the newest values, while getters and
    // setters go on: the values are copied (shared, copied on the next change).
    QMutexLocker writeLocker(&m_writeLock);
    QMap<QString, QVariant> values;
    quint64 changes = 0;
    {
        QMutexLocker locker(&m_lock);
        if (m_changes == m_changesWritten)
            return true;
        values = m_values;
        changes = m_changes;
    }
    QString error;
    if (!ZolSafeFile::write(m_fileName, ZolIniFile::encode(values), &error)) {
        qCWarning(lcZolBase).noquote() << "settings not saved to" << m_fileName << ":" << error;
        return false;
    }
    QMutexLocker locker(&m_lock);
    m_changesWritten = changes;
    return true;
}

QVariant ZolSettings::getLocalThenNet(const QString& key, const QVariant& defaultValue) const
{
    const QString k = ZolIniFile::normalizedKey(key);
    QMutexLocker locker(&m_lock);
    const QVariant local = m_values.value(k);
    if (local.isValid())
        return local;
    // Looked up by the key as given, because setBackgroundConfig() stores keys without normalizing
    // them.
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
    // Reset under the same lock as the clearing, so an emptied config does not go on reporting
    // ready.
    m_backgroundReady = false;
}

// The flag is only a mark: background values can be read before it is set and changed after it.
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
    // The invalid variant removes the key, so getUiLang() follows the system language again.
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
    // An empty name is a valid value: it is stored as empty text and the key stays.
    setSetting(kLaneNameGroup + QString::number(uid), laneName, true);
}

void ZolSettings::setEnabledTeenModeConfig(TeenModeConfig config, bool enabled)
{
    setSetting(kTeenModeConfigGroup + QString::number(int(config)), enabled, true);
}

void ZolSettings::setEnabledTeenModeConfig(quint8 number)
{
    // Stored as an int, which the file holds as plain decimal text.
    setSetting(kTeenModeNumberKey, int(number), true);
}

bool ZolSettings::isTeenModeConfigEnabled(TeenModeConfig config) const
{
    // A flag read from the file comes back as the text "true" or "false", which toBool() converts.
    return getSetting(kTeenModeConfigGroup + QString::number(int(config)), false).toBool();
}

quint8 ZolSettings::teenModeNumber() const
{
    // A missing key, or text that is no number, gives 0.
    return quint8(getSetting(kTeenModeNumberKey, 0).toUInt());
}
