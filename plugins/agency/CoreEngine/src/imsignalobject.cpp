/*
 * Holds the one hub object that relays signals and keeps a few flags and values for other parts of
 * the client. instance() creates it under a lock and moves it to the application's thread, and the
 * constructor registers the carried types and connects the hub to the media manager's results.
 * Most setters only store a value, while some also emit a change signal. The user guidance texts
 * live in a map that is filled from ZolSettings on first use and written back whole on each save.
 */
#include "imsignalobject.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QThread>
#include <QVariantMap>
#include <QWidget>

#include "ZolExternalMediaManager.h"
#include "ZolSettings.h"
#include "ZolTrack.h"

namespace {

// Serialises the making and forgetting of the hub; instance() reads the
// pointer without it once the hub exists.
QMutex s_instanceLock;

// Loading and saving must use the same key, or the texts of earlier runs are no longer found.
const QString kUserGuidanceKey = QStringLiteral("UserGuidanceInfo");

void registerCarriedTypes()
{
    // Registered by name so that connections made by signature text can be
    // queued too.
    qRegisterMetaType<QSharedPointer<QVariant>>("QSharedPointer<QVariant>");
    qRegisterMetaType<QSharedPointer<ZolEngine::SnapshotLesson>>("QSharedPointer<ZolEngine::SnapshotLesson>");
    qRegisterMetaType<QSharedPointer<OpaqueCommonPod>>("QSharedPointer<OpaqueCommonPod>");
    qRegisterMetaType<QSharedPointer<OpenStudyActivityDetailFromToDoPod>>(
        "QSharedPointer<OpenStudyActivityDetailFromToDoPod>");
    qRegisterMetaType<ZolEngine::SessionPtr>("ZolEngine::SessionPtr");
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    qRegisterMetaType<RoomType>("RoomType");
    qRegisterMetaType<HelpWidgetType>("HelpWidgetType");
    qRegisterMetaType<ImSignalObject::SendChatFlag>("ImSignalObject::SendChatFlag");
    qRegisterMetaType<QWidget*>("QWidget*");
    ZolEngine::registerClusterIdMetaTypes();
}

// The reason goes with a failure only.
void trackProfileSetting(const QString& event, const QString& method, bool isSuccess, const QString& failReason)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("setting_method"), method);
    properties.insert(QStringLiteral("is_success"), isSuccess);
    if (!isSuccess)
        properties.insert(QStringLiteral("fail_reason"), failReason);
    ZolTrack::instance()->track(event, properties);
}

} // namespace

QAtomicPointer<ImSignalObject> ImSignalObject::m_instance = nullptr;

ImSignalObject* ImSignalObject::instance()
{
    ImSignalObject* hub = m_instance.loadAcquire();
    if (hub)
        return hub;

    QMutexLocker locker(&s_instanceLock);
    // Another thread may have created the hub while this one waited for the lock.
    hub = m_instance.loadAcquire();
    if (!hub) {
        // The constructor runs with s_instanceLock held, so nothing it calls on this thread may
        // call instance(): the mutex is not recursive and would block forever.
        hub = new ImSignalObject();
        // Windows reach the hub from the application's thread; a hub made
        // elsewhere would stay on a thread that may end or run no event loop.
        if (QCoreApplication* app = QCoreApplication::instance())
            hub->moveToThread(app->thread());
        // Published last, after construction and the thread move, so that a caller on the path
        // without the lock gets a finished hub.
        m_instance.storeRelease(hub);
    }
    return hub;
}

void ImSignalObject::release()
{
    QMutexLocker locker(&s_instanceLock);
    // Taking the pointer out in one step means that two callers cannot delete the same hub. From
    // here on instance() makes a new one; if there was no hub, the delete below acts on null and
    // does nothing.
    ImSignalObject* const hub = m_instance.fetchAndStoreAcquire(nullptr);
    locker.unlock();
    // Outside the lock: a receiver of destroyed() may call instance().
    delete hub;
}

ImSignalObject::ImSignalObject(QObject* parent)
    : QObject(parent)
{
    registerCarriedTypes();

    ZolExternalMediaManager* const media = ZolExternalMediaManager::instance();
    // With the hub as receiver, these connections end when it is deleted, so a hub made after
    // release() connects afresh and results are not delivered to the old one.
    connect(media, &ZolExternalMediaManager::mergeVideoFilesError, this, &ImSignalObject::onMergeVideoFilesError);
    connect(media, &ZolExternalMediaManager::mergeVideoFilesFinish, this, &ImSignalObject::onMergeVideoFilesFinish);
    connect(media, &ZolExternalMediaManager::splitVideoFileFinish, this, &ImSignalObject::splitVideoFileFinish);
    connect(media, &ZolExternalMediaManager::clampVideoFileFinish, this, &ImSignalObject::clampVideoFileFinish);
    connect(media, &ZolExternalMediaManager::clipGroupFrameFinished, this, &ImSignalObject::clipGroupVideoFileFinish);
    connect(media, &ZolExternalMediaManager::clipGroupFrameFileError, this, &ImSignalObject::clipGroupVideoFileError);
    connect(media, &ZolExternalMediaManager::clipGroupVideoProceValue, this,
            &ImSignalObject::clipGroupVideoFileProceValue);
    connect(media, &ZolExternalMediaManager::getFrameImageFinished, this, &ImSignalObject::getFrameImageFinished);
}

ImSignalObject::~ImSignalObject() = default;

int ImSignalObject::getLessonCount() const
{
    return m_lessonCount;
}

void ImSignalObject::setLessonCount(int count)
{
    m_lessonCount = count;
    // Emitted even when the count is unchanged, unlike in setScreenSharingState(), so receivers
    // must accept repeated values.
    Q_EMIT lessonCountChanged(count);
}

bool ImSignalObject::getCloseProtectFlag() const
{
    return m_closeProtectFlag;
}

void ImSignalObject::setCloseProtectFlag(bool flag)
{
    m_closeProtectFlag = flag;
}

QWidget* ImSignalObject::getHuionSdkWidget() const
{
    return m_huionSdkWidget.data();
}

void ImSignalObject::setHuionSdkWidget(QWidget* widget)
{
    m_huionSdkWidget = widget;
}

bool ImSignalObject::isScreenSharing() const
{
    return m_isScreenSharing;
}

void ImSignalObject::setScreenSharingState(bool isScreenSharing)
{
    // Receivers hear of real changes only, and one that writes the same state back does not start
    // an endless round.
    if (m_isScreenSharing == isScreenSharing)
        return;
    // Stored before the signal, so that a receiver asking isScreenSharing() already gets the new
    // state.
    m_isScreenSharing = isScreenSharing;
    Q_EMIT screenSharingStateChange(isScreenSharing);
}

bool ImSignalObject::isMultiSelecting() const
{
    return m_isMultiSelecting;
}

void ImSignalObject::setMultiSelectingState(bool isMultiSelecting)
{
    m_isMultiSelecting = isMultiSelecting;
}

void ImSignalObject::flagSendChatWith(ImSignalObject::SendChatFlag flag)
{
    // Flags add up until clearSendChatWidthFlag() resets them all together. For example, values 1
    // and then 4 give the mask 5: a test for 4 succeeds and a test for 2 fails.
    m_sendChatWithFlags |= quint32(flag);
}

bool ImSignalObject::testSendChatWith(ImSignalObject::SendChatFlag flag) const
{
    return (m_sendChatWithFlags & quint32(flag)) != 0;
}

void ImSignalObject::clearSendChatWidthFlag()
{
    m_sendChatWithFlags = 0;
}

void ImSignalObject::flagWeChatCallBackForLmsFlags(quint64 id)
{
    // An id is either present or not, with no count: after being flagged twice, a single clean
    // removes it.
    m_weChatCallBackForLmsFlags.insert(id);
}

void ImSignalObject::cleanWeChatCallBackForLmsFlags(quint64 id)
{
    m_weChatCallBackForLmsFlags.remove(id);
}

bool ImSignalObject::testWeChatCallBackForLmsFlags(quint64 id) const
{
    return m_weChatCallBackForLmsFlags.contains(id);
}

void ImSignalObject::setCreatedCourseInfo(quint64 id, const ZolEngine::ClusterID& cluster)
{
    m_createdCourseId = id;
    m_createdCourseCluster = cluster;
}

void ImSignalObject::getCreatedCourseInfo(quint64& id, ZolEngine::ClusterID& cluster) const
{
    // Reading leaves the pair in place, so later callers get the same values until the next
    // setCreatedCourseInfo().
    id = m_createdCourseId;
    cluster = m_createdCourseCluster;
}

void ImSignalObject::setMicrolectureInfoData(const QUrl& data)
{
    m_microlectureInfoData = data;
}

QUrl ImSignalObject::getMicrolectureInfoData() const
{
    return m_microlectureInfoData;
}

void ImSignalObject::ensureUserGuidanceLoaded()
{
    if (m_userGuidanceLoaded)
        return;
    // Set first: a stored list that does not parse is not read again.
    m_userGuidanceLoaded = true;

    const QString text = ZolSettings::instance(QString())->getSetting(kUserGuidanceKey, QVariant()).toString();
    // With no stored text the map stays empty, and the flag set above keeps later calls from
    // reading the setting again.
    if (text.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return;
    // A document whose top level is not an array gives an empty one here, so no record is added.
    const QJsonArray records = document.array();
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        // The id is read as decimal text; a missing id, one stored as a JSON number or one that is
        // not a valid number becomes 0. If an id occurs twice, the later record wins.
        const quint64 clusterId = record.value(QLatin1String("clusterId")).toString().toULongLong(nullptr, 10);
        m_userGuidanceClusterInfo[clusterId] = record.value(QLatin1String("welcomes")).toString();
    }
}

void ImSignalObject::saveUserGuidanceClusterInfo(quint64 clusterId, const QString& welcomes)
{
    // The stored list is replaced whole: read it first, so that a save before
    // any load keeps the records of earlier runs.
    ensureUserGuidanceLoaded();
    m_userGuidanceClusterInfo[clusterId] = welcomes;

    QJsonArray records;
    for (const auto& entry : m_userGuidanceClusterInfo) {
        QJsonObject record;
        // Written as text because a JSON number cannot hold every quint64 exactly,
        // 18446744073709551615 for one, and because the loader accepts only strings.
        record.insert(QLatin1String("clusterId"), QString::number(entry.first));
        record.insert(QLatin1String("welcomes"), entry.second);
        records.append(record);
    }
    const QString text = QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Indented));
    ZolSettings::instance(QString())->setSetting(kUserGuidanceKey, text, true);
}

bool ImSignalObject::loadUserGuidanceClusterInfo(quint64 clusterId, QString& welcomes)
{
    ensureUserGuidanceLoaded();
    // Looked up with find() because operator[] would add an empty record for an unknown cluster,
    // which the next save would then store.
    const auto found = m_userGuidanceClusterInfo.find(clusterId);
    // On false, welcomes keeps the caller's value. A stored empty text still counts as found and
    // returns true.
    if (found == m_userGuidanceClusterInfo.end())
        return false;
    welcomes = found->second;
    return true;
}

void ImSignalObject::trackSetAvatar(bool isSystemDefault, bool isSuccess, const QString& failReason)
{
    // The method value separates an avatar generated by the system as the default from one the
    // user uploaded.
    const QString method = isSystemDefault ? QStringLiteral("系统生成默认") : QStringLiteral("主动上传");
    trackProfileSetting(QStringLiteral("Setavatar"), method, isSuccess, failReason);
}

void ImSignalObject::trackSetNickName(bool isSuccess, const QString& failReason)
{
    // A nickname has a single method value, which says that the user set it on their own
    // initiative.
    trackProfileSetting(QStringLiteral("Setnickname"), QStringLiteral("主动"), isSuccess, failReason);
}

void ImSignalObject::onClassroomWindowActivated()
{
    // Nothing is remembered here: each call emits the signal, even if the window was already
    // active.
    Q_EMIT classroomWindowActivated();
}
