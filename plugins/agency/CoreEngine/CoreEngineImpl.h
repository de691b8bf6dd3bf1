#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QJsonArray>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "CoreEngine.h"
#include "ServerProxy/Messages.h"
#include "UserInfo.h"
#include "sysmsgmanager.h"

namespace ZL {
class AccessClient;
}

namespace ZolEngine {

class LoginObject;
class ServerListControl;

// The engine: the only implementation of the facade. Constructed by
// CoreEngine::instance() on its caller's thread, then moved to
// "QThread-CoreEngineImpl", where init, the slots and every message handler
// run. The getters may be called from any thread.
class CoreEngineImpl : public CoreEngine
{
    Q_OBJECT

public:
    explicit CoreEngineImpl(QObject* parent);
    ~CoreEngineImpl() override;

    LoginObject* loginObject() override;
    QString macAddress() override;
    QString machineUniqueFlag() override;
    QStringList livecastServerIps() override;
    QStringList clientStringList() override;
    void setClientStringList(QStringList list) override;
    QString serverName() override;
    QString cdnStaticName() override;
    QString cdnStaticUrl() override;
    QString cdnDynamicName() override;
    QString cdnDynamicUrl() override;
    QString reserveCdnStaticName() override;
    QString reserveCdnStaticUrl() override;
    QString reserveCdnDynamicName() override;
    QString reserveCdnDynamicUrl() override;
    QString cdnIndependentUrl() override;
    QString genCloudDiskUrl(CLOUD_DISK_TYPE type, quint64 ignored, quint64 lessonId) override;
    bool isBasicBreakdown() override;
    bool isUserInfoReady() override;
    quint64 uid() override;
    quint64 cloudDiskID() override;
    QString userName() override;
    QString userAccount() override;
    QString displayAccount() override;
    QString profileText1() override;
    QString profileText2() override;
    QString telephone() override;
    QString email() override;
    bool profileFlag1() override;
    bool profileFlag2() override;
    bool profileFlag3() override;
    QString profileText3() override;
    bool isKickedOut() override;
    QString getAppSecret() override;
    QString webData() override;
    QString userConfigData() override;
    QString password() override;
    int setUserGeneralInfo(QString text1, QString text2, uchar flag, QString text4, int unused,
                           QString text6) override;
    int requestUserAvatarGet() override;
    int requestUserIntegratedInfo() override;
    int setUserPrivacyCfg(quint64 flag, uchar value) override;
    quint64 privacyFlags() override;
    quint64 passwordLevel() override;
    int requestUpgradeInfo() override;
    bool haveNewVersionFlag() override;
    void setHaveNewVersionFlag(bool flag) override;
    bool hasNewVersion() override;
    bool needUpgrade() override;
    bool sendStatisticLog(const QString& module, const QString& action, const QString& data) override;
    bool isEduManager() override;
    quint64 subjectId() override;
    quint64 sectionId() override;
    void setStoredId(quint64 id) override;
    quint64 storedId() override;
    bool hasSchool() override;
    bool isSchoolStatusMax() override;
    bool isSchoolAuthPassed() override;
    bool isInSchool() override;
    bool isSchoolAuthActive() override;
    bool isSchoolType2() override;
    bool isSchoolType3Flagged() override;
    bool isSchoolType28() override;
    int schoolType() override;
    bool hasSchoolAttributeFlag() override;
    QMap<quint64, QString> schoolValueMap() override;
    QMap<quint64, QPair<QString, quint32>> schoolPairMap() override;
    std::vector<SchoolListEntry> schoolList() override;
    void setSchoolList(std::vector<SchoolListEntry> list) override;
    QMap<quint64, quint64> schoolMap() override;
    void setSchoolMapValue(quint64 key, quint64 value) override;
    quint8 schoolStatus() override;
    quint8 schoolAuthStatus() override;
    bool isGuestLogin() override;
    void resetUserInfo() override;
    QVariant getWebData(const QString& key, const QVariant& defaultValue) override;
    QVariant getWebDataFeatures(const QString& key, const QVariant& defaultValue) override;
    void clearBasicBreakdown() override;
    void changedWeakPasswd() override;
    bool isAccountPropertyOne() override;
    QString clientIp() override;
    bool isCooldownOver() override;
    void setCooldownOver(bool over) override;
    void finishCooldownLater() override;
    bool isDefaultRegion() override;
    void setRegion(quint32 region) override;
    void setNewVersionInfo(const QString& version, const QString& link) override;
    void newVersionInfo(QString& version, QString& link) override;
    void setServerVersionInfo(const QString& version, const QString& link) override;
    void serverVersionInfo(QString& version, QString& link) override;
    bool hasGrayUpgrade() override;
    bool isGrayUpgradeForced() override;
    bool isOnGrayVersion() override;
    void grayUpgradeInfo(QString& version, QString& url, quint8& reminderType) override;
    QString userAvatar() override;
    bool isWeakPassword() override;
    QString schoolInfoData() override;
    bool shouldShowWechatService() override;
    void markWechatServiceShown() override;
    std::vector<ZolEngine::ReminderMsgInfo> remindMsgs() override;
    void handleReminderMsg() override;
    void writeNoReminderInfo(ZolEngine::ReminderMsgInfo info, QDateTime popTime, bool noRemind) override;

    // Settings key of the default application secret; its default is the
    // value the deployment supplied at build time.
    static constexpr const char* kDefaultAppSecretKey = "CoreEngine/DefaultAppSecret";

    // Called by release() from another thread: has the engine thread, ahead of
    // whatever is queued there, end the subscriptions, delete the children and
    // drop the calls still queued to the engine, then leave its event loop.
    void shutDownOwnThread();

protected:
    bool event(QEvent* event) override;

public slots:
    void init() override;
    void setUid(qulonglong uid) override;
    void setUserName(QString userName) override;
    void setTelephone(QString telephone) override;
    void setUserAvatar(QString avatarUrl) override;
    void setCloudDiskID(qulonglong cloudDiskID) override;
    void setAppSecret(QString appSecret) override;
    void addHttpsErrorReason(QString host, int errorCode) override;
    int getTodoRedDotCount() override;

private slots:
    void onLivecastServerIpListChanged(QStringList list);
    void onUserInfoSet(std::shared_ptr<SetUserGeneralInfo::Response> response);
    void onGetLoginInfo(std::shared_ptr<GetUserLogonInfo::Response> response);
    void onUserAvatarChanged(std::vector<quint64> users);
    void onUserAvatarURLSyncInform(std::shared_ptr<UserAvatarURLSyncInform> response);
    void onUserGeneralInfoSyncInform(std::shared_ptr<UserGeneralInfoSyncInform> response);
    void onSetUserPrivacyCfg(std::shared_ptr<SetUserPrivacyCfg::Response> response);
    void onUserInfoCfgSyncInform(std::shared_ptr<UserInfoCfgSyncInform> response);
    void onGetUserDataInfoNew(std::shared_ptr<GetUserDataInfoNew::Response> response);
    void onFinishLogin();
    void onKickout();
    int requestGetLoginInfo();
    void requestUserIdentity();
    void onBasicBreakdown();
    void onIpReady(std::shared_ptr<LBGateway::Response> lbGateway);

private:
    // Server proxy configuration bridge and access client.
    void initZOLServerProxy();
    void startAccessClient();

    void subscribeMessages();
    void connectNeighbours();
    // Subscribes a handler that is skipped once release() has begun.
    template <class T>
    void listenWhileRunning(void (CoreEngineImpl::*handler)(std::shared_ptr<T>));
    template <class T>
    std::function<void(std::shared_ptr<T>)> whileRunning(std::function<void()> slot);
    // The engine thread's part of shutDownOwnThread().
    void tearDownOnOwnThread();

    // A copy of `field`, one of the members m_dataLock guards, taken under its
    // read lock.
    template <class T>
    T readLocked(const T& field) const
    {
        QReadLocker locker(&m_dataLock);
        return field;
    }

    // Stores a record built by a reply handler (see mergeUserInfo).
    void setUserInfo(UserInfo record, bool full);
    // Work gathered under m_dataLock (settings writes, signals), run in order
    // once it is released.
    using DeferredSignals = std::vector<std::function<void()>>;
    static void emitDeferred(const DeferredSignals& pending);
    // Derives the web-data settings; runs under the write lock of m_dataLock
    // and returns the settings writes and signals for the caller to run after
    // releasing it.
    DeferredSignals parseWebData(const QString& webData);
    // Profile helpers (engine thread).
    void refreshOwnAvatar(const QString& avatarBefore);
    void updatePrivacyFlags(quint64 flags);
    QString defaultAppSecret() const;

    void onGetUpgradeInfo(std::shared_ptr<GetUpgradeInfo::Response> response);
    void onUpgradeInfoUpdatedInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform);
    void onSchoolStatusChanged(std::shared_ptr<SchoolStatusChanged> inform);
    void onSchoolInfoChangedInform(std::shared_ptr<SchoolInfoChangedInform> inform);
    void onGetSchoolInfo(std::shared_ptr<GetSchoolInfo::Response> response);
    void onGetClassTimeStatistics(std::shared_ptr<GetClassTimeStatistics::Response> response);
    // After a check-in signal of the login object; `silent` for signalCheckInSilent.
    void refreshNewVersionFlag(bool silent = false);
    // Router of the system-message batches (engine thread).
    void onSysMsgInform(int channelType, const std::vector<SysMsgInfoPtr>& msgs, bool isInform);
    void processConfirmLoginMsgs(const std::vector<SysMsgInfoPtr>& msgs);
    // Grey-upgrade messages of one channel-7 batch (engine thread): accepts
    // the newest applicable one and sends the delete of the obsolete run;
    // returns the ids to mark read, which the router sends. Not in the
    // meta-object: only the router, and tests through their friend, run it.
    std::vector<quint64> handleGrayUpgradeMessages(const std::vector<SysMsgInfoPtr>& msgs);
    friend class GrayUpgradeTestAccess;
    bool platformClientType(const GrayUpgradeMsgInfo& msg) const;
    bool isGrayMsgApplicable(const GrayUpgradeMsgInfo& msg);
    bool isGrayMsgExpired(const GrayUpgradeMsgInfo& msg) const;
    // Client reminders; both run under the write lock of m_dataLock.
    void loadNoReminders();
    bool isNoReminder(const QString& msgId, const QString& freq, const QString& exp) const;
    void loadHttpsErrorReasons();
    void sendHttpsErrorReason();
    void sendOsInfo();
    int requestSchoolInfo(quint64 schoolId);
    // Each stores its value only when id is the signed-in user's (uid()).
    void setSchoolStatus(quint64 id, quint8 status);
    void setSchoolAuthStatus(quint64 id, quint8 authStatus);
    void setSchoolAttribute(quint64 id, quint32 attribute);
    // The "wechatServiceConfig" setting; both take m_dataLock themselves.
    void loadWechatServiceConfig();
    void saveWechatServiceConfig();

    ServerListControl* m_serverListControl = nullptr;
    LoginObject* m_loginObject = nullptr;
    // Guards m_userInfo, m_livecastServerIps, m_clientStringList, m_clientIp
    // and the members of the later Parts that several threads touch.
    mutable QReadWriteLock m_dataLock{QReadWriteLock::NonRecursive};
    UserInfo m_userInfo;
    std::atomic<bool> m_userInfoReady{false};
    QStringList m_livecastServerIps;
    QStringList m_clientStringList;
    std::atomic<bool> m_basicBreakdown{false};
    std::atomic<bool> m_kickedOut{false};
    std::atomic<bool> m_haveNewVersionFlag{false};
    quint8 m_schoolStatus = 0;
    quint8 m_schoolAuthStatus = 0;
    quint32 m_schoolAttribute = 0;
    bool m_isEduManager = false;
    bool m_inSchool = false;
    QMap<quint64, QPair<QString, quint32>> m_schoolPairMap;
    QMap<quint64, quint64> m_schoolMap;
    QMap<quint64, QString> m_schoolValueMap;
    QMultiMap<QString, int> m_httpsErrorReasons;
    QSet<int> m_httpsErrorCodes;
    std::vector<SchoolListEntry> m_schoolList;
    std::atomic<int> m_todoRedDotCount{0}; // written by the router and by getTodoRedDotCount
    QString m_backlogConfig;
    QString m_clientIp;
    std::atomic<bool> m_cooldownOver{true};
    QString m_newVersion;
    QString m_newVersionLink;
    QString m_serverVersion;
    QString m_serverVersionLink;
    bool m_hasGrayUpgrade = false;
    bool m_grayUpgradeForced = false;
    QString m_grayVersion;
    QString m_grayUrl;
    quint8 m_grayReminderType = 0;
    std::atomic<quint64> m_storedId{0};
    quint64 m_subjectId = 0;
    quint64 m_sectionId = 0;
    QString m_schoolInfoData;
    bool m_wechatServiceConfigLoaded = false;
    QMap<quint64, quint64> m_wechatServiceShownTimes;
    std::vector<ZolEngine::ReminderMsgInfo> m_remindMsgs;
    QJsonArray m_noReminders;
    bool m_noRemindersLoaded = false; // m_noReminders holds the setting
    std::shared_ptr<ZL::AccessClient> m_accessClient;
    std::atomic<bool> m_releasing{false}; // set by release(), before the teardown
    bool m_initialised = false; // init has run; engine thread only
};

} // namespace ZolEngine
