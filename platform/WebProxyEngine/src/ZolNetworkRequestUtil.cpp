/*
 * Asks the API for the identity of the current user and takes the answer apart. The two steps are
 * not linked here: the request hands its result to the caller's callback, which can pass it to the
 * parsing function to get the data object, both error codes and the error text.
 */
#include "ZolNetworkRequestUtil.h"

#include "ZolNetworkConfig.h"
#include "ZolNetworkUtil.h"

QString ZolNetworkRequestUtil::userIdentityPath()
{
    return QStringLiteral("usercenter/identity/getUserIdentity");
}

void ZolNetworkRequestUtil::requestUserIdentity(QPointer<QObject> context,
                                                std::function<void(std::shared_ptr<ZolNetworkResult>)> callback)
{
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    const quint64 uid = parameters.uidProvider ? parameters.uidProvider() : 0;
    auto task = ZolNetworkUtil::instance().post(ZolNetworkUtil::buildApiUrl(userIdentityPath()),
                                                ZolNetworkUtil::RequestParams({{QStringLiteral("UID"), uid}}));
    task->run(std::move(context), std::move(callback));
}

void ZolNetworkRequestUtil::parseRequstUserIdentity(
    std::shared_ptr<ZolNetworkResult> result, std::function<void(const QJsonObject&, int, int, const QString&)> fn)
{
    if (!fn)
        return;
    // A null result is reported with error number 0 and network error -1, so only the third
    // argument and the text tell it apart.
    if (!result) {
        fn(QJsonObject(), 0, -1, QStringLiteral("no result"));
        return;
    }
    fn(result->getDataJsonObject(), result->getErrorNo(), result->qtNetworkError(), result->getErrorInfoError());
}
