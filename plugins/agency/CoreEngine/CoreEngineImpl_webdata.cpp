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

// --- web data ---------------------------------------------------------------------

QString CoreEngineImpl::webData()
{
    QReadLocker locker(&m_dataLock);
    return m_userInfo.webData;
}

QString CoreEngineImpl::userConfigData()
{
    return webData();
}

QVariant CoreEngineImpl::getWebData(const QString& key, const QVariant& defaultValue)
{
    return ZolNetworkConfig::decodeWebData(webData(), key, defaultValue);
}

QVariant CoreEngineImpl::getWebDataFeatures(const QString& key, const QVariant& defaultValue)
{
    return ZolNetworkConfig::decodeWebDataFeatures(webData(), key, defaultValue);
}

void CoreEngineImpl::parseWebData(const QString& webData)
{
    // The derived settings and signals come with the web-data work.
    Q_UNUSED(webData)
}

bool CoreEngineImpl::isEduManager()
{
    QReadLocker locker(&m_dataLock);
    return m_isEduManager;
}

quint64 CoreEngineImpl::subjectId()
{
    QReadLocker locker(&m_dataLock);
    return m_subjectId;
}

quint64 CoreEngineImpl::sectionId()
{
    QReadLocker locker(&m_dataLock);
    return m_sectionId;
}

} // namespace ZolEngine
