#pragma once

#include <functional>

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
#include "zolcoreengine_export.h"

class QTimer;

// Shared state of the client's windows and debounced actions, run from a
// worker thread of its own with a 20 ms tick. One object per process.
class ZOLCOREENGINE_EXPORT StateStore : public QObject
{
    Q_OBJECT

public:
    static StateStore& instance();

    // Runs action once, delayMs after the last call for the same id: on
    // context's thread while context lives, on the application's thread when
    // no context is given, never when the given context is gone. Any thread.
    void bufferActionById(const QString& id, std::function<void()> action, int delayMs, QObject* context);

    QString getGreyUpdateDownloadUrl() const;
    void setGreyUpdateDownloadUrl(QString url);

    // The one shared pod; callers read and change its flags through it.
    QSharedPointer<InRoomLMSWindowStatePod> getInRoomLMSWindowState();

signals:
    void signalRealTimeUpdate(QSharedPointer<AppendixDataPod> pod, bool realtimeUpdate = true, bool msgPush = false);
    void signalClassCountDownTimeChanged(QSharedPointer<ClassCountDownTimePod> pod);

private:
    StateStore();
    ~StateStore() override;

    // Worker thread only.
    void storeAction(const QString& id, std::function<void()> action, int delayMs, const QPointer<QObject>& context,
                     bool hadContext);
    void tick();

    QMap<QString, QSharedPointer<BufferedActionPod>> m_bufferedActions; // worker thread only
    QSharedPointer<QTimer> m_tickTimer;
    QString m_greyUpdateDownloadUrl;
    mutable QReadWriteLock m_greyUrlLock; // guards m_greyUpdateDownloadUrl
    QSharedPointer<InRoomLMSWindowStatePod> m_inRoomLMSWindowState;
    QThread m_thread;
    QSharedPointer<QObject> m_worker;
};
