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

// --- system messages -------------------------------------------------------------------------------

int CoreEngineImpl::getTodoRedDotCount()
{
    QReadLocker locker(&m_dataLock);
    return m_todoRedDotCount;
}

void CoreEngineImpl::onSysMsgInform(int channelType, std::vector<SysMsgInfoPtr> msgs, bool isInform)
{
    Q_UNUSED(channelType)
    Q_UNUSED(msgs)
    Q_UNUSED(isInform)
}

} // namespace ZolEngine
