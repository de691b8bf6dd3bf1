#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include "ServerProxy/messages/Devices.h"
#include "ServerProxy/messages/Profile.h"
#include "userdeviceinfo.h"
#include "zolcoreengine_export.h"

// (schoolID, courseID, classID) of one client's classroom change.
using UserDeviceClassroomIds = std::vector<std::tuple<quint64, quint64, quint64>>;

// The user's other signed-in clients, and the kicks of this one. One object
// per process, living on the thread of the first instance() call (the engine
// thread, in the sign-in flow); its handlers and signals run there.
//
// Every member may be called from any thread: the getters copy under the
// manager's lock, and forceLogout, forceQuitClassroom and requestDevices move
// their work onto the manager's thread. The records handed out are shared
// with the manager's list: the manager changes a listed record's fakeName and
// classroom fields on its own thread, so read those fields in the slots of
// its signals (or on its thread), not while it may be handling a push.
class ZOLCOREENGINE_EXPORT UserDeviceManager : public QObject
{
    Q_OBJECT

public:
    enum KickType : qint32 {
        KickNone = 0,
        KickOut = 1,             // the engine's kick notice
        KickPasswordChanged = 2,
        KickTelephoneChanged = 3,
        KickEmailChanged = 4,
        KickUserDevice = 5,      // another client of the account
        KickAccountCancelled = 6,
        KickAccountLocked = 7,
        KickSystem = 9,          // the system, for any other reason
    };
    Q_ENUM(KickType)

    // The most clients listed: a longer list reply keeps the newest, and a
    // sign-in of another client is not listed while the list is full.
    static constexpr std::size_t kMaxDeviceCount = 1000;

    static UserDeviceManager& instance();

    // Asks the server for the list of signed-in clients.
    void requestDevices();
    // A copy of the list; the records are shared.
    std::vector<UserDeviceInfoPtr> deviceList() const;
    // Signs that client out; with revoke, also revokes its push token (phones
    // and pads only). A null device is ignored.
    void forceLogout(UserDeviceInfoPtr device, bool revoke);
    // Signs out the first client that holds a classroom as its master.
    void forceQuitClassroom();
    std::vector<UserDeviceInfoPtr> findDeviceInfoByClassroomStatus(UserDeviceInfo::ClassroomStatus status) const;
    UserDeviceInfoPtr findDeviceInfoInMasterClassroom() const;
    std::vector<UserDeviceInfoPtr> findInClassRoomDeviceInfoByClassroomID(quint64 classroomId) const;
    // Resource path of the icon for a set of clients; empty for none.
    QString getDeviceIconPathString(const std::vector<UserDeviceInfoPtr>& devices, bool unused = false) const;
    static QString toDevieceDesc(UserDeviceInfoPtr device, bool withSuffix);

    // The first kick wins until a forced store; a forced KickNone (the
    // sign-out) also forgets the client that kicked this one.
    bool setKickType(KickType type, bool force);
    KickType getKickType() const;
    UserDeviceInfoPtr getKickUserDeviceInfo() const;
    // The text for the user; empty for a null record.
    static QString toKickoutString(UserDeviceInfoPtr device);

Q_SIGNALS:
    void signalPasswordChanged();
    void signalKickUserDevice();
    void signalGetDeviceList();
    void signalDeviceUpdate(int pos, UserDeviceInfoPtr deviceInfo);
    void accountCancellation();
    void signalTelephoneChanged();
    void signalEmailChanged();
    void signalKickout();
    void signalAccountLocked();
    void signalClassroomStatusChanged(std::vector<std::tuple<quint64, quint64, quint64>> ids);
    // Emitted by the client's own code only.
    void signalLeaveClassroomLocal(qulonglong lessonId);

protected:
    explicit UserDeviceManager(QObject* parent = nullptr);
    ~UserDeviceManager() override;

    static quint32 BLEndianUint32(quint32 value);
    QString decodeClientDesc(const std::string& desc) const;
    // Gives every listed record its display name; call with m_mutex held.
    void generatesFakeNames();
    // The same for any list: a record's name, numbered "(01)", "(02)", ...
    // after its first appearance in list order.
    static void assignFakeNames(const std::vector<UserDeviceInfoPtr>& devices);
    void requestGetDeviceTokenInfo(const QString& clientFlag);
    void requestLogoffDeviceToken(quint16 tokenType, const QString& token);
    void onLoginDeviceListResponse(std::shared_ptr<LoginDeviceList::Response> response);
    // Removes the signed-in account from the remembered accounts.
    void updateLocalAccount();

protected Q_SLOTS:
    void onUserLoginInfoChangedInform(std::shared_ptr<UserLoginInfoChangedInform> inform);
    void onKickUserDeviceInform(std::shared_ptr<KickUserDeviceInform> inform);
    void onUserLoginLogoutInform(std::shared_ptr<UserLoginLogoutInform> inform);
    void onClientClassroomStatusChangedInform(std::shared_ptr<ClassroomStatus::Inform> inform);
    void onSystemKickUserDeviceInform(std::shared_ptr<SystemKickUserDeviceInform> inform);

private:
    void onForceDeviceLogoutResponse(std::shared_ptr<ForceDeviceLogout::Response> response);
    void onGetDeviceTokenInfoResponse(std::shared_ptr<GetDeviceTokenInfo::Response> response);
    // The engine's kick notice.
    void onKickout();
    // Stores a kick type and emits `emission` when it was taken.
    void kick(KickType type, void (UserDeviceManager::*emission)());
    // The user's id while somebody is signed in, else 0 (also without a facade).
    static quint64 signedInUid();
    void runOnOwnThread(std::function<void()> work);
    void sendForceLogout(const UserDeviceInfoPtr& device, bool revoke);

    // Guards the members below and the fakeName and classroom fields of the
    // listed records. Never held while a signal is emitted or a request sent.
    mutable QMutex m_mutex;
    bool m_hasKickUserDevice = false;
    UserDeviceInfoPtr m_kickUserDeviceInfo;
    std::vector<UserDeviceInfoPtr> m_deviceList;
    std::map<quint32, bool> m_forceLogoutRequests;
    std::map<quint32, QString> m_tokenInfoRequests;
    KickType m_kickType = KickNone;
};

Q_DECLARE_METATYPE(UserDeviceClassroomIds)
Q_DECLARE_METATYPE(std::shared_ptr<ClassroomStatus::Inform>)
Q_DECLARE_METATYPE(std::shared_ptr<KickUserDeviceInform>)
Q_DECLARE_METATYPE(std::shared_ptr<SystemKickUserDeviceInform>)
Q_DECLARE_METATYPE(std::shared_ptr<UserLoginInfoChangedInform>)
Q_DECLARE_METATYPE(std::shared_ptr<UserLoginLogoutInform>)
