#include "ServerProxy/messages/Profile.h"

#include "MaskedDump.h"

std::string GetUserLogonInfo::Response::Dump() const
{
    return zol::serverproxy::detail::maskedDump(*this, {"appSecret"});
}
