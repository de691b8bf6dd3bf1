/*
 * Hands a request to the shared ServerProxy and always returns 0.
 */
#include "ServerProxy/IRequest.h"
#include "ServerProxy/ServerProxy.h"

int IRequest::send()
{
    zol::serverproxy::ServerProxy::instance().sendRequest(*this);
    return 0;
}
