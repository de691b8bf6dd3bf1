#pragma once

#include <memory>

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include "ServerProxy/messages/Access.h"
#include "ServerProxy/messages/Login.h"
#include "ServerProxy/messages/Upgrade.h"
#include "zolcoreengine_export.h"

namespace ZolEngine {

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

// The client's session with the access servers. A child of the engine,
// living on the engine thread; its reply handlers run there. The state
// getters may be called from any thread.
class ZOLCOREENGINE_EXPORT LoginObject : public QObject
{
    Q_OBJECT

public:
    // The credential of the current sign-in; `type` goes to the server as
    // UserLogin::PasswordType unchanged.
    struct Password
    {
        QString text;
        quint8 type = 0;
    };

    LoginObject(ServerListControl* serverListControl, QObject* parent);
    ~LoginObject() override;

    bool isLogined() const;
    bool isGuestLogin() const;
    Password getPassword() const;
    LoginReason loginReason() const;
    // The upgrade information of the last check-in reply or upgrade push.
    QJsonObject getUpdateInfo() const;

    // Applies the grey rules of upgradeInfo to version and downloadLink;
    // 1 when a rule applied, else 0 with both texts unchanged.
    int parseGrayUpgradeInfo(const QJsonObject& upgradeInfo, QString& version, QString& downloadLink);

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

signals:
    void signalServerInMaintenance(QString hintText, bool isFirstLogin);
    void signalLivecastIpListChanged(QStringList list);
    void signalCheckInSilent(uint respCode, QString version, QString downloadLink, QString plain);
    void signalCheckInSuggest(uint respCode, QString version, QString downloadLink, QString plain);
    void signalLoginOK();
    void signalLoginErrorWhenReconnect();
    void signalUidChanged(qulonglong uid);
    void signalTelephoneChanged(QString telephone);
    void signalAppSecretChanged(QString appSecret);

private slots:
    void responseCdnAddress(std::shared_ptr<CDNAddress::Response> response);
    void responseCheckIn(std::shared_ptr<CheckIn::Response> response);
    void responseUpgradeInfoInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform);
    void responseLogin(std::shared_ptr<UserLogin::Response> response);
    void onResponseGetLBGateway(std::shared_ptr<LBGateway::Response> response);

private:
    void onLBMaintenanceResponse(std::shared_ptr<MaintenanceInfo::Response> response);

    struct Private;
    std::unique_ptr<Private> d;
    QJsonObject m_updateInfo;
};

} // namespace ZolEngine

Q_DECLARE_METATYPE(ZolEngine::LoginObject::Password)
