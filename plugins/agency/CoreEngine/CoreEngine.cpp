#include "CoreEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QStorageInfo>
#include <QStringList>
#include <QThread>
#include <QWriteLocker>

#include "CoreEngineImpl.h"
#include "EngineLog.h"
#include "ListenSubscriptions.h"
#include "ServerProxy/Messages.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkAccessManager.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"
#include "ZolUtils.h"
#include "loginobject.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/CoreEngine";

// The value of m_pInstance once release() has run; never dereferenced.
CoreEngine* destroyedMarker()
{
    return reinterpret_cast<CoreEngine*>(quintptr(1));
}

// Logged from instance() itself, with its signature.
#define ZOL_WARN_DESTROYED() ZOL_ENGINE_WARNING(kLogFile) << "ZolEngine::CoreEngine instance has destroyed"

// Bytes available on the volume of `folder`, or of its nearest existing
// parent; -1 when no folder of the path exists.
qint64 volumeBytesAvailable(const QString& folder)
{
    QString path = folder;
    while (!QDir(path).exists()) {
        const int cut = path.lastIndexOf(QLatin1Char('/'));
        if (cut < 0) {
            ZOL_ENGINE_INFO(kLogFile) << "invalid path" << path;
            return -1;
        }
        // The root of an absolute path is "/", not the empty text.
        path = cut == 0 ? QStringLiteral("/") : path.left(cut);
    }
    return QStorageInfo(path).bytesAvailable();
}

QString clientAddressText(const IPAddress& address)
{
    ZOL_ENGINE_INFO(kLogFile) << QString::fromStdString(address.toString());
    const QHostAddress host(quint32(address.toUInt()));
    ZOL_ENGINE_INFO(kLogFile) << host;
    return host.toString();
}

void installNetworkProviders()
{
    if (!ZolNetworkConfig::isCoreEngineOverrideParamsAllowed())
        return;
    // Each provider looks the engine up when called: the current user's
    // values, or nothing once the engine is gone.
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    parameters.appSecretProvider = []() {
        CoreEngine* const engine = CoreEngine::instance();
        return engine ? engine->getAppSecret() : QString();
    };
    parameters.dynamicUrlProvider = []() {
        CoreEngine* const engine = CoreEngine::instance();
        return engine ? engine->cdnDynamicUrl() : QString();
    };
    parameters.loginStateProvider = []() {
        CoreEngine* const engine = CoreEngine::instance();
        LoginObject* const login = engine ? engine->loginObject() : nullptr;
        return login ? login->isLogined() : false;
    };
    parameters.uidProvider = []() -> quint64 {
        CoreEngine* const engine = CoreEngine::instance();
        return engine ? engine->uid() : 0;
    };
    parameters.telephoneProvider = []() {
        CoreEngine* const engine = CoreEngine::instance();
        return engine ? engine->telephone() : QString();
    };
    parameters.webDataProvider = []() {
        CoreEngine* const engine = CoreEngine::instance();
        return engine ? engine->webData() : QString();
    };
    ZolNetworkConfig::setParameters(&parameters);
}

} // namespace

QAtomicPointer<CoreEngine> CoreEngine::m_pInstance = nullptr;
QThread* CoreEngine::m_pThread = nullptr;
QReadWriteLock CoreEngine::m_lock;

CoreEngine* CoreEngine::instance()
{
    CoreEngine* engine = m_pInstance.loadAcquire();
    if (engine == destroyedMarker()) {
        ZOL_WARN_DESTROYED();
        return nullptr;
    }
    if (engine)
        return engine;

    QWriteLocker locker(&m_lock);
    engine = m_pInstance.loadAcquire();
    if (engine == destroyedMarker()) {
        ZOL_WARN_DESTROYED();
        return nullptr;
    }
    if (!engine) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-CoreEngineImpl"));
        engine = new CoreEngineImpl(nullptr);
        m_pInstance.storeRelease(engine);
        engine->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
    }
    return engine;
}

void CoreEngine::release()
{
    CoreEngine* const engine = m_pInstance.loadAcquire();
    if (!engine || engine == destroyedMarker())
        return;
    // Every subscription of the engine and its children ends on the engine
    // thread, so that no message reaches a handler while the engine goes away.
    endListenSubscriptions(engine);
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    // Marked before the engine goes, so that code run by its destructor
    // (its children, the system-message thread) finds no half-deleted engine.
    m_pInstance.storeRelease(destroyedMarker());
    delete engine;
}

CoreEngine::CoreEngine(QObject* parent)
    : QObject(parent)
{
    // The class-time signals are queued under these names.
    qRegisterMetaType<std::vector<quint64>>("std::vector<quint64>");
    qRegisterMetaType<std::map<quint64, ZolEngine::StatisticsTimeInfo>>(
        "std::map<quint64, ZolEngine::StatisticsTimeInfo>");
    installNetworkProviders();
}

CoreEngine::~CoreEngine()
{
    ZOL_ENGINE_INFO(kLogFile) << "destruct";
}

bool CoreEngine::isAutoStartRecord() const
{
    return m_autoStartRecord;
}

void CoreEngine::setAutoStartRecord(bool autoStart)
{
    m_autoStartRecord = autoStart;
}

int CoreEngine::getAvDelay()
{
    return m_avDelay;
}

void CoreEngine::setAvDelay(int delay)
{
    if (delay == m_avDelay)
        return;
    m_avDelay = delay;
    emit avDelayChanged(delay);
}

void CoreEngine::resetWebCallInfo(ZolTrack::WebCallInfoType type)
{
    QMutexLocker locker(&m_appStartTrackInfoLock);
    m_appStartTrackInfo.type = type;
}

void CoreEngine::resetWebCallInfoLMS(const ZolTrack::AppStartTrackInfo& info)
{
    QMutexLocker locker(&m_appStartTrackInfoLock);
    m_appStartTrackInfo = info;
}

ZolTrack::AppStartTrackInfo CoreEngine::appStartTrackInfo() const
{
    QMutexLocker locker(&m_appStartTrackInfoLock);
    return m_appStartTrackInfo;
}

int CoreEngine::requestLoginReady()
{
    LoginComplete request;
    request.send();
    return 0;
}

void CoreEngine::requestClassTimeStatistics(quint64 first, quint64 second, quint64 third)
{
    ZOL_ENGINE_INFO(kLogFile) << "request time statistics";
    GetClassTimeStatistics request(first, second, third);
    request.send();
}

int CoreEngine::requestUploadCrashFile(QString filePath)
{
    QByteArray archive;
    if (!ZolBaseUtils::zipFile(filePath, archive))
        return 0;
    const QFileInfo info(filePath);
    ZolSettings* const settings = ZolSettings::instance(QString());
    const QLocale locale = settings ? settings->getUiLocaleLang() : QLocale();
    QString description = QStringLiteral("%1 %2").arg(
        locale.toString(info.lastModified(), QStringLiteral("yyyy-MM-dd hh:mm:ss")),
        QCoreApplication::applicationVersion());
    if (description.size() > 32)
        description.truncate(32);
    CollectClientStatisticLog request(0, "zipfile", info.suffix().toStdString(), description.toStdString(), 0, 1, 0,
                                      uint(archive.size()), archive.constData());
    request.send();
    return 0;
}

QString CoreEngine::clientIpFromLB()
{
    return clientAddressText(LBGateway::Response::s_address.load());
}

QString CoreEngine::clientIpFromAccess()
{
    return clientAddressText(AccessGateway::s_address.load());
}

QString CoreEngine::clientIpFromMedia()
{
    return clientAddressText(ZL::GetGatewayToMedia::s_address.load());
}

qint64 CoreEngine::getCacheVolumeAvailableBytes()
{
    // Read once per process.
    static const QString folder = ZolNetworkAccessManager::getCacheDirectory();
    static const qint64 maximumSize = ZolNetworkAccessManager::getMaximumCacheSize();
    const qint64 used = ZolUtils::dirFileSize(folder);
    const qint64 available = volumeBytesAvailable(folder);
    const qint64 left = qMin(maximumSize, available) - used;
    return left < 0 ? 0 : left;
}

QString CoreEngine::getProcessorName()
{
    return ZolBaseUtils::getProcessorName();
}

} // namespace ZolEngine
