#include "loginobject.h"

#include <atomic>
#include <mutex>

#include <QDebug>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include "ServerProxyQt/detail/ListenerSupport.h"
#include "serverlistcontrol.h"

namespace ZolEngine {

namespace {

// One content-delivery node: static name, static URL, dynamic name, dynamic URL.
struct NodeTexts
{
    QString staticName;
    QString staticUrl;
    QString dynamicName;
    QString dynamicUrl;
};

} // namespace

// The facade and the web proxy read the state from other threads while the
// engine thread writes it: flags and reasons are atomic, texts sit under locks.
struct LoginObject::Private
{
    explicit Private(ServerListControl* serverList) : serverListControl(serverList) {}

    ServerListControl* serverListControl = nullptr; // not owned

    mutable std::mutex passwordMutex; // guards password
    Password password;

    std::atomic<bool> guest{false};
    std::atomic<quint32> loginReason{LoginReasonUser};
    std::atomic<bool> logined{false};

    mutable QReadWriteLock nodeLock; // guards currentNode and reserveNode
    NodeTexts currentNode;
    NodeTexts reserveNode;
};

LoginObject::LoginObject(ServerListControl* serverListControl, QObject* parent)
    : QObject(parent), d(new Private(serverListControl))
{
    qRegisterMetaType<Password>("ZolEngine::LoginObject::Password");

    listen(this, &LoginObject::responseCdnAddress);
    listen(this, &LoginObject::responseCheckIn);
    listen(this, &LoginObject::responseUpgradeInfoInform);
    listen(this, &LoginObject::responseLogin);
    listen(this, &LoginObject::onResponseGetLBGateway);
    listen(this, &LoginObject::onLBMaintenanceResponse);
}

LoginObject::~LoginObject() = default;

bool LoginObject::isLogined() const
{
    return d->logined.load(std::memory_order_acquire);
}

bool LoginObject::isGuestLogin() const
{
    return d->guest.load(std::memory_order_acquire);
}

LoginObject::Password LoginObject::getPassword() const
{
    std::lock_guard<std::mutex> lock(d->passwordMutex);
    return d->password;
}

LoginReason LoginObject::loginReason() const
{
    return static_cast<LoginReason>(d->loginReason.load(std::memory_order_acquire));
}

QJsonObject LoginObject::getUpdateInfo() const
{
    return m_updateInfo;
}

int LoginObject::parseGrayUpgradeInfo(const QJsonObject& upgradeInfo, QString& version, QString& downloadLink)
{
    Q_UNUSED(upgradeInfo)
    Q_UNUSED(version)
    Q_UNUSED(downloadLink)
    return 0;
}

QString LoginObject::cdnStaticName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.staticName;
}

QString LoginObject::cdnStaticUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.staticUrl;
}

QString LoginObject::cdnDynamicName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.dynamicName;
}

QString LoginObject::cdnDynamicUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.dynamicUrl;
}

QString LoginObject::reserveCdnStaticName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.staticName;
}

QString LoginObject::reserveCdnStaticUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.staticUrl;
}

QString LoginObject::reserveCdnDynamicName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.dynamicName;
}

QString LoginObject::reserveCdnDynamicUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.dynamicUrl;
}

void LoginObject::responseCdnAddress(std::shared_ptr<CDNAddress::Response> response)
{
    qInfo() << "CDNAddress response code:" << response->GetResponseCode();
}

void LoginObject::responseCheckIn(std::shared_ptr<CheckIn::Response> response)
{
    qInfo() << "CheckIn response code:" << response->GetResponseCode();
}

void LoginObject::responseUpgradeInfoInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform)
{
    qInfo() << "UpgradeInfoUpdatedInform response code:" << inform->GetResponseCode();
}

void LoginObject::responseLogin(std::shared_ptr<UserLogin::Response> response)
{
    qInfo() << "UserLogin response code:" << response->GetResponseCode();
}

void LoginObject::onResponseGetLBGateway(std::shared_ptr<LBGateway::Response> response)
{
    qInfo() << "LBGateway response code:" << response->GetResponseCode();
}

void LoginObject::onLBMaintenanceResponse(std::shared_ptr<MaintenanceInfo::Response> response)
{
    qInfo() << "MaintenanceInfo response code:" << response->GetResponseCode();
}

} // namespace ZolEngine
