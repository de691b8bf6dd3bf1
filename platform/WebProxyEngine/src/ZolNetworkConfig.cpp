/*
 * Keeps the process-wide providers and the access token behind one read-write lock, and fetches a
 * token over HTTP on request. Readers receive copies, so the lock is not held while a provider
 * runs. requestToken() answers from the stored token or submits a job whose completion stores the
 * new one and then fulfils the future; later identity headers read it through currentToken().
 */
#include "ZolNetworkConfig.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QReadWriteLock>

#include "NetworkCore.h"
#include "ProxyPolicy.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkUtil.h"

namespace {

ZolNetworkParameters defaultParameters()
{
    ZolNetworkParameters parameters;
    parameters.clientVersionProvider = [] { return QCoreApplication::applicationVersion(); };
    return parameters;
}

struct ConfigState
{
    QReadWriteLock lock; // guards parameters and token
    ZolNetworkParameters parameters = defaultParameters();
    QString token;
};

ConfigState& state()
{
    // Built on first use, and the language makes that safe between threads, so callers do not
    // depend on the order of static initialisation.
    static ConfigState s;
    return s;
}

void storeToken(const QString& token)
{
    QWriteLocker locker(&state().lock);
    state().token = token;
}

QVariant lookUp(const QJsonObject& object, const QString& key, const QVariant& defaultValue)
{
    // A key present with a JSON null counts as found, so the default is not used for it.
    const auto it = object.constFind(key);
    return it == object.constEnd() ? defaultValue : it.value().toVariant();
}

} // namespace

namespace webproxy {

QString currentToken()
{
    QReadLocker locker(&state().lock);
    return state().token;
}

} // namespace webproxy

bool ZolNetworkConfig::isCoreEngineOverrideParamsAllowed()
{
    return webproxy::setting("AllowCoreEngineParams", true).toBool();
}

ZolNetworkParameters ZolNetworkConfig::getParameters()
{
    QReadLocker locker(&state().lock);
    return state().parameters;
}

void ZolNetworkConfig::setParameters(const ZolNetworkParameters* parameters)
{
    if (!parameters)
        return;
    // Copied before the lock is taken, so readers wait only for the swap.
    ZolNetworkParameters copy = *parameters;
    QWriteLocker locker(&state().lock);
    std::swap(state().parameters, copy);
    // The old providers are destroyed after the lock is released.
    locker.unlock();
}

QString ZolNetworkConfig::tokenPath()
{
    return QStringLiteral("/client/auth/token");
}

bool ZolNetworkConfig::hasToken()
{
    return !webproxy::currentToken().isEmpty();
}

void ZolNetworkConfig::clearToken()
{
    storeToken(QString());
}

zol_async::Future<QString> ZolNetworkConfig::requestToken(const QString& address, bool refresh)
{
    zol_async::Promise<QString> promise;
    zol_async::Future<QString> future = promise.getFuture();
    const QString held = webproxy::currentToken();
    // A refresh skips the held token but does not clear it; if the request fails, the old token
    // stays in place.
    if (!refresh && !held.isEmpty()) {
        promise.setValue(held);
        return future;
    }

    webproxy::JobSpec transfer;
    transfer.method = "POST";
    transfer.url = QUrl(ZolBaseUtils::urlSplicing({address, tokenPath()}));
    transfer.contentType = "application/x-www-form-urlencoded";
    transfer.timeoutMs = webproxy::defaultTimeoutMs();
    transfer.forceIdentity = true;
    transfer.memoryLimit = webproxy::maximumMemoryBytes();
    // Runs on the network thread just before sending, so the user id is the one current then, or 0
    // without a provider.
    transfer.prepare = [](webproxy::JobSpec& request, QString*) {
        const ZolNetworkParameters parameters = getParameters();
        const quint64 uid = parameters.uidProvider ? parameters.uidProvider() : 0;
        request.body = ZolNetworkUtil::RequestParams({{QStringLiteral("UID"), uid}}).toUrlEncoded();
        return true;
    };
    auto* job = new webproxy::HttpJob(std::move(transfer));
    // Set before submit(), since the job may end and delete itself at any moment afterwards. The
    // token is stored before the promise is fulfilled, so whoever wakes on the future already
    // finds it in currentToken(). Failure arrives as an empty string, not as an error.
    job->setCompletion([promise](const webproxy::JobOutcomePtr& outcome) mutable {
        const ZolNetworkResult result(outcome->error, outcome->httpStatus, outcome->body, outcome->errorText);
        const QString token =
            result.isSuccess() ? result.getDataJsonObject().value(QStringLiteral("token")).toString() : QString();
        if (!token.isEmpty())
            storeToken(token);
        qCInfo(lcWebProxy) << "WebProxy token request" << (token.isEmpty() ? "failed" : "succeeded")
                           << "error" << result.qtNetworkError() << "errno" << result.getErrorNo();
        promise.setValue(token);
    });
    webproxy::submit(job);
    return future;
}

QVariant ZolNetworkConfig::decodeWebData(const QString& webData, const QString& key, const QVariant& defaultValue)
{
    return lookUp(ZolBaseUtils::stringToJsonObject(webData), key, defaultValue);
}

QVariant ZolNetworkConfig::decodeWebDataFeatures(const QString& webData, const QString& key,
                                                 const QVariant& defaultValue)
{
    // Missing or non-object features become an empty object and lead to the default:
    // {"features":{"k":1}} gives 1 for "k", while {"k":1} gives the default.
    const QJsonValue features = ZolBaseUtils::stringToJsonObject(webData).value(QStringLiteral("features"));
    return lookUp(features.toObject(), key, defaultValue);
}
