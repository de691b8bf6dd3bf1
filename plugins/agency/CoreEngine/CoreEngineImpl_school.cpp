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

// --- school information ------------------------------------------------------------------

bool CoreEngineImpl::hasSchool()
{
    return false;
}

bool CoreEngineImpl::isSchoolStatusMax()
{
    return false;
}

bool CoreEngineImpl::isSchoolAuthPassed()
{
    return false;
}

bool CoreEngineImpl::isInSchool()
{
    QReadLocker locker(&m_dataLock);
    return m_inSchool;
}

bool CoreEngineImpl::isSchoolAuthActive()
{
    return false;
}

bool CoreEngineImpl::isSchoolType2()
{
    return false;
}

bool CoreEngineImpl::isSchoolType3Flagged()
{
    return false;
}

bool CoreEngineImpl::isSchoolType28()
{
    return false;
}

int CoreEngineImpl::schoolType()
{
    QReadLocker locker(&m_dataLock);
    return int(m_schoolAttribute & 0xFF);
}

bool CoreEngineImpl::hasSchoolAttributeFlag()
{
    return false;
}

QMap<quint64, QString> CoreEngineImpl::schoolValueMap()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolValueMap;
}

QMap<quint64, QPair<QString, quint32>> CoreEngineImpl::schoolPairMap()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolPairMap;
}

std::vector<SchoolListEntry> CoreEngineImpl::schoolList()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolList;
}

void CoreEngineImpl::setSchoolList(std::vector<SchoolListEntry> list)
{
    // The derived maps and the school requests come with the school work.
    QWriteLocker locker(&m_dataLock);
    m_schoolList = std::move(list);
}

QMap<quint64, quint64> CoreEngineImpl::schoolMap()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolMap;
}

void CoreEngineImpl::setSchoolMapValue(quint64 key, quint64 value)
{
    QWriteLocker locker(&m_dataLock);
    m_schoolMap.insert(key, value);
}

quint8 CoreEngineImpl::schoolStatus()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolStatus;
}

quint8 CoreEngineImpl::schoolAuthStatus()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolAuthStatus;
}

QString CoreEngineImpl::schoolInfoData()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolInfoData;
}

void CoreEngineImpl::requestSchoolInfo(quint64 schoolId)
{
    Q_UNUSED(schoolId)
}

void CoreEngineImpl::onSchoolStatusChanged(std::shared_ptr<SchoolStatusChanged> inform)
{
    ZOL_LOG_RESPONSE_FAULT(inform);
}

void CoreEngineImpl::onSchoolInfoChangedInform(std::shared_ptr<SchoolInfoChangedInform> inform)
{
    ZOL_LOG_RESPONSE_FAULT(inform);
}

void CoreEngineImpl::onGetSchoolInfo(std::shared_ptr<GetSchoolInfo::Response> response)
{
    ZOL_LOG_RESPONSE_FAULT(response);
}

} // namespace ZolEngine
