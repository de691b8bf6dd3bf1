#include "ServerProxy/messages/Login.h"

#include "MaskedDump.h"

std::string UserLogin::Dump() const
{
    return zol::serverproxy::detail::maskedDump(messageName(), fields(), {"password"},
                                                {{QStringLiteral("sequence"), GetSequence()}});
}

std::string UserLogin::Response::Dump() const
{
    return zol::serverproxy::detail::maskedDump(*this, {"appSecret"});
}
