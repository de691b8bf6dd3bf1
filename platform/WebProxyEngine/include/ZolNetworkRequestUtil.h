#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "ZolNetworkResult.h"
#include "webproxyengine_export.h"

// Requests of the web proxy that the engine starts by name.
class WEBPROXYENGINE_EXPORT ZolNetworkRequestUtil
{
public:
    // API path of the identity request.
    static QString userIdentityPath();

    // A JSON POST of {"UID": the signed-in user's id} to the identity path;
    // `callback` gets the result once on the thread of `context` (not at all
    // when the context is gone).
    static void requestUserIdentity(QPointer<QObject> context,
                                    std::function<void(std::shared_ptr<ZolNetworkResult>)> callback);

    // Calls `fn` with the identity (the reply's "data" object), the API's
    // error number, the network error and the error text. A null result
    // gives an empty object, 0, -1 and "no result".
    static void parseRequstUserIdentity(std::shared_ptr<ZolNetworkResult> result,
                                        std::function<void(const QJsonObject&, int, int, const QString&)> fn);
};
