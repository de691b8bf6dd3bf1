#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "AvatarManager.h"
#include "EngineLog.h"
#include "ServerProxy/AccessClient.h"
#include "ServerProxyQt/ListenerSupport.h"
#include "ZolBaseUtils.h"
#include "ZolLbServerInfo.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"
#include "ZolTrack.h"
#include "loginobject.h"
#include "serverlistcontrol.h"
#include "sysmsgmanager.h"


namespace ZolEngine {

using detail::kLogFile;

// --- diagnostics and statistics -----------------------------------------------------------------

bool CoreEngineImpl::sendStatisticLog(const QString& module, const QString& action, const QString& data)
{
    Q_UNUSED(module)
    Q_UNUSED(action)
    Q_UNUSED(data)
    return false;
}

void CoreEngineImpl::addHttpsErrorReason(QString host, int errorCode)
{
    Q_UNUSED(host)
    Q_UNUSED(errorCode)
}

void CoreEngineImpl::loadHttpsErrorReasons()
{
}

void CoreEngineImpl::sendHttpsErrorReason()
{
}

void CoreEngineImpl::sendOsInfo()
{
}

void CoreEngineImpl::onGetClassTimeStatistics(std::shared_ptr<GetClassTimeStatistics::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

} // namespace ZolEngine
