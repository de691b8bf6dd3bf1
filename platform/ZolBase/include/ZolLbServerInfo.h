#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "zolbase_export.h"

// What the load balancer told the client: raw configuration values that
// override the client's own settings, the independent content address and
// the grey-release lane ("baggage") to send with requests.
// Every member may be called from any thread.
class ZOLBASE_EXPORT ZolLbServerInfo
{
public:
    // Exact, case-sensitive key; an invalid QVariant when absent.
    static QVariant getRawValue(const QString& key);
    // An invalid value removes the key.
    static void setRawValue(const QString& key, const QVariant& value);
    // Replaces every raw value.
    static void setRawValues(const QVariantMap& values);
    static QVariantMap rawValues();

    static QString getCdnIndependentUrl();
    static void setCdnIndependentUrl(const QString& url);

    static QString getBaggageHuidu();
    static void setBaggageHuidu(const QString& laneName);

    // Forgets everything (sign-out, tests).
    static void clear();
};
