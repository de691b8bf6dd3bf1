// The server proxy's configuration bridge, its access client and the program clock.

#include "CoreEngineImpl.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadLocker>

#include "EngineGate.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxy/Configuration.h"
#include "ServerProxy/GetServerTime.h"
#include "ServerProxyQt/QtVariant.h"
#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolSettings.h"
#include "ZolTime.h"

namespace ZolEngine {

namespace {

using zol::serverproxy::ConfigValue;
using zol::serverproxy::qt::fromQVariant;
using zol::serverproxy::qt::toQVariant;

const QString& proxyPrefix()
{
    static const QString prefix = QStringLiteral("ZOLServerProxy/");
    return prefix;
}

QString toBareProxyKey(const QString& key)
{
    QString bare = key;
    bare.remove(proxyPrefix(), Qt::CaseInsensitive);
    return bare;
}

// The same settings key whether or not the proxy prefixed the key already.
QString toProxySettingsKey(const QString& key)
{
    return proxyPrefix() + toBareProxyKey(key);
}

ZolSettings* settingsStore()
{
    return ZolSettings::instance(QString());
}

// The read chain; `engine` answers the grey-release step, the default
// stands in for it once the engine is gone.
QVariant readProxyChain(const QString& key, const QVariant& defaultValue, CoreEngine* engine)
{
    const QVariant overridden = ZolLbServerInfo::getRawValue(key);
    if (overridden.isValid())
        return overridden;
    if (ZolSettings* const settings = settingsStore()) {
        const QVariant local = settings->getLocalThenNet(toProxySettingsKey(key), QVariant());
        if (local.isValid())
            return local;
    }
    if (!engine)
        return defaultValue;
    return engine->getWebData(toBareProxyKey(key) + QStringLiteral("_HuiDu"), defaultValue);
}

void writeProxyConfig(const std::string& key, const ConfigValue& value)
{
    if (ZolSettings* const settings = settingsStore())
        settings->setSetting(toProxySettingsKey(QString::fromStdString(key)), toQVariant(value), true);
}

void removeProxyConfig(const std::string& key)
{
    if (ZolSettings* const settings = settingsStore())
        settings->removeSettingKey(toProxySettingsKey(QString::fromStdString(key)));
}

bool isProxyConfigOverridden(const std::string& key)
{
    return ZolLbServerInfo::getRawValue(toBareProxyKey(QString::fromStdString(key))).isValid();
}

} // namespace

void CoreEngineImpl::initZOLServerProxy()
{
    Configuration& configuration = Configuration::instance();
    configuration.setReadConfigFunction([](const std::string& key, const ConfigValue& defaultValue) {
        const QString qKey = QString::fromStdString(key);
        const QVariant qDefault = toQVariant(defaultValue);
        // Without the engine (being released or gone) the default stands in
        // for its grey-release step.
        QVariant value;
        const bool reached = detail::callThroughGate<bool>(
            [&](CoreEngine* engine) {
                value = readProxyChain(qKey, qDefault, engine);
                return true;
            },
            false);
        if (!reached)
            value = readProxyChain(qKey, qDefault, nullptr);
        return fromQVariant(value);
    });
    configuration.setWriteConfigFunction(&writeProxyConfig);
    configuration.setRemoveConfigFunction(&removeProxyConfig);
    configuration.setIsOverriddenByIniFunction(&isProxyConfigOverridden);
    m_accessClient = std::make_shared<ZL::AccessClient>();
}

void CoreEngineImpl::startAccessClient()
{
    const QString version = QCoreApplication::applicationVersion();
    const QString machineId = ZolBaseUtils::getMachineUniqueFlag();
    const QJsonObject extra{{QStringLiteral("localHostName"), QHostInfo::localHostName()}};
    const QByteArray extraText = QJsonDocument(extra).toJson(QJsonDocument::Compact);
    m_accessClient->start(version.toStdString(), machineId.toStdString(), extraText.toStdString());
    // From now on the program clock follows the servers' time (both in ms).
    ZolTime::setTimeFunction([]() { return qint64(GetServerTime::getAccurateTime()); });
}

} // namespace ZolEngine
