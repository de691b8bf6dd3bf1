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

// --- content addresses and client services ------------------------------------------------

QString CoreEngineImpl::cdnStaticName()
{
    return m_loginObject ? m_loginObject->cdnStaticName() : QString();
}

QString CoreEngineImpl::cdnStaticUrl()
{
    return m_loginObject ? m_loginObject->cdnStaticUrl() : QString();
}

QString CoreEngineImpl::cdnDynamicName()
{
    return m_loginObject ? m_loginObject->cdnDynamicName() : QString();
}

QString CoreEngineImpl::cdnDynamicUrl()
{
    return m_loginObject ? m_loginObject->cdnDynamicUrl() : QString();
}

QString CoreEngineImpl::reserveCdnStaticName()
{
    return m_loginObject ? m_loginObject->reserveCdnStaticName() : QString();
}

QString CoreEngineImpl::reserveCdnStaticUrl()
{
    return m_loginObject ? m_loginObject->reserveCdnStaticUrl() : QString();
}

QString CoreEngineImpl::reserveCdnDynamicName()
{
    return m_loginObject ? m_loginObject->reserveCdnDynamicName() : QString();
}

QString CoreEngineImpl::reserveCdnDynamicUrl()
{
    return m_loginObject ? m_loginObject->reserveCdnDynamicUrl() : QString();
}

QString CoreEngineImpl::cdnIndependentUrl()
{
    return ZolLbServerInfo::getCdnIndependentUrl();
}

QString CoreEngineImpl::genCloudDiskUrl(CLOUD_DISK_TYPE type, quint64 ignored, quint64 lessonId)
{
    // The page addresses come with the content-address work.
    Q_UNUSED(type)
    Q_UNUSED(ignored)
    Q_UNUSED(lessonId)
    return QString();
}

void CoreEngineImpl::setStoredId(quint64 id)
{
    m_storedId = id;
}

quint64 CoreEngineImpl::storedId()
{
    return m_storedId;
}

bool CoreEngineImpl::isCooldownOver()
{
    return m_cooldownOver;
}

void CoreEngineImpl::setCooldownOver(bool over)
{
    m_cooldownOver = over;
}

void CoreEngineImpl::finishCooldownLater()
{
    // The timer runs on the engine thread, whoever asks.
    QMetaObject::invokeMethod(this, [this]() { QTimer::singleShot(10000, this, [this]() { m_cooldownOver = true; }); });
}

bool CoreEngineImpl::shouldShowWechatService()
{
    return false;
}

void CoreEngineImpl::markWechatServiceShown()
{
}

} // namespace ZolEngine
