#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>

#include "zolbase_export.h"

// The grey-release configuration values that apply to this client, kept in
// memory for the session. Every member may be called from any thread.
class ZOLBASE_EXPORT ZolSimpleGreyConfigs
{
public:
    // Created on first use. Never null.
    static ZolSimpleGreyConfigs* instance();

    ZolSimpleGreyConfigs(const ZolSimpleGreyConfigs&) = delete;
    ZolSimpleGreyConfigs& operator=(const ZolSimpleGreyConfigs&) = delete;

    void insertConfig(const QString& key, const QVariant& value);
    QVariant getConfig(const QString& key, const QVariant& defaultValue = QVariant()) const;
    bool containsConfig(const QString& key) const;
    void clear();

    // Whether the values of the current session have been applied.
    void setInitied(bool initied);
    bool isInitied() const;

private:
    ZolSimpleGreyConfigs() = default;

    mutable QMutex m_lock; // guards m_configs and m_initied
    QHash<QString, QVariant> m_configs;
    bool m_initied = false;
};
