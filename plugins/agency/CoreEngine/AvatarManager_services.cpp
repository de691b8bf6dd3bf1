// The dynamic-configuration and key-value services that the avatar store
// provides to the client's other libraries.

#include "AvatarManager.h"

#include <QJsonObject>
#include <QMap>
#include <QVariant>

#include <atomic>

#include "AvatarStatements.h"
#include "CoreEngineImplCommon.h"
#include "EngineLog.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"

using avatarsql::runStatement;
using avatarsql::runWrite;
using ZolSQLite::ZolSqlQuery;

namespace {

const char* const kSource = "plugins/agency/CoreEngine/AvatarManager";

const QString kConfigKey = QStringLiteral(":configKey");
const QString kConfigValue = QStringLiteral(":configValue");
const QString kTimeStamp = QStringLiteral(":timeStamp");
const QString kKey = QStringLiteral(":key");
const QString kValue = QStringLiteral(":value");

// Fulfils a refresh's promise exactly once: with the answer given, or with the
// fallback when the continuation is dropped without running (a failed future,
// a provider destroyed first).
class RefreshAnswer
{
public:
    RefreshAnswer(IHttpDynamicConfigService::AnswerPromise promise, IHttpDynamicConfigService::Answer fallback)
        : m_promise(std::move(promise))
        , m_fallback(std::move(fallback))
    {
    }
    // Does nothing if an answer was already set. Otherwise whoever waits on the promise receives
    // the fallback instead of waiting for ever.
    ~RefreshAnswer() { set(m_fallback); }

    RefreshAnswer(const RefreshAnswer&) = delete;
    RefreshAnswer& operator=(const RefreshAnswer&) = delete;

    const IHttpDynamicConfigService::Answer& fallback() const { return m_fallback; }

    void set(const IHttpDynamicConfigService::Answer& answer)
    {
        // exchange returns the previous flag, so just the first caller sees false and fulfils the
        // promise, even if two threads arrive together.
        if (!m_done.exchange(true))
            m_promise->setValue(answer);
    }

private:
    IHttpDynamicConfigService::AnswerPromise m_promise;
    const IHttpDynamicConfigService::Answer m_fallback;
    std::atomic<bool> m_done{false};
};

} // namespace

QSharedPointer<zol_async::SharedPromise<IHttpDynamicConfigService::Answer>>
AvatarManager::queryHttpDynamicConfigFromHttp(const QString& configKey)
{
    IHttpDynamicConfigService* service = this;
    AnswerPromise promise = AnswerPromise::create();
    QString value;
    quint64 timeStamp = 0;
    // When no row is stored, value stays empty and timeStamp stays 0, and that 0 is what the
    // request sends as reqtime.
    service->queryHttpDynamicConfig(configKey, value, timeStamp);

    const QMap<QString, QVariant> params{{QStringLiteral("configKey"), configKey},
                                         {QStringLiteral("reqtime"), QVariant::fromValue<quint64>(timeStamp)}};
    const QString address = ZolNetworkUtil::buildApiUrl(QStringLiteral("client-base-api/getConfigValue"), QString());
    std::shared_ptr<ZolNetworkTask> task =
        ZolNetworkUtil::instance().postUrlEncoded(address, ZolNetworkUtil::RequestParams(params));
    // Shared between this function and the continuation. Once the last copy is gone the destructor
    // answers, which covers a continuation that is never run. The fallback is the stored value,
    // marked as not refreshed.
    auto answer = std::make_shared<RefreshAnswer>(promise, Answer(false, value, timeStamp));
    task->run().then(this, [this, configKey, answer](std::shared_ptr<ZolNetworkResult> result) {
        // The bindings name a copy, so changing them leaves the fallback intact. With "a" stored
        // at 100, a reply without need_update answers (true, "a", 100), one bringing "b" at 200
        // answers (true, "b", 200), and a failed request answers (false, "a", 100).
        auto [ok, newValue, newTimeStamp] = answer->fallback();
        ok = true;
        if (result && result->isSuccess()) {
            const QJsonObject data = result->getDataJsonObject();
            // Going through QVariant accepts the number 1 as well as the string "1"; an absent
            // field counts as 0, meaning no update.
            if (data.value(QStringLiteral("need_update")).toVariant().toInt() != 0) {
                newValue = data.value(QStringLiteral("content")).toString();
                newTimeStamp = ZolEngine::detail::jsonUnsigned(data.value(QStringLiteral("server_time")));
                IHttpDynamicConfigService* service = this;
                // Written before the promise is fulfilled, so the store is already updated when a
                // waiter looks up the key.
                service->upsertHttpDynamicConfig(configKey, newValue, newTimeStamp);
            }
        } else {
            ZOL_ENGINE_INFO(kSource) << QStringLiteral("oops failed to get http dynamic config");
            ok = false;
        }
        answer->set(Answer(ok, newValue, newTimeStamp));
    });
    // Handed back without waiting for the reply; the value arrives later through RefreshAnswer.
    return promise;
}

bool AvatarManager::queryHttpDynamicConfig(const QString& key, QString& value, quint64& timeStamp)
{
    bool found = false;
    QString storedValue;
    quint64 storedTime = 0;
    // The returned flag tells only whether the statement ran, which is also true for an unknown
    // key. Hence found is set by the row reader, which runs just when there is a row.
    runStatement(
        d_func(), QStringLiteral("SELECT configValue, timeStamp FROM HttpDynamicConfigInfo WHERE configKey=:configKey;"),
        [&key](ZolSqlQuery& q) { q.bindValue(kConfigKey, key); },
        [&](const ZolSqlQuery& q) {
            storedValue = q.value(0).toString();
            storedTime = q.value(1).toULongLong();
            found = true;
        });
    // The caller's variables are left untouched when nothing was found, so defaults set beforehand
    // survive.
    if (found) {
        value = storedValue;
        timeStamp = storedTime;
    }
    return found;
}

// The service statements take no lock: the connections' busy time-out orders
// them with the avatar writes.
void AvatarManager::upsertHttpDynamicConfig(const QString& key, const QString& value, quint64 timeStamp)
{
    runWrite(d_func(),
             QStringLiteral("INSERT OR REPLACE INTO HttpDynamicConfigInfo (configKey, configValue, timeStamp) VALUES "
                            "(:configKey, :configValue, :timeStamp);"),
             [&](ZolSqlQuery& q) {
                 q.bindValue(kConfigKey, key);
                 q.bindValue(kConfigValue, value);
                 // SQLite integers are signed 64-bit, so the unsigned value is bound as decimal
                 // text; queryHttpDynamicConfig turns it back with toULongLong.
                 q.bindValue(kTimeStamp, QString::number(timeStamp));
             });
}

void AvatarManager::clearHttpDynamicConfigInfo()
{
    // Removes the rows and keeps the table. The statement has no parameters, so the binder is
    // empty.
    runWrite(d_func(), QStringLiteral("DELETE FROM HttpDynamicConfigInfo;"), [](ZolSqlQuery&) {});
}

QPointer<QObject> AvatarManager::getHttpDynamicConfigValidator()
{
    // The QPointer turns null once this manager is destroyed, which lets a holder check that the
    // service still exists.
    return QPointer<QObject>(this);
}

bool AvatarManager::queryHandyDataBaseServiceByKey(const QString& key, QString& value)
{
    bool found = false;
    QString stored;
    runStatement(
        d_func(), QStringLiteral("SELECT value FROM HandyDataBaseService WHERE key=:key;"),
        [&key](ZolSqlQuery& q) { q.bindValue(kKey, key); },
        [&](const ZolSqlQuery& q) {
            stored = q.value(0).toString();
            found = true;
        });
    // A stored empty string still returns true, so the result, not the text, distinguishes it from
    // a missing key.
    if (found)
        value = stored;
    return found;
}

void AvatarManager::upsertHandyDataBaseServiceByKey(const QString& key, const QString& value)
{
    runWrite(d_func(), QStringLiteral("INSERT OR REPLACE INTO HandyDataBaseService (key, value) VALUES (:key, :value);"),
             [&](ZolSqlQuery& q) {
                 q.bindValue(kKey, key);
                 q.bindValue(kValue, value);
             });
}

void AvatarManager::clearHandyDataBaseServiceByKey()
{
    runWrite(d_func(), QStringLiteral("DELETE FROM HandyDataBaseService;"), [](ZolSqlQuery&) {});
}
