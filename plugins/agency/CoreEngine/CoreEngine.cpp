#include "CoreEngine.h"
#include "ZolProcessExit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QStorageInfo>
#include <QStringList>
#include <QThread>
#include <QWriteLocker>

#include <atomic>
#include <functional>
#include <mutex>

#include "CoreEngineImpl.h"
#include "EngineGate.h"
#include "EngineLog.h"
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

template <class R, class Call>
std::function<R()> provider(Call call, R fallback = R())
{
    return [call, fallback]() { return detail::callLiveEngine<R>(call, fallback); };
}

void installNetworkProviders()
{
    if (!ZolNetworkConfig::isCoreEngineOverrideParamsAllowed())
        return;
    // Each provider looks the engine up when called: the current user's
    // values, or nothing once the engine is gone. The gate keeps a release()
    // on another thread from taking the engine apart under the call.
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    parameters.appSecretProvider = provider<QString>([](CoreEngine* engine) { return engine->getAppSecret(); });
    parameters.dynamicUrlProvider = provider<QString>([](CoreEngine* engine) { return engine->cdnDynamicUrl(); });
    parameters.loginStateProvider = provider<bool>([](CoreEngine* engine) {
        LoginObject* const login = engine->loginObject();
        return login && login->isLogined();
    });
    parameters.uidProvider = provider<quint64>([](CoreEngine* engine) { return engine->uid(); });
    parameters.telephoneProvider = provider<QString>([](CoreEngine* engine) { return engine->telephone(); });
    parameters.webDataProvider = provider<QString>([](CoreEngine* engine) { return engine->webData(); });
    ZolNetworkConfig::setParameters(&parameters);
}

// The gate's state; s_gateEngine only under s_gateLock.
QReadWriteLock s_gateLock{QReadWriteLock::Recursive};
CoreEngine* s_gateEngine = nullptr;
// Set for good by the first close: an engine never comes back.
std::atomic<bool> s_gateClosed{false};

} // namespace

namespace detail {

QReadWriteLock& engineGateLock()
{
    return s_gateLock;
}

CoreEngine* engineBehindGate()
{
    return s_gateEngine;
}

void openEngineGate(CoreEngine* engine)
{
    QWriteLocker locker(&s_gateLock);
    s_gateEngine = engine;
}

void closeEngineGate()
{
    s_gateClosed.store(true, std::memory_order_release);
    QWriteLocker locker(&s_gateLock);
    s_gateEngine = nullptr;
}

bool engineGateClosed()
{
    return s_gateClosed.load(std::memory_order_acquire);
}

} // namespace detail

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
        // The engine's thread needs the application's event loop machinery:
        // an engine made before it would never start nor stop.
        if (!QCoreApplication::instance()) {
            static std::once_flag warned;
            std::call_once(warned, [] {
                ZOL_ENGINE_WARNING(kLogFile) << "ZolEngine::CoreEngine::instance() needs a QCoreApplication (or "
                                                "QGuiApplication) object; none exists yet, so no engine is made";
            });
            return nullptr;
        }
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-CoreEngineImpl"));
        engine = new CoreEngineImpl(nullptr);
        m_pInstance.storeRelease(engine);
        engine->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
        // Released when the application object goes, if the client did not.
        ZolProcessExit::add(ZolProcessExit::Engine, [] { CoreEngine::release(); });
    }
    return engine;
}

void CoreEngine::release()
{
    CoreEngine* const engine = m_pInstance.loadAcquire();
    if (!engine || engine == destroyedMarker())
        return;
    // Nothing on another thread reaches the engine from here on.
    detail::closeEngineGate();
    // The engine thread ends the subscriptions, deletes the engine's children
    // and drops what is still queued to the engine, ahead of that queue, and
    // then leaves its event loop.
    static_cast<CoreEngineImpl*>(engine)->shutDownOwnThread();
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    // Marked before the engine goes, so that code run by its destructor
    // (the system-message thread) finds no half-deleted engine.
    m_pInstance.storeRelease(destroyedMarker());
    delete engine;
}

CoreEngine::CoreEngine(QObject* parent)
    : QObject(parent)
{
    // Every type a facade signal carries can be queued; the class-time
    // signals are queued under these names.
    qRegisterMetaType<CLOUD_DISK_TYPE>("CLOUD_DISK_TYPE");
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
