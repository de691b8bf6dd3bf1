#pragma once

#include <functional>

#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include "AppendixDataPod.h"
#include "BufferedActionPod.h"
#include "ClassCountDownTimePod.h"
#include "InRoomLMSWindowStatePod.h"
#include "OpaqueCommonPod.h"
#include "zolcoreengine_export.h"

class QTimer;

// The compact JSON text of an array, as UTF-8 text.
ZOLCOREENGINE_EXPORT QString jsonArrayToString(QJsonArray array);

// Shared state of the client's windows and debounced actions, run from a
// worker thread of its own with a 20 ms tick. One object per process.
//
// Every member may be called from any thread. The course map, the school
// texts and the grey-release address are guarded by locks that are never
// held while a signal is emitted.
class ZOLCOREENGINE_EXPORT StateStore : public QObject
{
    Q_OBJECT

public:
    static StateStore& instance();

    // Course id to school id. A copy: the store may change meanwhile.
    QMap<QString, QString> courseSchoolId() const;
    // Both emit courseSchoolIdChanged() on the caller's thread, after the
    // change, and only when something changed.
    void setCourseSchoolId(const QMap<QString, QString>& map);
    void upsertCourseSchoolId(QString courseId, QString schoolId);

    // Runs action once, delayMs after the last call for the same id: on
    // context's thread while context lives, on the application's thread when
    // no context is given, never when the given context is gone. Any thread.
    void bufferActionById(const QString& id, std::function<void()> action, int delayMs, QObject* context);

    QString getGreyUpdateDownloadUrl() const;
    void setGreyUpdateDownloadUrl(QString url);

    // A school's short JSON description; empty when it has none.
    void setSchoolInfoBrief(const QString& json, quint64 schoolId);
    QString getSchoolInfoBrief(quint64 schoolId) const;
    // "storage_info"."school_storage_state" of the school's description: a
    // number or a decimal text, else 0.
    int getSchoolStorageState(quint64 schoolId);
    bool isSchoolStorageLimited(quint64 schoolId);

    // The one shared pod; callers read and change its flags through it.
    QSharedPointer<InRoomLMSWindowStatePod> getInRoomLMSWindowState();

Q_SIGNALS:
    // Emitted by the store; the others are the client's.
    void courseSchoolIdChanged();
    void signalRealTimeUpdate(QSharedPointer<AppendixDataPod> pod, bool realtimeUpdate = true, bool msgPush = false);
    void signalSwitchCourseListAndCreateActivity();
    void signalWebSwitchNativeTab(QSharedPointer<OpaqueCommonPod> pod);
    void signalClusterInfoChanged(qulonglong clusterId);
    void signalClassCountDownTimeChanged(QSharedPointer<ClassCountDownTimePod> pod);
    void signalGetClassCountDownTimeInfo(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalForceClose(QString from);
    void signalLMSActivityDetailClicked(int bizType, qulonglong activityId);
    void signalLocalRecordVideoGenerated(qulonglong lessonId);
    void signalLmsBridgeDestroyed(const QString& id);
    void testSignal(qulonglong lessonId);

private:
    friend class StateStoreTestAccess;
    StateStore();
    ~StateStore() override;
    void stopThread();

    // Worker thread only.
    void storeAction(const QString& id, std::function<void()> action, int delayMs, const QPointer<QObject>& context,
                     bool hadContext);
    void tick();

    QMap<QString, QString> m_courseSchoolId; // guarded by m_stateLock
    QMap<QString, QSharedPointer<BufferedActionPod>> m_bufferedActions; // worker thread only
    QSharedPointer<QTimer> m_tickTimer;
    QString m_greyUpdateDownloadUrl;
    mutable QReadWriteLock m_greyUrlLock; // guards m_greyUpdateDownloadUrl
    QMap<quint64, QString> m_schoolInfoBrief; // guarded by m_stateLock
    mutable QReadWriteLock m_stateLock;
    QSharedPointer<InRoomLMSWindowStatePod> m_inRoomLMSWindowState;
    QThread m_thread;
    QSharedPointer<QObject> m_worker;
};
