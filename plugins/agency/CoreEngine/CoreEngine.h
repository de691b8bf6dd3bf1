#pragma once

#include <map>
#include <vector>

#include <QAtomicPointer>
#include <QDateTime>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "CoreEngineRecords.h"
#include "CoreEngineTypes.h"
#include "ZolTrack.h"
#include "zolcoreengine_export.h"

class QThread;
// Used only as a pointer in a signal, so a declaration is enough and this header needs no widget
// headers.
class QWidget;

namespace ZolEngine {

class LoginObject;

// The face of the core engine: one process-wide object, reached through
// instance(), living on its own thread "QThread-CoreEngineImpl". The virtual
// operations keep a fixed order (they are the vtable of the exported class);
// CoreEngineImpl implements them.
class ZOLCOREENGINE_EXPORT CoreEngine : public QObject
{
    Q_OBJECT

public:
    // Creates the engine on the first call; null once release() has run, and
    // null (with one warning) while no application object exists.
    static CoreEngine* instance();
    // Stops the engine thread and deletes the engine, once.
    static void release();

    // Registers the types that queued signals carry and, if the network configuration allows it,
    // installs the network providers. These look the engine up when called rather than keep this
    // pointer, because the subclass that implements the operations is not built yet. instance()
    // passes no parent, since QObject does not move an object with a parent to another thread.
    explicit CoreEngine(QObject* parent = nullptr);
    // Runs on the thread that called release(), after the engine thread has ended; instance()
    // already returns null by then, so destructor code must not rely on it.
    virtual ~CoreEngine();

    bool isAutoStartRecord() const;
    void setAutoStartRecord(bool autoStart);
    // Returns 500 until another value has been set.
    int getAvDelay();
    // Emits avDelayChanged only when the value changes.
    void setAvDelay(int delay);
    // Changes only the type of the start record; its texts stay.
    void resetWebCallInfo(ZolTrack::WebCallInfoType type);
    // Replaces the whole record, type and texts together, under the mutex, so the engine thread
    // never copies a half-written one.
    void resetWebCallInfoLMS(const ZolTrack::AppStartTrackInfo& info);

    // The result is the constant 0 and tells nothing about the sending; the same holds for
    // requestUploadCrashFile.
    int requestLoginReady();
    // The three ids go to the server unchanged, in this order.
    void requestClassTimeStatistics(quint64, quint64, quint64);
    // Zips the file in memory and sends it with its suffix and a description; if zipping fails,
    // nothing is sent. The description is the modification time and the application version, cut
    // to 32 characters: the time takes 19 and the space 1, so 12 remain for the version.
    int requestUploadCrashFile(QString filePath);

    // Converts the static address kept by the load-balancer response type at the time of the call.
    // It goes through a 32-bit number, so the text is IPv4, and a zero address reads 0.0.0.0.
    QString clientIpFromLB();
    QString clientIpFromAccess();
    QString clientIpFromMedia();
    // The smaller of the maximum cache size and the free space on the volume, less what the cache
    // already holds, and never below 0. With a maximum of 1000, 600 free and 200 used the result
    // is 400. A cache folder that does not exist yet is measured at its nearest existing parent;
    // if there is none, the result is 0.
    qint64 getCacheVolumeAvailableBytes();
    QString getProcessorName();

    // May be null; the login-state provider checks for that and then reports not logged in.
    virtual LoginObject* loginObject() = 0;
    virtual QString macAddress() = 0;
    virtual QString machineUniqueFlag() = 0;
    virtual QStringList livecastServerIps() = 0;
    virtual QStringList clientStringList() = 0;
    virtual void setClientStringList(QStringList list) = 0;
    virtual QString serverName() = 0;
    virtual QString cdnStaticName() = 0;
    virtual QString cdnStaticUrl() = 0;
    virtual QString cdnDynamicName() = 0;
    // Also read by the network layer through a provider, which may call from a thread other than
    // the engine's.
    virtual QString cdnDynamicUrl() = 0;
    virtual QString reserveCdnStaticName() = 0;
    virtual QString reserveCdnStaticUrl() = 0;
    virtual QString reserveCdnDynamicName() = 0;
    virtual QString reserveCdnDynamicUrl() = 0;
    virtual QString cdnIndependentUrl() = 0;
    // The second argument is not used.
    virtual QString genCloudDiskUrl(CLOUD_DISK_TYPE type, quint64 ignored, quint64 lessonId) = 0;
    virtual bool isBasicBreakdown() = 0;
    virtual bool isUserInfoReady() = 0;
    virtual quint64 uid() = 0;
    virtual quint64 cloudDiskID() = 0;
    virtual QString userName() = 0;
    virtual QString userAccount() = 0;
    virtual QString displayAccount() = 0;
    virtual QString profileText1() = 0;
    virtual QString profileText2() = 0;
    virtual QString telephone() = 0;
    virtual QString email() = 0;
    virtual bool profileFlag1() = 0;
    virtual bool profileFlag2() = 0;
    virtual bool profileFlag3() = 0;
    virtual QString profileText3() = 0;
    virtual bool isKickedOut() = 0;
    // Like uid(), telephone(), webData() and cdnDynamicUrl(), this is fetched by a network
    // provider at each call, so a change of user takes effect without installing the providers
    // again.
    virtual QString getAppSecret() = 0;
    virtual QString webData() = 0;
    virtual QString userConfigData() = 0;
    virtual QString password() = 0;
    // The fifth argument is accepted and not used.
    virtual int setUserGeneralInfo(QString text1, QString text2, uchar flag, QString text4, int unused,
                                   QString text6) = 0;
    virtual int requestUserAvatarGet() = 0;
    virtual int requestUserIntegratedInfo() = 0;
    virtual int setUserPrivacyCfg(quint64 flag, uchar value) = 0;
    virtual quint64 privacyFlags() = 0;
    virtual quint64 passwordLevel() = 0;
    virtual int requestUpgradeInfo() = 0;
    virtual bool haveNewVersionFlag() = 0;
    virtual void setHaveNewVersionFlag(bool flag) = 0;
    virtual bool hasNewVersion() = 0;
    virtual bool needUpgrade() = 0;
    virtual bool sendStatisticLog(const QString& module, const QString& action, const QString& data) = 0;
    virtual bool isEduManager() = 0;
    virtual int getTodoRedDotCount() = 0;
    virtual quint64 subjectId() = 0;
    virtual quint64 sectionId() = 0;
    virtual void setStoredId(quint64 id) = 0;
    virtual quint64 storedId() = 0;
    virtual bool hasSchool() = 0;
    virtual bool isSchoolStatusMax() = 0;
    virtual bool isSchoolAuthPassed() = 0;
    virtual bool isInSchool() = 0;
    virtual bool isSchoolAuthActive() = 0;
    virtual bool isSchoolType2() = 0;
    virtual bool isSchoolType3Flagged() = 0;
    virtual bool isSchoolType28() = 0;
    virtual int schoolType() = 0;
    virtual bool hasSchoolAttributeFlag() = 0;
    virtual QMap<quint64, QString> schoolValueMap() = 0;
    virtual QMap<quint64, QPair<QString, quint32>> schoolPairMap() = 0;
    virtual std::vector<SchoolListEntry> schoolList() = 0;
    virtual void setSchoolList(std::vector<SchoolListEntry> list) = 0;
    virtual QMap<quint64, quint64> schoolMap() = 0;
    virtual void setSchoolMapValue(quint64 key, quint64 value) = 0;
    virtual quint8 schoolStatus() = 0;
    virtual quint8 schoolAuthStatus() = 0;
    virtual bool isGuestLogin() = 0;
    virtual void resetUserInfo() = 0;
    virtual QVariant getWebData(const QString& key, const QVariant& defaultValue) = 0;
    virtual QVariant getWebDataFeatures(const QString& key, const QVariant& defaultValue) = 0;
    virtual void clearBasicBreakdown() = 0;
    virtual void changedWeakPasswd() = 0;
    virtual bool isAccountPropertyOne() = 0;
    virtual QString clientIp() = 0;
    virtual bool isCooldownOver() = 0;
    virtual void setCooldownOver(bool over) = 0;
    virtual void finishCooldownLater() = 0;
    virtual bool isDefaultRegion() = 0;
    virtual void setRegion(quint32 region) = 0;
    virtual void setNewVersionInfo(const QString& version, const QString& link) = 0;
    // The results come back through the two references, in the order the setter above takes them.
    virtual void newVersionInfo(QString& version, QString& link) = 0;
    virtual void setServerVersionInfo(const QString& version, const QString& link) = 0;
    virtual void serverVersionInfo(QString& version, QString& link) = 0;
    virtual bool hasGrayUpgrade() = 0;
    virtual bool isGrayUpgradeForced() = 0;
    virtual bool isOnGrayVersion() = 0;
    virtual void grayUpgradeInfo(QString& version, QString& url, quint8& reminderType) = 0;
    virtual QString userAvatar() = 0;
    virtual bool isWeakPassword() = 0;
    virtual QString schoolInfoData() = 0;
    virtual bool shouldShowWechatService() = 0;
    virtual void markWechatServiceShown() = 0;
    virtual std::vector<ZolEngine::ReminderMsgInfo> remindMsgs() = 0;
    virtual void handleReminderMsg() = 0;
    virtual void writeNoReminderInfo(ZolEngine::ReminderMsgInfo info, QDateTime popTime, bool noRemind) = 0;

public Q_SLOTS:
    // Finishes the start-up on the engine thread; instance() queues it, and a
    // further call does nothing.
    virtual void init() = 0;
    // String-based connects and invokeMethod compare type names as written, so callers must spell
    // qulonglong here, although quint64 is the same type.
    virtual void setUid(qulonglong uid) = 0;
    virtual void setUserName(QString userName) = 0;
    virtual void setTelephone(QString telephone) = 0;
    virtual void setUserAvatar(QString avatarUrl) = 0;
    virtual void setCloudDiskID(qulonglong cloudDiskID) = 0;
    virtual void setAppSecret(QString appSecret) = 0;
    virtual void addHttpsErrorReason(QString host, int errorCode) = 0;

Q_SIGNALS:
    void signalUserInfoUpdate();
    void signalUserInfoGet();
    void signalUserIdentityGet();
    void signalUserInfoSet(uint respCode);
    void signalUserAvatarGet();
    void signalUserAvatarSet(uint respCode);
    void signalBasicReconnected();
    void signalServerInMaintenance(const QString& hintText, bool isFirstLogin);
    void signalLoginErrorWhenReconnect();
    void signalKickout();
    void signalInitFailed(QString errorMsg);
    void signalTelephoneChanged(const QString& telephone);
    void signalEmailChanged(const QString& email);
    void signalUidChanged(qulonglong uid);
    void signalPrivacyFlagsChange();
    void signalUserConfigDataChanged();
    void signalHaveNewVersionFlagChange();
    // Emitted on whichever thread calls setAvDelay, after the new value is stored.
    void avDelayChanged(int delay);
    void finishGetUpgradeInfo(qulonglong RespCode, QString versionNeed, QString compatibleVersion,
                              QString downloadLink, QString upgradeInfo);
    void signalParseGrayUpdateInfoFinish();
    // Widgets belong to the GUI thread, so a slot that uses the parent has to run there.
    void signalShowUpgrade(QWidget* parent, bool hasPopUp = true, const QString& uuid = QString(),
                           const QString& msgId = QString());
    void signalClickedUpgradeWindow(int clickedResult, const QString& uuid = QString(),
                                    const QString& msgId = QString());
    void settingChanged(const QString& key, const QVariant& value);
    void tryNextBasicStart();
    void tryNextBasicEnd();
    void signalRefreshCloudDisk(CLOUD_DISK_TYPE type);
    void signalSaveZdbToCloudDisk(QString filePath, qulonglong folderId, QString whiteboardName);
    void signalSaveToCloudDisk(QString filePath, qulonglong folderId);
    // Queued delivery finds the vector by its written name. It must match the name registered in
    // the constructor, or Qt drops the queued call with a warning.
    void signalGetClassTimeStatistics(qulonglong schoolId, qulonglong classroomId,
                                      std::vector<quint64> presentPersons);
    // The ZolEngine:: prefix is needed even inside the namespace, because the registered name
    // contains it.
    void signalGetClassTimeStatisticsAll(qulonglong schoolId, qulonglong classroomId,
                                         std::map<quint64, ZolEngine::StatisticsTimeInfo> onlinemsg);
    void signalRequstDepts(bool bRequest);
    void signalBacklogCountChanged(int number);
    void signalBacklogConfigChanged(const QString& configString);
    void signalNeedChangedPasswd();
    void signalGrayUpgradeInfo(const QString& version, const QString& url);
    void signalsSysMsgSyncFinised();
    void signalWebDataChanged(QString webData);
    void singalNewVersionChanged();
    void signalUserGuidanceEnabled(const QString& plan);
    void signalSchoolInfoGetFinished();
    void signalSchoolInfoChanged(qulonglong schoolId);
    void signalUpdateSectionSubject(qulonglong sectionId, qulonglong subjectId);
    void signalIpptOfflineChanged(int value);
    void signalWebCalledOpenServerNumberWindow();
    void signalHandleUrlJump();
    void signalRemindMsgs();

protected:
    // A copy of the start record, for the load-balancer reply handler.
    ZolTrack::AppStartTrackInfo appStartTrackInfo() const;

private:
    // null, then the engine, then the never-dereferenced marker 1 after
    // release(); published with release ordering once constructed.
    static QAtomicPointer<CoreEngine> m_pInstance;
    // Created together with the engine and deleted by release() once wait() has returned; a
    // QThread must not be destroyed while it runs. Null before and after.
    static QThread* m_pThread;
    // Write-locked while instance() creates the engine; not recursive.
    static QReadWriteLock m_lock;

    // Start record for tracking, handed on with the load-balancer reply.
    ZolTrack::AppStartTrackInfo m_appStartTrackInfo;
    bool m_autoStartRecord = false;
    // Because setAvDelay compares with this value, a first call with 500 emits nothing.
    int m_avDelay = 500;
    // The client writes the start record on its thread, the engine reads it
    // on the engine thread.
    mutable QMutex m_appStartTrackInfoLock;
};

} // namespace ZolEngine
