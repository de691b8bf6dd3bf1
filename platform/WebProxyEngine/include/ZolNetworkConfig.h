#pragma once

#include <QString>
#include <QVariant>

#include "ZolNetworkParameters.h"
#include "webproxyengine_export.h"
#include "zol_async.h"

// Process-wide configuration of the web proxy. Every member may be called
// from any thread.
class WEBPROXYENGINE_EXPORT ZolNetworkConfig
{
public:
    // Whether the engine may install its providers ("WebProxy/AllowCoreEngineParams",
    // default true).
    static bool isCoreEngineOverrideParamsAllowed();

    // A copy of the installed providers.
    static ZolNetworkParameters getParameters();
    // Copies *parameters; null changes nothing. The providers are kept for
    // the life of the process.
    static void setParameters(const ZolNetworkParameters* parameters);

    // Asks `address` for an access token (a form POST to
    // address + tokenPath()) and keeps it for the requests to the API hosts.
    // With refresh false a token already held is returned without a request.
    // The future always completes with a value: the token, or the empty text
    // when the request failed.
    static zol_async::Future<QString> requestToken(const QString& address, bool refresh);
    static QString tokenPath();
    static bool hasToken();
    static void clearToken();

    // The value stored under `key` in the web data (a JSON object text);
    // defaultValue when the key is absent or the text is no JSON object.
    static QVariant decodeWebData(const QString& webData, const QString& key, const QVariant& defaultValue);
    // The same inside the web data's "features" object.
    static QVariant decodeWebDataFeatures(const QString& webData, const QString& key, const QVariant& defaultValue);
};
