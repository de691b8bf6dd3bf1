#pragma once

#include <functional>
#include <memory>

#include <QJsonObject>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include "CoreEngineRecords.h"
#include "cdnnode.h"
#include "ServerProxy/messages/Access.h"
#include "ServerProxy/messages/Login.h"
#include "ServerProxy/messages/Upgrade.h"
#include "zolcoreengine_export.h"

class QTimer;

namespace ZolEngine {

class CdnListControl;
class CoreEngine;
class ServerListControl;

// Why a sign-in happens.
enum LoginReason : quint32
{
    LoginReasonUser = 0,
    LoginReasonReconnect = 1,
    LoginReasonScanCode = 2,
    LoginReasonNFC = 3,
    LoginReasonWeChatScan = 4,
    LoginReasonGoogle = 5,
    LoginReasonAuthToken = 6,
    LoginReasonHuawei = 7,
};

// The session's state as the client sees it; 1 is never stored by the object.
enum LoginStatus : quint32
{
    LoginStatusNotLogined = 0,
    LoginStatusLogined = 2,
    LoginStatusLogout = 3,
};

// The client's session with the access servers. A child of the engine,
// living on the engine thread; its reply handlers run there. The sign-in
// entry points and the sign-out may be called from any thread: their work
// runs on the object's thread, in call order. The state getters may be
// called from any thread.
class ZOLCOREENGINE_EXPORT LoginObject : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLoginTimeoutMs = 15000;

    struct Account
    {
        int zone = 86; // country calling code; 86 is the home zone
        QString account;
        quint8 type = 0; // UserLogin::AccountType: 0 user id or name, 1 e-mail, 2 telephone
    };

    // The credential of the current sign-in; `type` goes to the server as
    // UserLogin::PasswordType unchanged.
    struct Password
    {
        QString text;
        quint8 type = 0;
    };

    // One node of cdnList(): the four texts of CdnNode, in the same order.
    struct CdnInfo
    {
        QString staticName;
        QString staticUrl;
        QString dynamicName;
        QString dynamicUrl;
    };

    LoginObject(ServerListControl* serverListControl, QObject* parent);
    ~LoginObject() override;

    QVector<ServiceGroupInfo> serverList() const;
    ServiceGroupInfo getCurrentServer() const;

    bool isLogined() const;
    bool isGuestLogin() const;
    Account getAccount() const;
    Password getPassword() const;
    LoginReason loginReason() const;
    LoginReason loginReasonSrc() const;
    LoginStatus loginStatus() const;
    void setLoginStatus(LoginStatus status);
    void setLoginAfterCheckin(bool loginAfterCheckin);
    // Prepare flag set; account and password texts emptied.
    void clearLoginPrepareStatus();
    bool checkinComplete() const;
    bool isSslSuccessed() const;
    bool isCdnSuccessed() const;
    // The upgrade information of the last check-in reply or upgrade push.
    QJsonObject getUpdateInfo() const;

    // What the check-in replies decided; the flags, once set, stay set.
    bool isNeedShowUpgradeSuggest() const;
    QString upgradeSuggestVersion() const;
    QString upgradeSuggestDownload() const;
    bool isForceUpgrade() const;
    QString getUpgradeMessage() const;
    bool isVersionNotSupport() const;
    // True when an upgrade push with these values obliges this client to upgrade.
    bool processUpgradeInfoUpdated(const QString& compatibleVersion, const QString& upgradeInfo);

    // Applies the grey rules of upgradeInfo to version and downloadLink;
    // 1 when a rule applied, else 0 with both texts unchanged.
    int parseGrayUpgradeInfo(const QJsonObject& upgradeInfo, QString& version, QString& downloadLink);
    // Applies the "config" rules of info to the background configuration.
    // A pass cut by stopRulePasses() leaves the configuration as it was.
    void parseConfigInfos(const QJsonObject& info, const QString& uid);
    // From any thread, for the engine's teardown: the script of a rule pass
    // under way (configuration or grey upgrade) is cut, a queued pass is
    // dropped, and no script is run from now on.
    void stopRulePasses();

    // The chosen content-delivery node; empty before one is chosen.
    QString cdnStaticName() const;
    QString cdnStaticUrl() const;
    QString cdnDynamicName() const;
    QString cdnDynamicUrl() const;
    // The reserve node; empty before one is reported.
    QString reserveCdnStaticName() const;
    QString reserveCdnStaticUrl() const;
    QString reserveCdnDynamicName() const;
    QString reserveCdnDynamicUrl() const;
    // The nodes of the last content-delivery address reply; empty before one.
    QVector<CdnInfo> cdnList() const;
    // {"main": chosen static address, "spare": [static addresses]} without
    // schemes, as indented JSON; empty before the first address reply.
    std::string prepareStaicCdnListForJs();

Q_SIGNALS:
    void signalServerListOK(QVector<ZolEngine::ServiceGroupInfo> serverlist, bool supportAuto);
    void signalServerSelected(ZolEngine::ServiceGroupInfo accessServer);
    void signalServerInMaintenance(QString hintText, bool isFirstLogin);
    void signalServerSpeedChanged(ZolEngine::ServerSpeedInfo speedInfo);
    void signalClouddiskStart();
    void signalClouddiskOK();
    void signalClouddiskError();
    void signalCdnTestFailed();
    void signalLivecastIpListChanged(QStringList list);
    void signalCheckInOK();
    void signalCheckInSilent(uint respCode, QString version, QString downloadLink, QString plain);
    void signalCheckInSuggest(uint respCode, QString version, QString downloadLink, QString plain);
    void signalCheckInForce(uint respCode, QString hintMsg, QString version, QString downloadLink, QString plain);
    void signalCheckInError(uint respCode, QString errorString, QString downloadLink);
    void signalLoginOK();
    void signalLoginError(uint respCode, QString errorString);
    void signalLoginAccidentError();
    void signalLoginErrorWhenReconnect();
    void singalLogoutOK();
    void signalUidChanged(qulonglong uid);
    void signalTelephoneChanged(QString telephone);
    void singalNeedCheckEmail(qulonglong uid);
    void signalPrepareCheckedFinished();
    void signalUpdaterDownloadSuccessed();
    void signalNeedBreakDown();
    void signalAppSecretChanged(QString appSecret);
    void signalGetLBGatewaySuccessed();
    void signalCdnUpdated();

public Q_SLOTS:
    void onStartSpeedTest();
    void stopSpeedTest();
    void onUserSelectServer(const ZolEngine::ServiceGroupInfo& server);
    int requestCheckIn();
    int requestLogout();
    void setLoginReason(ZolEngine::LoginReason reason);
    void onUserLogin(int zone, const QString& account, const QString& password, int passwordType, int reason = 0);
    void onUserForceLogin();
    void onScanLogin(qulonglong uid, const QString& passwordValue, int passwordType, bool isWeChatLogin);
    void onHuaweiLogin(qulonglong uid, const QString& passwordValue);
    void onNFCLogin(qulonglong uid, const QString& passwordValue, int passwordType);
    void onEmailLogin(const QString& account, const QString& password, int passwordType, bool isGoogleLogin = false);
    void onAuthTokenLogin(qulonglong uid, const QString& passwordValue);
    void onAnonymousLogin();

private Q_SLOTS:
    int requestLogin(bool force);
    void responseCdnAddress(std::shared_ptr<CDNAddress::Response> response);
    void responseCheckIn(std::shared_ptr<CheckIn::Response> response);
    void responseUpgradeInfoInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform);
    void responseLogin(std::shared_ptr<UserLogin::Response> response);
    void onCloudDiskSelected(ZolEngine::CdnNode node);
    void onreserveCdnCreated(ZolEngine::CdnNode node);
    void onCloudDiskFailed();
    void onLivecastServerIpChanged(QStringList list);
    void onSignalClouddiskOK();
    void onSignalClouddiskError();
    void onResponseGetLBGateway(std::shared_ptr<LBGateway::Response> response);
    void onTimeout();

private:
    void onLBMaintenanceResponse(std::shared_ptr<MaintenanceInfo::Response> response);
    void tryLogin();
    // -1 error, 0 nothing to do, 1 forced, 2 suggested, 3 newer version known
    // silently; may change code, version and downloadLink.
    int parseCheckInReply(uint& code, QByteArray upgradeInfo, QString& version, QString& downloadLink);
    void setUpdateInfo(const QJsonObject& info);
    // Queues the configuration pass over info with the stored user id.
    void queueConfigPass(const QJsonObject& info);
    // Makes info and uid the pass to run next on this object's thread. Each
    // pass rebuilds the configuration, so one queued pass, the latest, is
    // enough; info without rules changes nothing and is not queued.
    void queueConfigPass(const QJsonObject& info, const QString& uid);
    void runQueuedConfigPass();
    void saveLastUsedServer();
    void postLoginInfo(quint64 uid);
    void resetKickType();
    // Sets the credentials of a sign-in entry and starts it.
    void startEntry(const Account& account, const Password& password, LoginReason reason);
    void setReasons(LoginReason reason);
    void handleLoginFailure(const UserLogin::Response& response, const QString& label);
    void handleLoginSuccess(const UserLogin::Response& response, const QString& label);
    void runOnOwnThread(std::function<void()> work);
    void emitWhenUnlocked(std::function<void()> emission);
    // The engine this object belongs to; null when the parent is no engine.
    CoreEngine* engine() const;

    // Guest user ids, kept for a day in slot files that one process at a time
    // holds by their lock file.
    quint64 getLastUsedUid();
    quint64 readUidFile(QString path);
    bool writeUidFile(QString path, quint64 uid);
    void setUid(quint64 uid);
    bool holdsGuestSlot() const;
    friend class GuestSlotsTestAccess;

    struct Private;
    std::unique_ptr<Private> d;
    qint64 m_loginStartTime = 0; // seconds since the epoch
    QTimer* m_loginTimer = nullptr;
    mutable QMutex m_controlMutex; // guards the content-delivery node control
};

} // namespace ZolEngine

Q_DECLARE_METATYPE(ZolEngine::LoginObject::Account)
Q_DECLARE_METATYPE(ZolEngine::LoginObject::Password)
Q_DECLARE_METATYPE(ZolEngine::LoginReason)
Q_DECLARE_METATYPE(ZolEngine::LoginStatus)
