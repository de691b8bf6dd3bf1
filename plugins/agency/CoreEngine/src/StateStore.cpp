/*
 * Keeps values that the client's windows share, and runs debounced actions by id. A buffered call
 * is posted to the worker thread, where storeAction() puts it in a map and tick() later takes it
 * out and hands it to the thread of its target. Only the worker thread touches that map, so it has
 * no lock, while the shared texts and maps are read and written under two read-write locks. The
 * constructor starts the thread and stopThread() ends it; actions still buffered then do not run.
 */
#include "StateStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <QMetaObject>
#include <QPointer>
#include <QReadLocker>
#include <QList>
#include <QTimer>
#include <QWriteLocker>

#include "EngineLog.h"
#include "ZolBaseUtils.h"
#include "ZolProcessExit.h"

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/src/StateStore";
// The tick also sets the precision of the delays: with ticks at 40 and 60 ms, an action due at 50
// ms runs at 60.
constexpr int kTickIntervalMs = 20;

} // namespace

QString jsonArrayToString(QJsonArray array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

StateStore& StateStore::instance()
{
    static StateStore store;
    ZOL_ENGINE_INFO(kLogFile) << "StateStore" << &store;
    return store;
}

StateStore::StateStore()
    : QObject(nullptr),
      m_tickTimer(new QTimer()),
      m_inRoomLMSWindowState(new InRoomLMSWindowStatePod()),
      m_worker(new QObject())
{
    // Every type the store's signals carry, so that they can be queued.
    qRegisterMetaType<QSharedPointer<AppendixDataPod>>("QSharedPointer<AppendixDataPod>");
    qRegisterMetaType<QSharedPointer<OpaqueCommonPod>>("QSharedPointer<OpaqueCommonPod>");
    qRegisterMetaType<QSharedPointer<ClassCountDownTimePod>>("QSharedPointer<ClassCountDownTimePod>");
    qRegisterMetaType<QSharedPointer<InRoomLMSWindowStatePod>>("QSharedPointer<InRoomLMSWindowStatePod>");
    qRegisterMetaType<BufferedActionPod>("BufferedActionPod");
    qRegisterMetaType<ClassCountDownTimePod>("ClassCountDownTimePod");
    qRegisterMetaType<InRoomLMSWindowStatePod>("InRoomLMSWindowStatePod");

    // Neither object has a parent, which moveToThread() requires. The store itself stays on the
    // thread that made it.
    m_worker->moveToThread(&m_thread);
    m_tickTimer->moveToThread(&m_thread);
    m_tickTimer->setInterval(kTickIntervalMs);

    QTimer* timer = m_tickTimer.data();
    // A QTimer may be started only on its own thread, so the start waits for the thread's started
    // signal.
    connect(&m_thread, &QThread::started, timer, [timer]() { timer->start(); });
    // The timer must be stopped on its own thread, before that thread ends.
    connect(&m_thread, &QThread::finished, timer, &QTimer::stop, Qt::DirectConnection);
    // With the worker as context, tick() runs on the worker thread although it is a member of the
    // store.
    connect(timer, &QTimer::timeout, m_worker.data(), [this]() { tick(); }, Qt::QueuedConnection);
    m_thread.start(QThread::InheritPriority);
    // The store is a static: its thread ends with the application object, not
    // at static destruction, when logging and Qt are already gone.
    ZolProcessExit::add(ZolProcessExit::Managers, [this]() { stopThread(); });
}

StateStore::~StateStore()
{
    stopThread();
}

void StateStore::stopThread()
{
    // Both the exit hook and the destructor come here; the second call finds the thread ended and
    // returns.
    if (!m_thread.isRunning())
        return;
    ZOL_ENGINE_INFO(kLogFile) << "begin reqeust thread quit";
    m_thread.requestInterruption();
    m_thread.quit();
    // Destroying a QThread that still runs is fatal, so this blocks until a tick under way has
    // finished.
    m_thread.wait();
    ZOL_ENGINE_INFO(kLogFile) << "thread quit success";
}

void StateStore::bufferActionById(const QString& id, std::function<void()> action, int delayMs, QObject* context)
{
    // The guard is taken here, on the caller's thread, so that a context
    // destroyed before the worker stores the call is never touched.
    const QPointer<QObject> guardedContext(context);
    // A null guard alone could mean that no context was given or that it has died; tick() treats
    // the two differently.
    const bool hadContext = context != nullptr;
    QMetaObject::invokeMethod(
        m_worker.data(),
        [this, id, action = std::move(action), delayMs, guardedContext, hadContext]() {
            storeAction(id, action, delayMs, guardedContext, hadContext);
        },
        Qt::AutoConnection);
}

void StateStore::storeAction(const QString& id, std::function<void()> action, int delayMs,
                             const QPointer<QObject>& context, bool hadContext)
{
    // The delay counts from here, not from the caller's call. With a delay of 100 ms, calls stored
    // at 0 and 80 restart the count at 80, and only the second action is kept.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSharedPointer<BufferedActionPod>& pod = m_bufferedActions[id];
    if (!pod)
        pod.reset(new BufferedActionPod());
    pod->action = std::move(action);
    pod->timestamp = now;
    pod->delay = static_cast<quint64>(static_cast<qint64>(delayMs));
    pod->context = context;
    pod->hadContext = hadContext;
}

void StateStore::tick()
{
    // Due entries leave the map before any action runs: an action run here
    // (its context lives on this thread) may buffer the same id again, and
    // that new request must neither be dropped nor overwrite the running one.
    QList<QSharedPointer<BufferedActionPod>> due;
    for (auto it = m_bufferedActions.begin(); it != m_bufferedActions.end();) {
        if (!it.value() || it.value()->isExpired()) {
            due.append(it.value());
            // erase() returns the following entry, so only the other branch advances.
            it = m_bufferedActions.erase(it);
        } else {
            ++it;
        }
    }

    for (const QSharedPointer<BufferedActionPod>& pod : qAsConst(due)) {
        if (!pod || !pod->action)
            continue;
        // Stays null when the given context has died, and the action is then dropped.
        QObject* target = nullptr;
        if (pod->context)
            target = pod->context.data();
        else if (!pod->hadContext)
            target = QCoreApplication::instance();
        if (target)
            QMetaObject::invokeMethod(target, [action = pod->action]() { action(); }, Qt::AutoConnection);
    }
}

QString StateStore::getGreyUpdateDownloadUrl() const
{
    QReadLocker lock(&m_greyUrlLock);
    return m_greyUpdateDownloadUrl;
}

void StateStore::setGreyUpdateDownloadUrl(QString url)
{
    QWriteLocker lock(&m_greyUrlLock);
    m_greyUpdateDownloadUrl = std::move(url);
}

QSharedPointer<InRoomLMSWindowStatePod> StateStore::getInRoomLMSWindowState()
{
    return m_inRoomLMSWindowState;
}

QMap<QString, QString> StateStore::courseSchoolId() const
{
    QReadLocker lock(&m_stateLock);
    return m_courseSchoolId;
}

void StateStore::setCourseSchoolId(const QMap<QString, QString>& map)
{
    {
        // The inner block frees the lock before the signal: a directly connected receiver that
        // calls courseSchoolId() would otherwise deadlock.
        QWriteLocker lock(&m_stateLock);
        if (m_courseSchoolId == map)
            return;
        m_courseSchoolId = map;
    }
    emit courseSchoolIdChanged();
}

void StateStore::upsertCourseSchoolId(QString courseId, QString schoolId)
{
    {
        QWriteLocker lock(&m_stateLock);
        const auto it = m_courseSchoolId.constFind(courseId);
        // The end test tells a missing course from one stored with an empty school id, so adding
        // the latter still counts as a change.
        if (it != m_courseSchoolId.constEnd() && it.value() == schoolId)
            return;
        m_courseSchoolId.insert(std::move(courseId), std::move(schoolId));
    }
    emit courseSchoolIdChanged();
}

void StateStore::setSchoolInfoBrief(const QString& json, quint64 schoolId)
{
    QWriteLocker lock(&m_stateLock);
    m_schoolInfoBrief.insert(schoolId, json);
}

QString StateStore::getSchoolInfoBrief(quint64 schoolId) const
{
    QReadLocker lock(&m_stateLock);
    return m_schoolInfoBrief.value(schoolId);
}

int StateStore::getSchoolStorageState(quint64 schoolId)
{
    const QJsonObject brief = ZolBaseUtils::stringToJsonObject(getSchoolInfoBrief(schoolId));
    const QJsonObject storage = brief.value(QStringLiteral("storage_info")).toObject();
    // Going through QVariant accepts both 2 and "2"; QJsonValue::toInt() would give 0 for the
    // text. A missing object or key also ends as 0.
    return storage.value(QStringLiteral("school_storage_state")).toVariant().toInt();
}

bool StateStore::isSchoolStorageLimited(quint64 schoolId)
{
    // A school without a description has state 0 and so counts as not limited.
    return getSchoolStorageState(schoolId) == 2;
}
