#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include "zolcoreengine_export.h"

// The bus of signals between the classroom window and its plug-ins. The
// client's windows emit and receive every signal; the hub itself only relays
// two settings-page requests of AISignals.
//
// The hub lives on the application's main thread, whatever thread first calls
// instance(); release() and instance() after a release() belong to that
// thread. Signals carrying a QObject pointer or a QPixmap
// (signalDockUpdateCoursewareItem, signalMinTeachingCamera,
// signalSetExtendScreenThumb, signalAuxiliaryCameraPhotoRequested,
// signalAuxiliaryCameraPhotoFinished) are for the GUI thread only: emit them
// there and connect to them there.
class ZOLCOREENGINE_EXPORT ClassroomControlCenter : public QObject
{
    Q_OBJECT
public:
    // Made on first use; the same object until release().
    static ClassroomControlCenter* instance();
    // Deletes the hub at once (its receivers' connections end with it); the
    // next instance() makes a new one.
    static void release();

Q_SIGNALS:
    void signalOpenLayout();
    void signalOpenShareBoard();
    void signalExitClassroom();
    void signalbackDesktop();
    void signalQrcode();
    void signalFinishClass();
    void signalFinishClassEnable(bool enable);
    void signalRecordStatusChanged(QByteArray data);
    void signalRecordStatusChangedRecv(bool isRecord);
    void signalRecordStatusChangedToDock(bool isRecording, bool isLocal, bool isError);
    void signalChangeRecord(bool showOnDock = false);
    void signalDockButtonClick(QString type);
    void signalCloseExtended();
    void signalChatCountChanged(int chatCount, int questionCount, bool isVisable);
    void signalCanRecord(bool canRecord);
    void signalCanRecordCamera(bool record);
    void signalMinTeachingCamera(bool min, const QPixmap& pix);
    void signalHandupCountChanged(int count);
    void signalWidgetShowStatus(QString type, bool show);
    void signalOpenDockMaster(bool open);
    void signalCanJoinClassChange(bool canJoin);
    void signalFrontLockChange(bool lockFront);
    void signalResetClassroom();
    void signalHasResetClassroom();
    void signalRecordSetting();
    void signalRemoveToolItem(const QString& type);
    void signalDockItemStatusChange(const QString& type, bool checked);
    void signalToolDynamicItem(const QString& type, bool isAdd);
    void signalDockAddCoursewareItem(const QString& id, const QString& typeIconPath, const QString& text);
    void signalDockReplaceCoursewareItemId(const QString& oldId, const QString& newId);
    void signalDockRemoveCoursewareItem(const QString& id);
    void signalDockUpdateCoursewareItem(const QString& id, const QPixmap& pix);
    void signalAddToolDynamicItem(const QString& type, const QString& iconPath, const QString& text);
    void signalAddTitleDynamicItem(const QString& type, const QString& iconPath, const QString& text);
    void signalRemoveTitleDynamicItem(const QString& type);
    void signalDockToolButtonClick(const QString& type, const QPoint& pos);
    void signalMultiScreenSet();
    void signalExtendScreenOpen();
    void signalSetExtendScreenThumb(const QPixmap& pixmap);
    void signalSetExtendScreenStatus(bool isOpen);
    void restartCountTimeOfHideMidDock();
    void signalSwitchAudioClient(bool isLocal, uchar clientId);
    void signalToMicSetting();
    void signalToCameraSetting();
    void signalAuxiliaryCameraPhotoRequested(QObject* requester);
    void signalAuxiliaryCameraPhotoFinished(QObject* requester, const QPixmap& pixmap);
    void signalPibblePostMessage(const QString& type, const QString& data);
    void signalPibbleOpenWeb(const QString& url, const QString& title, const QImage& icon, const QString& iconUrl);
    void signalOpenPPTFromAgent(const QString& id, const QString& url, const QString& title, const QImage& icon,
                                const QString& iconUrl, const QJsonObject& content);
    void signalPibbleCopyPicture(const QString& dragId, const QPoint& globalPt);
    void signalPibbleOperatePibble(bool isOpen);
    void signalPibbleStartRecord();
    void signalPibbleWebLoadFinish();
    void signalTouckLock(bool isLock);
    void signalTouckLockStatusChange(bool isLocked);
    void signalShowUnloginCloudWidget();
    void signalDockHide();
    void signalClassroomFrontLock(bool lock);
    void signalEnterPrepare();
    void signalNoticeShowChange(bool isShow);
    void signalDockerTipLeftChange(bool isShow);
    void signalDockerTipMidChange(bool isShow);
    // Relayed from AISignals::signalShowVantoSettingsPage.
    void signalOpenAISetting(bool showGuide);
    // Relayed from AISignals::signalShowMicSettingsPage.
    void signalOpenVoiceSetting();
    void signalCanOmo(bool enable);
    void signalSimulatedPressureEnable(bool enable);
    void signalSimulatedPressureSpeed(double speed);
    void signalControlUnloginCloudWidgetVisible(bool visible);

private:
    explicit ClassroomControlCenter(QObject* parent = nullptr);
    ~ClassroomControlCenter() override;
};
