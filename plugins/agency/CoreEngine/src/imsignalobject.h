#pragma once

#include <QAtomicPointer>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>

#include <QPair>
#include <QVector>

#include <deque>
#include <map>
#include <vector>

#include "ChatSession.h"
#include "ClientWindowTypes.h"
#include "ClusterID.h"
#include "OpaqueCommonPod.h"
#include "OpenStudyActivityDetailFromToDoPod.h"
#include "SnapshotLesson.h"
#include "zolcoreengine_export.h"

class QWidget;
class ZolAVPlayer;
class ZOLAVPlayerError;

// Carried by the signals that hand a value over without the hub naming its type.
Q_DECLARE_METATYPE(QSharedPointer<QVariant>)

// The bus of signals between the client's windows and plug-ins, with the few
// values they share. One hub per process, living on the application's thread
// whichever thread makes it; every member but instance() is called there.
//
// Signals that carry a QWidget* or a QObject* are usable on the GUI thread
// only: emit and connect them there (openHomeworkSubWidget, openExamSubWidget,
// openNoticeSubWidget, openMicrolectureSubWidget, createMicrolecture,
// signalCreateClusterNotice, signalOpenCreateGroupWindow, signalShowUpgrade,
// signalServiceVersionUpgrade, signalOpenWindow, signalSelectAndSendChatMessage,
// signalShowClientMessageBox). signalRecentChatList lets a directly connected
// receiver fill the emitter's vector, so it works through direct connections only.
class ZOLCOREENGINE_EXPORT ImSignalObject : public QObject
{
    Q_OBJECT

public:
    // Bits of the pending send-chat-with flags.
    enum SendChatFlag : quint32 {
        SendChatFlagNone = 0x0,
        SendChatFlagScroll = 0x1,
        SendChatFlagOpenHomework = 0x2,
        SendChatFlagCreateTempClassroom = 0x4,
        SendChatFlagChat = 0x8,
    };
    Q_ENUM(SendChatFlag)

    // The one hub, made by the first call (from any thread, once) and moved to
    // the application's thread.
    static ImSignalObject* instance();
    // Deletes the hub at once, if there is one; the next instance() makes a
    // new one with start values. Hub thread only, and not from a receiver of
    // one of the hub's own signals (the emitter would go away under it).
    static void release();

    int getLessonCount() const;
    // Emits lessonCountChanged on every call, also for the stored value.
    void setLessonCount(int count);

    bool getCloseProtectFlag() const;
    void setCloseProtectFlag(bool flag);

    // Not owned; null once the widget is gone.
    QWidget* getHuionSdkWidget() const;
    void setHuionSdkWidget(QWidget* widget);

    bool isScreenSharing() const;
    // Emits screenSharingStateChange after storing, when the state changes.
    void setScreenSharingState(bool isScreenSharing);

    bool isMultiSelecting() const;
    void setMultiSelectingState(bool isMultiSelecting);

    // Adds the given bits; the test is true when any of the given bits is set.
    void flagSendChatWith(ImSignalObject::SendChatFlag flag);
    bool testSendChatWith(ImSignalObject::SendChatFlag flag) const;
    void clearSendChatWidthFlag();

    // A set of ids: flagging twice and cleaning once leaves the id absent.
    void flagWeChatCallBackForLmsFlags(quint64 id);
    void cleanWeChatCallBackForLmsFlags(quint64 id);
    bool testWeChatCallBackForLmsFlags(quint64 id) const;

    // Before the first set: the id 0 and a default cluster.
    void setCreatedCourseInfo(quint64 id, const ZolEngine::ClusterID& cluster);
    void getCreatedCourseInfo(quint64& id, ZolEngine::ClusterID& cluster) const;

    void setMicrolectureInfoData(const QUrl& data);
    QUrl getMicrolectureInfoData() const;

    // Welcome texts of the groups, kept in the settings across runs. The stored
    // list is read once per hub, before its first load or save.
    void saveUserGuidanceClusterInfo(quint64 clusterId, const QString& welcomes);
    // True and welcomes filled when the group has a text; welcomes untouched otherwise.
    bool loadUserGuidanceClusterInfo(quint64 clusterId, QString& welcomes);

    // Tracking events of the profile pages.
    void trackSetAvatar(bool isSystemDefault, bool isSuccess, const QString& failReason);
    void trackSetNickName(bool isSuccess, const QString& failReason);

    // Video tools of the micro-lecture recorder and editor. The forwards call
    // the media library's ZolExternalMediaManager with their arguments
    // unchanged; their results come back as the relayed signals.
    void setMicrolectureCache(int id, int collectionId, QString collectionName, QString videoFile, QString zdbFile,
                              int duration, std::vector<QString> segments);
    // Empties the segment list, the duration and the video path.
    void clearMicrolectureCache();
    // When set, the next finished merge (or one-segment request) becomes a draft.
    void setIsCloseClassroom(bool isCloseClassroom);
    // Merges the recorded segments into dst. A finished merge removes its
    // inputs (the latest request also the segment list as it then stands),
    // sparing what another pending merge reads; a listed directory only when
    // it lies inside segmentFolder() and is no symbolic link; dst never.
    // Merges are matched to their results in request order.
    void mergeVideoFiles(const std::vector<QString>& files, QString dst);
    // Loads a video for a draft.
    void setPlayerFile(QString file);
    // Extracts the draft's cover at a position (ms) of the video path; the
    // draft follows as saveDraft.
    void getImageByPosition(qint64 position);
    bool openVideo(const QString& file);
    void closeVideo();
    void getVideoImageSize(int& width, int& height);
    double getVideoDuration();
    void seekVideo(double seconds);
    void getFrameImage();
    void getFrameImage(double seconds);
    void splitVideoFile(const QString& file, double at, const QString& firstFile, const QString& secondFile);
    void clampVideoFile(const QString& file, double start, double end, const QString& dstFile);
    void clipGroupVideoFile(const QString& file, const QVector<QPair<double, double>>& ranges, const QString& dstFile);
    void breakClipGroupVideoFile();

    // The recorder's own segment folder: the settings value
    // "VideoTools/SegmentFolder", by default the folder "microlecture" in the
    // product data folder.
    static QString segmentFolder();

Q_SIGNALS:
    // Start-up actions and classroom entry
    void signalUrlParseJump(const QString& url, int method);
    void signalAutoEnterClassroom();
    void signalAutoSearchPublicClassroom();
    void signalAutoSearchOpenCourse();
    void signalAutoSearchContact();
    void signalAutoOpenMicroLecture();
    void signalAutoShowGoodsId();
    void signalAutoEnterCourse(quint64 courseId, const QString& telephone);
    void signalStartupLocalClassroom(quint64 classId, quint64 courseId, quint64 schoolId, const QString& courseName,
                                     RoomType type, QSharedPointer<OpaqueCommonPod> weikePod = nullptr);
    void signalStartupClassroom(quint64 schoolId, quint64 classId, quint64 courseId, RoomType type, bool forceEnter,
                                const QString& courseName = QString(), QSharedPointer<OpaqueCommonPod> pod = nullptr,
                                bool showDeviceCheckPage = true);
    void signalGuestStartupClassroom(quint64 schoolId, quint64 classId, quint64 courseId, const QString& Alias);
    void signalLeaveClassroomLocal(quint64 lessonId);
    void signalNotProcessEnterClassWidget();
    void sigCreateClassFinish(qint64 classId);
    void openClassroomSetting();

    // Windows, login state and screen capture
    void imWindowActivated();
    void classroomWindowActivated();
    void signalShowMainWindow();
    void signalHideLoginDialog();
    void signalLogOut();
    void signalLogOutClassroom();
    void hasLogined();
    void hideLoginDlg();
    void guestLoginSucceed();
    void hideImOnScreenshot(bool isHide);
    void hideDetachWindowOnScreenshot(const ZolEngine::ClusterID& id, bool isHide);
    void activeSubmodule(int submoduleIndex);
    void signalSetMainBarWidth(int mainBarWidth);
    void signalShowImMainWindowToolTip(const QString& messageString);
    void screenSharingStateChange(bool isScreenSharing);
    void signalCloseDetachWindow(const ZolEngine::ClusterID& id);
    void signalRoleStageChanged();

    // Chat, contacts and groups
    void unreadMessageChanged(int);
    void chatWith(const ZolEngine::ClusterID& id, bool bScroll = false, bool bOpenHomework = false,
                  bool bCreateTempClassroom = false, bool bChat = false);
    void chatWithAndActive(const ZolEngine::ClusterID& id, int activeItem, bool forceReloadIfLmsTab = false);
    void selectedWith(const ZolEngine::ClusterID& id);
    void selectedNews();
    void selectedZoom(const std::vector<QString>& vecZoomDescs, int count, bool isGroupZoom, bool isClickSelect = true);
    void selectedAClassMember(const ZolEngine::ClusterID& id, quint64 uid);
    void selectedSchoolTeacher(quint64 sid, quint64 uid);
    void openClusterJoinWidget(const ZolEngine::ClusterID& id, int index = 0, bool autoAction = false,
                               bool isAccess = false);
    void gotoClusterManagement();
    void openClusterManagement();
    void contactMainWidgetWaitStart(QString text);
    void contactMainWidgetWaitStop();
    void chatModuleDoubleClicked();
    void signalContactsEmptyChanged(bool isEmpty);
    void showSingleChat(const ZolEngine::ClusterID& id);
    void closeSingleChat(const ZolEngine::ClusterID& id);
    void signalGetRecentChatList();
    void signalRecentChatList(std::vector<ZolEngine::SessionPtr>& sessions);
    void sigImSyncSessionFinished();
    void signalFloatChat(const ZolEngine::ClusterID& id);
    void signalCloseFloatChat(const ZolEngine::ClusterID& id);
    void signalCloseMessageToTop(const ZolEngine::ClusterID& clusterId, quint64 messageId);
    void signalSearchAddButtonChange(bool isNormal);
    void signalDrawerClusterInfoWidget(bool isForceClose, ZolEngine::ClusterID id = ZolEngine::ClusterID(),
                                       bool autoOpenClassManagement = false);
    void signalDrawerDetachClusterInfoWidget(const ZolEngine::ClusterID& id, bool autoOpenClassManagement = false);
    void signalPopupClusterHomepage(const ZolEngine::ClusterID& clusterId, const QString& url);
    void signalClusterHomepageTitleChanged(const ZolEngine::ClusterID& clusterId, const QString& title);
    void signalOpenClassManagement(const ZolEngine::ClusterID& clusterId);
    void signalSetTeachPlanVisible(const ZolEngine::ClusterID& id, int viewPermision);
    void signalOpenCreateGroupWindow(const QJsonObject& obj, QSharedPointer<QVariant> id, QWidget* parent);
    void signalDoneCreateGroup(const QJsonObject& res, QSharedPointer<QVariant> id);
    void signalViewPersonInfo(quint64 personId, quint64 courseId, QPoint globalPos);
    void signalSwitchCreateTogetherTab(const ZolEngine::ClusterID& id);
    void signalSharedCardClicked(const QString& url, quint64 sid, quint64 courseId);
    void signalSharedLinkClicked(const QString& url, quint64 sid, quint64 courseId);

    // Group notices
    void signalViewClusterNoticeDetails(int fromPage, quint64 contentId);
    void signalCloseAllClusterNoticeWidget();
    void signalStudentConfirmdNotice(quint64 contentId);
    void signalCreateClusterNotice(bool isEdit = false, quint64 contentId = 0,
                                   ZolEngine::ClusterID clusterId = ZolEngine::ClusterID(), QWidget* parent = nullptr);
    void openNoticeSubWidget(QWidget* fromWidget, quint64 contentId);

    // Menus, courses and search
    void menuAddContacts(const QString& text = QString(), const QString& trackSourceText = QString());
    void menuFindCourse();
    void menuCreateCourse();
    void menuCreateOpenClass();
    void menuSearchOpenCourse(const QString& text = QString());
    void menuSearchOpenCourseForUrlInvoke(const QString& text = QString());
    void menuSearchOpenClass(const QString& text = QString(), bool isAutoOrder = false);
    void menuSearchUserBySecretKey(const QString& text = QString());
    void menuShowUserInfo();
    void menuSearchLmsCourse(const QString& url, quint64 conrseId, QSharedPointer<QVariant> var = nullptr);
    void menuOpenLocalFile(const QString& file);
    void menuOpenLexaroFile(const quint64& fileId);
    void prepareCourseModule();
    void signalLessonEditFinish(QString lessonId);
    void switchCourseTabAndCreateStudyActivity(const ZolEngine::ClusterID& id, QString requestData);

    // Learning management: to-dos, homework, scores and exams
    void signalUpdateTodoItem(quint64 todoId);
    void signalLMSShowTip(quint64 schoolId, quint64 courseId);
    void backlogModuleDoubleClicked();
    void openHomework(quint64 courseId, quint64 hwId, quint64 activityId = 0, QString extraQuery = QString());
    void openScore(quint64 courseId, quint64 hwId, quint64 activityId = 0, QString extraQuery = QString());
    void openExam(quint64 courseId, quint64 examId, quint64 activityId = 0);
    void refreshHomework();
    void openHomeworkSubWidget(QWidget* fromWidget, QString url, QSize size, quint64 msgID = 0, bool isTodo = false,
                               bool isNeedShowTitleBar = true);
    void openExamSubWidget(QWidget* fromWidget, QString url, QSize size, quint64 msgID = 0, bool isTodo = false,
                           bool isNeedShowTitleBar = true);
    void openStudyActivityWidget(QSharedPointer<OpenStudyActivityDetailFromToDoPod> pod);
    void refreshExam();
    void showTestBank();
    void signalWeChatCallBackForLms(const QString& url, quint64 sid, quint64 courseId,
                                    QSharedPointer<QVariant> var = nullptr);
    void signalCallWeChatCallBackForLms(quint64 courseId);

    // Lesson actions
    void signalEnterClassroom(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType);
    void signalEnterPrepareClassroom(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType);
    void signalViewClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType);
    void signalStudyReportClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType,
                                  QSharedPointer<OpaqueCommonPod> pod = nullptr);
    void signalAITeachingAnalysisClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson);
    void signalEvaluateClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType);
    void signalKeJianBanShuClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType);
    void signalPlaybackClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType,
                               QSharedPointer<OpaqueCommonPod> pod = nullptr);
    void signalInviteClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson);
    void signalNoteClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson);
    void signalWhiteboardClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson);
    void signalEvaluationClicked(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson);

    // Micro-lectures and video tools
    void menuRecordMicrolecture();
    void setMicrolectureInfo(int id, int duration, int collectionId, QString collectionName, QString videoFile,
                             QString zdbFile);
    void closeMicrolectureClassroom(bool isDeleteTmpFile);
    void signalMicrolectureUploadFinished(const QString& transactionId, const QString& fileId, const QString& pathInCos,
                                          const QString& fileName, quint64 duration, quint64 fileSizeInByte,
                                          const QString& lmsFileId, bool isCloseClassroom);
    void refreshMicrolecture();
    void completeDraftRecord(quint64 id);
    void openMicrolectureSubWidget(int widgetType, QString url, QSize size, quint64 msgID = 0,
                                   QWidget* parent = nullptr);
    void createMicrolecture(int id, int duration, int collectionId, QString collectionName, QString videoPath,
                            QString zdbFilePath, QImage coverImg, QWidget* parent = nullptr);
    void saveDraft(int id, int duration, int collectionId, QString collectionName, QString draftName, QString videoPath,
                   QString zdbFilePath, QImage coverImg);
    void setCollectionInfo(int id, QString collectionName);
    void showMicrolecture(const QString& url = QString(), int tabType = 0);
    void showMicrolectureUi();
    void lessonCountChanged(int count);
    void signalMergeVideoError(int errorNo);
    void signalMergeVideoFileFinish(const QString& dstVideoFile);
    void splitVideoFileFinish(const QString& fileName);
    void clampVideoFileFinish(const QString& fileName);
    void clipGroupVideoFileFinish(const QString& fileName);
    void clipGroupVideoFileError(const QString& fileName, bool isBreaded);
    void clipGroupVideoFileProceValue(int value);
    void getFrameImageFinished(QImage image, double srcFrame, double frame);

    // Pen-tablet selection keys
    void signalNextWritePadSelect();
    void signalBackWritePadSelect();
    void signalSureWritePadSelect();
    void signalKeySelectWritePadSelect();
    void signalKeyDeleteWritePadSelect();
    void signalKeyPenWritePadSelect();
    void signalKeyUndoWritePadSelect();
    void signalKeyEraserWritePadSelect();
    void signalKeyCloudDiskWritePadSelect();
    void signalKeyToolWritePadSelect();
    void signalKeyRosterWritePadSelect();
    void singalCancelWritePadSelect();

    // Document view and cloud disk
    void signalNotSupportFitPage(QString name);
    void signalFitPageSuccess(QString name);
    void signalFitWidthSuccess(QString name);
    void signalRefreshCloudDisk();
    void switchToDiskCloud(const QString& url);

    // Web bridge and messages between windows
    void signalWebCallback(QString cbkey, QString responseData);
    void signalSwitchMainTab(const QJsonObject& data);
    void signalOpenWindow(const QJsonObject& data, QObject* parent = nullptr);
    void signalSendMessage(const QString& type, const QString& msgId, const QJsonObject& data);
    void signalGetRedDotNum(const QString& type, const QString& msgId, const QJsonObject& data);
    void signalSendMessageToMainWidget(QString cbKey, QString cbKeyData, QString expand, QString courseOpData,
                                       QString response, QString coursId);
    void signalSelectAndSendChatMessage(const QString& type, const QString& msgId, const QJsonObject& data,
                                        QObject* parentObj = nullptr);
    void signalSendChatMessage(const QString& type, const QString& msgId, const QJsonObject& data);
    void signalSwitchPage(const QString& pageName, const QJsonObject& argsObj);
    void signalShowClientMessageBox(const QString& type, const QString& msgId, const QJsonObject& data,
                                    QObject* parentObj = nullptr);
    void signalOpenWindowInClassroom(const QString& type, const QString& msgId, const QJsonObject& data);
    void signalSendMessageInClassroom(const QString& type, const QString& msgId, const QJsonObject& data);
    void signalPostMessageToMainWindow(const QString& type, const QString& msgId, const QJsonObject& data);
    void signalPostMessageCbKeyData(QString cbKey, QString cbKeyData, QString expand, QString courseOpData,
                                    QString response, QString coursId);
    void signalCloseNativeWindow(const QString& pageName, const QJsonObject& args);

    // Account, profile, first-use guidance and pop-ups
    void signalUserInfoWidgetActivated();
    void signalShowUserQRCodeWidget(int index = 0);
    void signalCloseOtherQrCodeWidget();
    void telephoneChanged();
    void checkModifyPermissions(int errorNo, int networkError, bool isModify);
    void checkModifyPermissionsByEmail(int errorNo, int networkError, bool isModify);
    void signalWeakPasswdClosed();
    void signalUserAvatarClosed(bool isSkipped);
    void signalIdentityInfoClosed(bool isSkipped);
    void signalGradeSubjectClosed(bool isSkipped);
    void signalShowSetAvatarWidget();
    void signalSetPopupActivityActived();
    void signalGuidePageNext();
    void signalPopupWeChatScanFollow();
    void signalCloseUserGuidanceStudentWidget();
    void signalUserboardingComplete(const QString& type, const bool& isFirstLogin);

    // Upgrades, school service and payments
    void signalShowCheckUpdate();
    void signalBreakWaitUpgrade();
    void signalShowUpgrade(QWidget* parent, bool hasPopUp = true, const QString& uuid = QString(),
                           const QString& msgId = QString());
    void signalRechargeReminder(quint64 courseId, int scene);
    void signalServiceVersionUpgrade(quint64 schoolId, quint64 courseId, int triggerFrom, bool rechargeable,
                                     QWidget* parentWidget = nullptr);
    void signalSchoolInfoAbnormalPopup(quint64 schoolId, quint64 courseId, int triggerFrom,
                                       bool isPlayAnimation = true);
    void signalServiceExpansion();
    void signalSchoolManager();
    void notAuthSchoolNoticeSignal();
    void signalFraudComplaintsRequest(int type, int id);

    // Assistant
    void signalShowAssistantHelpWidget(HelpWidgetType widgetType, bool isByLink, QString webParam,
                                       QString title = QString());
    void signalSendAssistantText(const QString& text, const QString& id);
    void signalAssistantRebotEvaluate(const ZolEngine::ClusterID& clusterId, quint64 contentId, quint64 msgId,
                                      int isUseful);

public Q_SLOTS:
    void onClassroomWindowActivated();
    void onMergeVideoFilesError(int errorNo);
    void onMergeVideoFilesFinish(const QString& dstVideoFile);
    void onLoaded();
    void onGetFirstFrameImage(const QImage& img);
    void onFrameExtractError();

private:
    explicit ImSignalObject(QObject* parent = nullptr);
    ~ImSignalObject() override;

    // Reads the stored welcome texts the first time it is called in a hub's life.
    void ensureUserGuidanceLoaded();

    static QAtomicPointer<ImSignalObject> m_instance;

    int m_lessonCount = 0;
    quint32 m_sendChatWithFlags = 0;
    QUrl m_microlectureInfoData;
    QPointer<QWidget> m_huionSdkWidget;
    bool m_isScreenSharing = false;
    bool m_isMultiSelecting = false;
    bool m_closeProtectFlag = false;
    QSet<quint64> m_weChatCallBackForLmsFlags;
    quint64 m_createdCourseId = 0;
    ZolEngine::ClusterID m_createdCourseCluster;

    std::map<quint64, QString> m_userGuidanceClusterInfo;
    bool m_userGuidanceLoaded = false;

    // Video tools and the draft.
    struct MicrolectureRecord
    {
        int id = 0;
        int collectionId = 0;
        QString collectionName;
        int duration = 0; // as given; only logged
        QString videoPath;
        QString zdbFilePath;
    };
    struct PendingMerge
    {
        QString destination;
        std::vector<QString> files;
        quint64 request = 0;
    };
    void onFirstPlayerError(const ZOLAVPlayerError& error);
    void emitDraft(const QImage& cover, bool logName);
    QString draftName() const;
    // Removes the inputs of a finished merge, sparing what other pending merges read.
    void removeSegments(const PendingMerge& finished);

    MicrolectureRecord m_microlecture;
    std::vector<QString> m_segments;
    std::deque<PendingMerge> m_pendingMerges; // oldest first
    quint64 m_latestMergeRequest = 0;
    bool m_isCloseClassroom = false;
    QPointer<ZolAVPlayer> m_firstPlayer;
    QPointer<ZolAVPlayer> m_secondPlayer;
};
