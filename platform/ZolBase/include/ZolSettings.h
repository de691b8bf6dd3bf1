#pragma once

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

#include "zolbase_export.h"

// A named settings store: the user's local values in an INI file under the
// application-data folder, plus the background ("net") configuration that the
// service hands over after sign-in, which lives in memory only.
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

    // Local values. An invalid value removes the key, so that a later read
    // gives its default again. With sync true the file is written at once,
    // otherwise at the next sync or when the process ends.
    QVariant getSetting(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setSetting(const QString& key, const QVariant& value, bool sync = false);
    void removeSettingKey(const QString& key);
    bool containsSetting(const QString& key) const;
    void sync();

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

    const QString m_name;
    // m_lock guards m_settings, m_background and m_backgroundReady.
    mutable QMutex m_lock;
    std::unique_ptr<QSettings> m_settings;
    QHash<QString, QVariant> m_background;
    bool m_backgroundReady = false;
};
