#pragma once

// Sign-in and sign-out with the access server.

#include <string>

#include "ServerProxy/MessageMacros.h"

namespace zol::serverproxy::detail {
// Declared ahead of UserLogin because its fields use them; reach them as
// UserLogin::AccountType, UserLogin::AccountEmail and so on.
enum UserLoginAccountType : quint8 {
    AccountUserIdOrName = 0,
    AccountEmail = 1,
    AccountTelephone = 2,
};
// The values belong to the server protocol; the client passes them through.
enum UserLoginPasswordType : quint8 {};
enum UserLoginRepetitionOption : quint8 {
    RepetitionNone = 0,
    RepetitionForce = 1,
};
} // namespace zol::serverproxy::detail

// The password travels in clear text to the proxy: never log fields() of it.
#define ZOL_FIELDS_UserLogin(X)                                                    \
    X(::zol::serverproxy::detail::UserLoginAccountType, accountType, GetAccountType) \
    X(std::string, account, GetAccount)                                            \
    X(::zol::serverproxy::detail::UserLoginPasswordType, passwordType, GetPasswordType) \
    X(std::string, password, GetPassword)                                          \
    X(::zol::serverproxy::detail::UserLoginRepetitionOption, repetition, GetRepetition)

ZOL_SP_REQUEST_BEGIN(UserLogin, 0x81040004, ZOL_FIELDS_UserLogin)
    using AccountType = ::zol::serverproxy::detail::UserLoginAccountType;
    using PasswordType = ::zol::serverproxy::detail::UserLoginPasswordType;
    using RepetitionOption = ::zol::serverproxy::detail::UserLoginRepetitionOption;
    static constexpr AccountType AccountUserIdOrName = ::zol::serverproxy::detail::AccountUserIdOrName;
    static constexpr AccountType AccountEmail = ::zol::serverproxy::detail::AccountEmail;
    static constexpr AccountType AccountTelephone = ::zol::serverproxy::detail::AccountTelephone;
    static constexpr RepetitionOption RepetitionNone = ::zol::serverproxy::detail::RepetitionNone;
    static constexpr RepetitionOption RepetitionForce = ::zol::serverproxy::detail::RepetitionForce;

    UserLogin(AccountType type, const std::string& accountText, PasswordType passwordKind,
              const std::string& passwordText, RepetitionOption option)
        : accountType(type), account(accountText), passwordType(passwordKind), password(passwordText),
          repetition(option)
    {
    }

    // Readable forms for logs: "***" stands in for a password that is set.
    std::string Dump() const;
    std::string toString() const { return messageName(); }

    class Response;
ZOL_SP_REQUEST_END

// Dump() shows "***" in place of the application secret.
#define ZOL_FIELDS_UserLogin_Response(X) \
    X(quint64, uid, getUID)              \
    X(std::string, appSecret, GetAppSecret) \
    X(quint32, serverTime, GetServerTime) \
    X(quint32, region, GetRegion)
ZOL_SP_MESSAGE_BEGIN(UserLogin::Response, 0x01040004, ZOL_FIELDS_UserLogin_Response)
    std::string Dump() const override;
ZOL_SP_MESSAGE_END

ZOL_SP_REQUEST_BEGIN(Logout, 0x8F000002, ZOL_SP_NO_FIELDS)
ZOL_SP_REQUEST_END

// Tells the server that the client has finished signing in.
ZOL_SP_REQUEST_BEGIN(LoginComplete, 0x8F000001, ZOL_SP_NO_FIELDS)
ZOL_SP_REQUEST_END
