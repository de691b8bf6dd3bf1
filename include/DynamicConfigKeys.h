#pragma once

// Names of the remote-configuration switches and tuning values that the
// service sets per client. The service and the client's other modules match
// these texts exactly, case included, so several odd spellings are kept on
// purpose ("NewBoardMoleManger2", "SuportOnlineStuGroup", ...).
//
// Each key is a namespace-scope const QString whose identifier is its text:
// DynamicConfigKeys::ippt_offline_HuiDu holds "ippt_offline_HuiDu". Being
// const, each has internal linkage, so every unit that includes this header
// holds its own copy, built during static initialisation; no unit's static
// initialiser depends on another unit's copy. Code that needs a key uses the
// constant, never a copy of its text.

#include <QString>
#include <QStringList>

// The general keys, in their fixed order.
#define ZOL_DYNAMIC_CONFIG_GENERAL_KEYS(X) \
    X(ShowLexaro) \
    X(YearReport) \
    X(ResponderToolDelay) \
    X(EnableZDB4) \
    X(NewBoard) \
    X(NewBoardMoleManger2) \
    X(EnableSmallTabBlackboardCOS) \
    X(CurveAcceCpuUsageThreshold) \
    X(OpenCollaborativeDocument) \
    X(OpenNewEraser) \
    X(EnableGeometer) \
    X(EnableSharingWidgetMin) \
    X(EnableSettingNewData) \
    X(EnableSettingPPTBoardReserved) \
    X(sharewidgetNewColor) \
    X(multiClientForOldStudent) \
    X(SuportOnlineStuGroup) \
    X(isAutoUpdate) \
    X(ShowQuestionnaires) \
    X(UploadMultipleImages) \
    X(ExamMultipleImagesSync) \
    X(AccountUpgradeConfig) \
    X(MacLowVersionDisabledTime) \
    X(ShowLMS) \
    X(AdvancedHardwareCoding) \
    X(CosUploadUseClientDomain) \
    X(BanSentryErrorLog) \
    X(showClassEvaluation) \
    X(ShowTodo) \
    X(ClassroomFPSValue) \
    X(VideoFPSValue) \
    X(LowFPSInterval) \
    X(SendFPSLogInterval) \
    X(OpenVideoFPSLogUpload) \
    X(CloudeSpacePollFileStatusTime) \
    X(UnknowMsgSourceUid) \
    X(CefVSyncEnable) \
    X(NotRecordingListId) \
    X(AIbot) \
    X(Camera_Rem_Reslution_Pelorinx) \
    X(UseNewAppleMirror) \
    X(VirtualCameraUsered) \
    X(UseNewPrepareLessonPackage) \
    X(EnableFPSEventsCollect) \
    X(UseCosSDK3) \
    X(CosRetry) \
    X(UploadImage5Minutes) \
    X(baggage) \
    X(UseStreamWebShare) \
    X(reminderType) \
    X(disable_ippt_offline) \
    X(offline_version) \
    X(weixinNotice) \
    X(CR_GuidedUseLMS) \
    X(SmallBBMaxNum) \
    X(UploadLog) \
    X(cr_tb_disable_grid) \
    X(Collabspace) \
    X(EnableClassEffect) \
    X(openConfirmLogin) \
    X(TrackHttpProxy) \
    X(DebugSign) \
    X(SynRollingPPTFlag) \
    X(DisablePDFOnePageMode) \
    X(DevToolPort) \
    X(LowCpuScoreThreshold) \
    X(CacheFlowPercent) \
    X(CacheFlowPercent2) \
    X(RHPSupportPercent) \
    X(RHPSupportPercent1) \
    X(SslKeyLogFile) \
    X(CronetSslKeyLogFile) \
    X(EnableCronePerLog) \
    X(EnableDebugWasm) \
    X(EnableMatrixCalc) \
    X(LessonReportPopup)

// The grey-release keys, declared after the general ones, in their fixed order.
#define ZOL_DYNAMIC_CONFIG_GREY_RELEASE_KEYS(X) \
    X(showZDoc_HuiDu) \
    X(hideLexaroTestBank_HuiDu) \
    X(showClassFiles_HuiDu) \
    X(isPullDept) \
    X(storage_info) \
    X(ippt_offline_HuiDu)

namespace DynamicConfigKeys {

#define ZOL_DEFINE_DYNAMIC_CONFIG_KEY(name) const QString name = QString::fromLatin1(#name);
ZOL_DYNAMIC_CONFIG_GENERAL_KEYS(ZOL_DEFINE_DYNAMIC_CONFIG_KEY)
ZOL_DYNAMIC_CONFIG_GREY_RELEASE_KEYS(ZOL_DEFINE_DYNAMIC_CONFIG_KEY)
#undef ZOL_DEFINE_DYNAMIC_CONFIG_KEY

// Every key text in declaration order: the general keys, then the grey-release
// keys. Static (not merely inline) because it reads this unit's own copies.
static inline QStringList allKeys()
{
#define ZOL_LIST_DYNAMIC_CONFIG_KEY(name) name,
    return {ZOL_DYNAMIC_CONFIG_GENERAL_KEYS(ZOL_LIST_DYNAMIC_CONFIG_KEY)
                ZOL_DYNAMIC_CONFIG_GREY_RELEASE_KEYS(ZOL_LIST_DYNAMIC_CONFIG_KEY)};
#undef ZOL_LIST_DYNAMIC_CONFIG_KEY
}

} // namespace DynamicConfigKeys

#undef ZOL_DYNAMIC_CONFIG_GENERAL_KEYS
#undef ZOL_DYNAMIC_CONFIG_GREY_RELEASE_KEYS
