#pragma once

// Gateways, access-server lists and connection events of the access client.

#include <string>
#include <vector>

#include "ServerProxy/MessageMacros.h"
#include "ServerProxy/messages/SharedIPAddress.h"

// --- load-balancer gateway -------------------------------------------------
struct LBGateway {
    class Response;
};

// The client's own address as the gateway saw it.
#define ZOL_FIELDS_LBGateway_Response(X) X(IPAddress, gatewayAddress, GetGatewayAddress)
ZOL_SP_MESSAGE_BEGIN(LBGateway::Response, 0x01030004, ZOL_FIELDS_LBGateway_Response)
    // The address of the last reply decoded.
    static SharedIPAddress s_address;
    bool onRecv(const QByteArray& bytes) override;
ZOL_SP_MESSAGE_END

// The client's address as seen by the access gateway and by the media gateway;
// the access client stores them when it learns them.
struct ZOLSERVERPROXY_EXPORT AccessGateway {
    static SharedIPAddress s_address;
};

namespace ZL {
struct ZOLSERVERPROXY_EXPORT GetGatewayToMedia {
    static SharedIPAddress s_address;
};
} // namespace ZL

// --- maintenance notice -----------------------------------------------------
struct MaintenanceInfo {
    class Response;
};

// A JSON text (UTF-8) of the notice in several languages.
#define ZOL_FIELDS_MaintenanceInfo_Response(X) X(std::string, maintenanceInfo, GetMaintenanceInfo)
ZOL_SP_MESSAGE_BEGIN(MaintenanceInfo::Response, 0x0103000D, ZOL_FIELDS_MaintenanceInfo_Response)
ZOL_SP_MESSAGE_END

// --- content-delivery addresses ---------------------------------------------
struct CDNAddress {
    class Response;
};

// A JSON text (UTF-8) listing the content-delivery nodes.
#define ZOL_FIELDS_CDNAddress_Response(X) X(std::string, addressPort, GetAddressPort)
ZOL_SP_MESSAGE_BEGIN(CDNAddress::Response, 0x0104000C, ZOL_FIELDS_CDNAddress_Response)
ZOL_SP_MESSAGE_END

// --- access servers ---------------------------------------------------------
#define ZOL_FIELDS_AccessAdressList_ServiceGroup(X) \
    X(quint32, id, GetId)                            \
    X(std::string, name, GetName)

struct AccessAdressList {
    // One access server: its IPv4 address as a number, and its display name.
    ZOL_SP_RECORD(ServiceGroup, ZOL_FIELDS_AccessAdressList_ServiceGroup)
    class Response;
};

#define ZOL_FIELDS_AccessAdressList_Response(X) \
    X(std::vector<AccessAdressList::ServiceGroup>, serviceGroups, GetServiceGroupList)
ZOL_SP_MESSAGE_BEGIN(AccessAdressList::Response, 0x01030009, ZOL_FIELDS_AccessAdressList_Response)
ZOL_SP_MESSAGE_END

struct AccessServerName {
    class Response;
};

#define ZOL_FIELDS_AccessServerName_Response(X) X(std::string, serverName, GetServerName)
ZOL_SP_MESSAGE_BEGIN(AccessServerName::Response, 0x0104040D, ZOL_FIELDS_AccessServerName_Response)
ZOL_SP_MESSAGE_END

// --- events raised by the proxy itself ----------------------------------------
namespace ZL {
class AccessDisconnected;
} // namespace ZL

// The connection to the access server was lost.
#define ZOL_FIELDS_ZL_AccessDisconnected(X) X(std::string, reason, GetReason)
ZOL_SP_EVENT_BEGIN(ZL::AccessDisconnected, ZOL_FIELDS_ZL_AccessDisconnected)
ZOL_SP_EVENT_END

// The result of one ping of a gateway, in milliseconds. Each gateway has its
// own instance (1 and 0), and the two are distinct types.
#define ZOL_FIELDS_PingGatewayResponse(X) \
    X(qint32, currentDelay, GetCurrentDelay) \
    X(qint32, totalLoss, getTotalLoss)       \
    X(qint32, avgDelay, GetAvgDelay)

template <int N>
class ZOLSERVERPROXY_EXPORT PingGatewayResponse : public MessageProcessor, public ListenAble {
public:
    static constexpr bool kHasMessageId = false;
    static constexpr unsigned int kMessageId = 0;
    unsigned int messageId() const override { return kMessageId; }
    const char* messageName() const override
    {
        static const std::string name = "PingGatewayResponse<" + std::to_string(N) + ">";
        return name.c_str();
    }
    QVariantMap fields() const override { return zolFields(); }
    ZOL_SP_FIELD_LIST(ZOL_FIELDS_PingGatewayResponse)

protected:
    bool Deserialize(::zol::wire::Reader& r) override { return zolRead(r); }
    void SerializeBody(::zol::wire::Writer& w) const override { zolWrite(w); }
};

extern template class PingGatewayResponse<1>;
extern template class PingGatewayResponse<0>;
