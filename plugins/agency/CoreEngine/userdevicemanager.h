#pragma once

#include <memory>

#include <QObject>

#include "ServerProxy/messages/Devices.h"
#include "ServerProxy/messages/Profile.h"
#include "zolcoreengine_export.h"

// The user's other signed-in clients, and the kicks of this one. One object
// per process, living on the thread of the first instance() call (the engine
// thread, in the sign-in flow); its handlers run there.
class ZOLCOREENGINE_EXPORT UserDeviceManager : public QObject
{
    Q_OBJECT

public:
    static UserDeviceManager& instance();

    // Asks the server for the list of signed-in clients.
    void requestDevices();

protected:
    explicit UserDeviceManager(QObject* parent = nullptr);
    ~UserDeviceManager() override;

protected Q_SLOTS:
    void onUserLoginInfoChangedInform(std::shared_ptr<UserLoginInfoChangedInform> inform);
    void onKickUserDeviceInform(std::shared_ptr<KickUserDeviceInform> inform);
    void onUserLoginLogoutInform(std::shared_ptr<UserLoginLogoutInform> inform);
    void onClientClassroomStatusChangedInform(std::shared_ptr<ClassroomStatus::Inform> inform);
    void onSystemKickUserDeviceInform(std::shared_ptr<SystemKickUserDeviceInform> inform);

private:
    void onLoginDeviceListResponse(std::shared_ptr<LoginDeviceList::Response> response);
    void onForceDeviceLogoutResponse(std::shared_ptr<ForceDeviceLogout::Response> response);
    void onGetDeviceTokenInfoResponse(std::shared_ptr<GetDeviceTokenInfo::Response> response);
    // The engine's kick-out signal.
    void onKickout();
};
