#include "userdevicemanager.h"

#include <QDebug>

#include "CoreEngine.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

namespace {

void warnFault(const MessageProcessor& message)
{
    if (message.GetResponseCode() != 0)
        qWarning() << "response fault: " << message.GetResponseCode();
}

} // namespace

UserDeviceManager& UserDeviceManager::instance()
{
    static UserDeviceManager manager;
    return manager;
}

UserDeviceManager::UserDeviceManager(QObject* parent)
    : QObject(parent)
{
    listen(this, &UserDeviceManager::onUserLoginInfoChangedInform);
    listen(this, &UserDeviceManager::onKickUserDeviceInform);
    listen(this, &UserDeviceManager::onSystemKickUserDeviceInform);
    listen(this, &UserDeviceManager::onUserLoginLogoutInform);
    listen(this, &UserDeviceManager::onLoginDeviceListResponse);
    listen(this, &UserDeviceManager::onClientClassroomStatusChangedInform);
    listen<ForceDeviceLogout::Response>(
        this, [this](std::shared_ptr<ForceDeviceLogout::Response> response) { onForceDeviceLogoutResponse(response); });
    listen<GetDeviceTokenInfo::Response>(this, [this](std::shared_ptr<GetDeviceTokenInfo::Response> response) {
        onGetDeviceTokenInfoResponse(response);
    });

    // First made by the login reply on the engine thread, after the engine's
    // construction, so the facade is reachable here.
    if (ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance()) {
        connect(engine, &ZolEngine::CoreEngine::signalBasicReconnected, this, [this]() { requestDevices(); },
                Qt::QueuedConnection);
        connect(engine, &ZolEngine::CoreEngine::signalKickout, this, [this]() { onKickout(); }, Qt::QueuedConnection);
    }

    requestDevices();
}

UserDeviceManager::~UserDeviceManager() = default;

void UserDeviceManager::requestDevices()
{
    LoginDeviceList request;
    request.send();
}

void UserDeviceManager::onUserLoginInfoChangedInform(std::shared_ptr<UserLoginInfoChangedInform> inform)
{
    warnFault(*inform);
}

void UserDeviceManager::onKickUserDeviceInform(std::shared_ptr<KickUserDeviceInform> inform)
{
    warnFault(*inform);
}

void UserDeviceManager::onUserLoginLogoutInform(std::shared_ptr<UserLoginLogoutInform> inform)
{
    warnFault(*inform);
}

void UserDeviceManager::onClientClassroomStatusChangedInform(std::shared_ptr<ClassroomStatus::Inform> inform)
{
    warnFault(*inform);
}

void UserDeviceManager::onSystemKickUserDeviceInform(std::shared_ptr<SystemKickUserDeviceInform> inform)
{
    warnFault(*inform);
}

void UserDeviceManager::onLoginDeviceListResponse(std::shared_ptr<LoginDeviceList::Response> response)
{
    warnFault(*response);
}

void UserDeviceManager::onForceDeviceLogoutResponse(std::shared_ptr<ForceDeviceLogout::Response> response)
{
    warnFault(*response);
}

void UserDeviceManager::onGetDeviceTokenInfoResponse(std::shared_ptr<GetDeviceTokenInfo::Response> response)
{
    warnFault(*response);
}

void UserDeviceManager::onKickout()
{
}
