#include "ServerProxy/messages/Access.h"

SharedIPAddress LBGateway::Response::s_address;
SharedIPAddress AccessGateway::s_address;
SharedIPAddress ZL::GetGatewayToMedia::s_address;

bool LBGateway::Response::onRecv(const QByteArray& bytes)
{
    if (!MessageProcessor::onRecv(bytes))
        return false;
    s_address.store(gatewayAddress);
    return true;
}

template class PingGatewayResponse<1>;
template class PingGatewayResponse<0>;
