#pragma once

#include <QHash>
#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariant>

#include "zolbase_export.h"

// A named settings store: the user's local values in an INI file under the
// application-data folder, plus the background ("net") configuration that the
// service hands over after sign-in, which lives in memory only.
// The file is read once, by QSettings, when the store is made, and written
// whole (in QSettings' INI format) through ZolSafeFile: a write that fails
// leaves the previous file as it was and is reported; the values stay in
// memory and the next sync writes them again.
// Every member may be called from any thread.
class ZOLBASE_EXPORT ZolSettings
{
public:
    // Teen-mode switches kept by the store; the web data's switch is 6.
    enum TeenModeConfig : quint8 {
        TeenModeWebData = 6,
    };

    // The store of that name, created on first use and kept until the process
    // ends, when unsynced values are written. The empty name gives the default
    // store. Never null.
    static ZolSettings* instance(const QString& name = QString());

    ZolSettings(const ZolSettings&) = delete;
    ZolSettings& operator=(const ZolSettings&) = delete;

    QString name() const;
    QString fileName() const;

    // Local values, with QSettings' keys: "Group/Key", surplus slashes dropped.
    // An invalid value removes the key (and the keys under it, as remove does),
    // so that a later read gives its default again. With sync true the file is
    // written at once, otherwise at the next sync or when the process ends.
    // False when the value was not stored or a requested write failed.
    QVariant getSetting(const QString& key, const QVariant& defaultValue = QVariant()) const;
    bool setSetting(const QString& key, const QVariant& value, bool sync = false);
    // Removes the key and every key under it, then writes the file.
    bool removeSettingKey(const QString& key);
    bool containsSetting(const QString& key) const;
    // Writes the file when anything changed since the last write that
    // succeeded. False when the write failed (logged with the file's name).
    bool sync();

    // The first valid of: the local value, the background configuration's value, defaultValue.
    QVariant getLocalThenNet(const QString& key, const QVariant& defaultValue = QVariant()) const;

    // Background configuration.
    QVariant getBackgroundConfig(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setBackgroundConfig(const QString& key, const QVariant& value);
    void clearBackgroundConfig();
    void backgroundConfigFinish();
    bool isBackgroundConfigReady() const;

    // Language of the user interface: the stored one, else the system's ("zh", "en", ...).
    QString getUiLang() const;
    void setUiLang(const QString& lang);
    QLocale getUiLocaleLang() const;

    // Language of the service's web pages ("zh-CN", "zh-TW", "en", ...): the
    // stored one, else the one of the user interface's language.
    QString getWebUseLang() const;
    void setWebUseLang(const QString& lang);

    QString getClientLaneName(quint64 uid) const;
    void setClientLaneName(quint64 uid, const QString& laneName);

    void setEnabledTeenModeConfig(TeenModeConfig config, bool enabled);
    void setEnabledTeenModeConfig(quint8 number);
    bool isTeenModeConfigEnabled(TeenModeConfig config) const;
    quint8 teenModeNumber() const;

private:
    ZolSettings(const QString& name, const QString& fileName);

    void removeLocked(const QString& key);

    const QString m_name;
    const QString m_fileName;
    // Orders the writes of the file; taken before m_lock, never under it.
    QMutex m_writeLock;
    // m_lock guards the members below; never held while the file is written.
    mutable QMutex m_lock;
    QMap<QString, QVariant> m_values;
    // Changes made to m_values, and how many of them the file holds.
    quint64 m_changes = 0;
    quint64 m_changesWritten = 0;
    QHash<QString, QVariant> m_background;
    bool m_backgroundReady = false;
};
