// The self-check report posted after each successful sign-in.
#include "loginobject.h"
#include "loginobject_p.h"

#include <memory>

#include <QCoreApplication>
#include <QMap>
#include <QPointer>
#include <QVariant>

#include "CoreEngine.h"
#include "EngineLog.h"
#include "ServerProxy/AccessClient.h"
#include "ZolBaseUtils.h"
#include "ZolDeviceInfo.h"
#include "ZolNetWorkDeviceInfo.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"
#include "ZolTime.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/loginobject_selfcheck";
const QString kSelfCheckPath = QStringLiteral("/v2/uploadAutoCheck");

// The labels are the values sent in the report, the Chinese ones meaning wired and unknown.
// fromUtf8 requires the literals to be compiled as UTF-8.
QString networkTypeText(int netType)
{
    switch (netType) {
    case ZolNetWorkDeviceInfo::NetTypeWireless:
        return QStringLiteral("WIFI");
    case ZolNetWorkDeviceInfo::NetTypeWired:
        return QString::fromUtf8("有线");
    default:
        return QString::fromUtf8("未知");
    }
}

} // namespace

// The report is best effort: with no facade, no base address or no task it is dropped, and its
// outcome is only logged, so the sign-in does not depend on it.
void LoginObject::postLoginInfo(quint64 uid)
{
    CoreEngine* const facade = engine();
    if (!facade)
        return;
    ZOL_ENGINE_INFO(kLogFile) << "loginUID:" << uid;

    const QString base = facade->cdnIndependentUrl();
    if (base.isEmpty()) {
        ZOL_ENGINE_WARNING(kLogFile) << "no independent content address, self-check report not sent";
        return;
    }

    QMap<QString, QVariant> form;
    form.insert(QStringLiteral("infoSource"), QStringLiteral("6"));
    form.insert(QStringLiteral("UID"), QString::number(uid));
    form.insert(QStringLiteral("reportTime"), QString::number(ZolTime::getSecsSinceEpoch()));
    form.insert(QStringLiteral("OperatingSystem"), ZolDeviceInfo::osDistributionInfo());
    form.insert(QStringLiteral("deviceType"), QStringLiteral("1"));
    form.insert(QStringLiteral("ServerName"), facade->serverName());
    form.insert(QStringLiteral("deviceModel"), ZolDeviceInfo::deviceModel());
    form.insert(QStringLiteral("CPU"), ZolBaseUtils::getProcessorName());
    form.insert(QStringLiteral("CloudDisk"), facade->cdnStaticName() + QLatin1Char(',') + facade->cdnDynamicName());

    const QString ipFromLB = facade->clientIpFromLB();
    const QString ipFromAccess = facade->clientIpFromAccess();
    ZOL_ENGINE_INFO(kLogFile) << "clientIpFromLB:" << ipFromLB << "clientIpFromAccess:" << ipFromAccess;
    QString clientIp = ipFromLB;
    // Two different addresses A and B are sent as "A/B", two equal ones just once.
    if (ipFromAccess != ipFromLB)
        clientIp += QLatin1Char('/') + ipFromAccess;
    form.insert(QStringLiteral("ClientIP"), clientIp);

    form.insert(QStringLiteral("Mac"), facade->machineUniqueFlag());
    // Without an access client both measurement fields are absent from the form, which differs
    // from the "N/A" of a test that has no result yet.
    if (const std::shared_ptr<ZL::AccessClient> client = ZL::AccessClient::getInstance()) {
        const ServerTester::Result result = client->getCurrentServerTestResult();
        // Negative values mean "not measured yet".
        form.insert(QStringLiteral("NetworkDelay"),
                    result.delay < 0 ? QStringLiteral("N/A") : QStringLiteral("%1ms").arg(result.delay));
        // The rate counts what arrived, so the loss is the rest up to 100: a rate of 97 is
        // reported as "3%".
        form.insert(QStringLiteral("FrameLoss"),
                    result.rate < 0 ? QStringLiteral("N/A") : QStringLiteral("%1%").arg(100 - result.rate));
    }
    form.insert(QStringLiteral("PelorinVersion"),
                QStringLiteral("%1%2").arg(QCoreApplication::applicationVersion(), QStringLiteral("(Win64)")));
    form.insert(QStringLiteral("networkType"), networkTypeText(ZolNetWorkDeviceInfo::getNetType()));

    const std::shared_ptr<ZolNetworkTask> task =
        ZolNetworkUtil::instance().postUrlEncoded(base + kSelfCheckPath, ZolNetworkUtil::RequestParams(form));
    if (!task)
        return;
    // The callback captures nothing and so never touches this object. A null result is logged as a
    // failure with error number 0.
    task->run(QPointer<QObject>(this), [](std::shared_ptr<ZolNetworkResult> result) {
        ZOL_ENGINE_INFO(kLogFile) << "uploadAutoCheck isSuccess:" << (result && result->isSuccess())
                                  << "errorNo:" << (result ? result->getErrorNo() : 0);
    });
}

} // namespace ZolEngine
