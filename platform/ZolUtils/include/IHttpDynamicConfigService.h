#pragma once

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <tuple>

#include "zol_async.h"
#include "zolutils_export.h"

// Remote-configuration values cached in the client's local store and refreshed
// from the configuration API. One provider per process registers itself; other
// libraries reach it through httpDynamicConfigService() from any thread.
class ZOLUTILS_EXPORT IHttpDynamicConfigService
{
public:
    // (the server answered, value, server time of the value)
    using Answer = std::tuple<bool, QString, quint64>;
    using AnswerPromise = QSharedPointer<zol_async::SharedPromise<Answer>>;

    // Starts a refresh of one key; the promise gets its answer once.
    virtual AnswerPromise queryHttpDynamicConfigFromHttp(const QString& configKey) = 0;
    // The cached entry; false (both left untouched) when there is none.
    virtual bool queryHttpDynamicConfig(const QString& key, QString& value, quint64& timeStamp) = 0;
    virtual void upsertHttpDynamicConfig(const QString& key, const QString& value, quint64 timeStamp) = 0;
    virtual void clearHttpDynamicConfigInfo() = 0;
    // Null once the provider is gone; also the context for continuations.
    virtual QPointer<QObject> getHttpDynamicConfigValidator() = 0;

    // The registered provider; null before one registers and after it withdrew.
    static IHttpDynamicConfigService* httpDynamicConfigService();

protected:
    ~IHttpDynamicConfigService() = default;

    static void regHttpDynamicConfigInst(IHttpDynamicConfigService* instance);
    // Withdraws instance only while it is still the registered provider.
    static void unregHttpDynamicConfigInst(IHttpDynamicConfigService* instance);
};

Q_DECLARE_INTERFACE(IHttpDynamicConfigService, "IHttpDynamicConfigService")
