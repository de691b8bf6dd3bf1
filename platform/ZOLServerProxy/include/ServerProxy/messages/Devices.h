#pragma once

// The user's signed-in clients: device list, pushes about them, forced
// logouts and push-token revocation.
//
// Every client type is carried as the server hands it over, with its four
// bytes in reverse order; the readers reverse it.

#include <string>
#include <vector>

#include "ServerProxy/MessageMacros.h"

// --- device list ----------------------------------------------------------------
// clientDesc is a JSON text (UTF-8) that may hold "localHostName".
#define ZOL_FIELDS_LoginDeviceList_DeviceInfo(X)    \
    X(quint32, clientType, GetClientType)           \
    X(std::string, cVer, GetClientVersion)          \
    X(std::string, cFlag, GetClientFlag)            \
    X(std::string, clientDesc, GetClientDesc)       \
    X(quint8, osFlag, GetOsFlag)                    \
    X(quint32, cIP, GetClientIP)                    \
    X(quint32, serverTime, GetServerTime)           \
    X(quint32, classroomStatus, GetClassroomStatus) \
    X(quint64, classID, GetClassID)                 \
    X(quint64, courseID, GetCourseID)               \
    X(quint64, schoolID, GetSchoolID)               \
    X(quint8, clientID, GetClientID)                \
    X(quint64, equipments, GetEquipments)

ZOL_SP_REQUEST_BEGIN(LoginDeviceList, 0x81020022, ZOL_SP_NO_FIELDS)
    ZOL_SP_RECORD(DeviceInfo, ZOL_FIELDS_LoginDeviceList_DeviceInfo)
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_LoginDeviceList_Response(X) \
    X(std::vector<LoginDeviceList::DeviceInfo>, devices, GetDeviceList)
ZOL_SP_MESSAGE_BEGIN(LoginDeviceList::Response, 0x01020022, ZOL_FIELDS_LoginDeviceList_Response)
ZOL_SP_MESSAGE_END

// --- forced logout of another client ----------------------------------------------
#define ZOL_FIELDS_ForceDeviceLogout(X)    \
    X(quint32, clientType, GetClientType)  \
    X(std::string, cVer, GetClientVersion) \
    X(std::string, cFlag, GetClientFlag)   \
    X(quint8, osFlag, GetOsFlag)           \
    X(quint32, cIP, GetClientIP)
ZOL_SP_REQUEST_BEGIN(ForceDeviceLogout, 0x81020021, ZOL_FIELDS_ForceDeviceLogout)
    ForceDeviceLogout(quint32 type, const std::string& version, const std::string& flag, quint8 os, quint32 ip)
        : clientType(type), cVer(version), cFlag(flag), osFlag(os), cIP(ip)
    {
    }
    class Response;
ZOL_SP_REQUEST_END

// Names the client that was signed out.
#define ZOL_FIELDS_ForceDeviceLogout_Response(X) ZOL_FIELDS_ForceDeviceLogout(X)
ZOL_SP_MESSAGE_BEGIN(ForceDeviceLogout::Response, 0x01020021, ZOL_FIELDS_ForceDeviceLogout_Response)
ZOL_SP_MESSAGE_END

// --- push tokens ------------------------------------------------------------------
// info is a JSON text (UTF-8) whose "uuid" names the client flag of the token.
#define ZOL_FIELDS_GetDeviceTokenInfo_TokenInfo(X) \
    X(quint16, tokenType, GetTokenType)            \
    X(std::string, token, GetToken)                \
    X(std::string, info, GetInfo)

// The two bytes belong to the server protocol; the client sends 0 and 0.
#define ZOL_FIELDS_GetDeviceTokenInfo(X) \
    X(quint64, uid, GetUid)              \
    X(quint8, option1, GetOption1)       \
    X(quint8, option2, GetOption2)
ZOL_SP_REQUEST_BEGIN(GetDeviceTokenInfo, 0x83070023, ZOL_FIELDS_GetDeviceTokenInfo)
    GetDeviceTokenInfo(quint64 userId, quint8 first, quint8 second) : uid(userId), option1(first), option2(second) {}
    ZOL_SP_RECORD(TokenInfo, ZOL_FIELDS_GetDeviceTokenInfo_TokenInfo)
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_GetDeviceTokenInfo_Response(X) \
    X(std::vector<GetDeviceTokenInfo::TokenInfo>, tokens, GetTokenList)
ZOL_SP_MESSAGE_BEGIN(GetDeviceTokenInfo::Response, 0x03070023, ZOL_FIELDS_GetDeviceTokenInfo_Response)
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_LogoffDeviceToken_Token(X) \
    X(quint16, tokenType, GetTokenType)       \
    X(std::string, token, GetToken)

namespace zol::serverproxy::detail {
// Declared ahead of LogoffDeviceToken, whose fields use it; reach it as
// LogoffDeviceToken::Token.
ZOL_SP_RECORD(LogoffToken, ZOL_FIELDS_LogoffDeviceToken_Token)
} // namespace zol::serverproxy::detail

#define ZOL_FIELDS_LogoffDeviceToken(X) \
    X(std::vector<::zol::serverproxy::detail::LogoffToken>, tokens, GetTokens)
ZOL_SP_REQUEST_BEGIN(LogoffDeviceToken, 0x8F000005, ZOL_FIELDS_LogoffDeviceToken)
    using Token = ::zol::serverproxy::detail::LogoffToken;
    explicit LogoffDeviceToken(const std::vector<Token>& tokenList) : tokens(tokenList) {}
ZOL_SP_REQUEST_END

// --- pushes -------------------------------------------------------------------------
#define ZOL_FIELDS_ClassroomStatus_ClientStatus(X)  \
    X(quint32, clientType, GetClientType)           \
    X(std::string, cVer, GetClientVersion)          \
    X(std::string, cFlag, GetClientFlag)            \
    X(quint8, osFlag, GetOsFlag)                    \
    X(quint32, cIP, GetClientIP)                    \
    X(quint32, classroomStatus, GetClassroomStatus) \
    X(quint64, classID, GetClassID)                 \
    X(quint64, courseID, GetCourseID)               \
    X(quint64, schoolID, GetSchoolID)               \
    X(quint8, clientID, GetClientID)                \
    X(quint64, equipments, GetEquipments)

struct ClassroomStatus {
    ZOL_SP_RECORD(ClientStatus, ZOL_FIELDS_ClassroomStatus_ClientStatus)
    class Inform;
};

#define ZOL_FIELDS_ClassroomStatus_Inform(X) \
    X(std::vector<ClassroomStatus::ClientStatus>, clients, GetClientStatusList)
ZOL_SP_MESSAGE_BEGIN(ClassroomStatus::Inform, 0x0102000F, ZOL_FIELDS_ClassroomStatus_Inform)
ZOL_SP_MESSAGE_END

// Another client of the same account signed this one out; reason 9 signed
// out elsewhere, 10 device limit.
#define ZOL_FIELDS_KickUserDeviceInform(X) \
    X(quint8, reason, GetReason)           \
    X(quint32, clientType, GetClientType)  \
    X(std::string, cVer, GetClientVersion) \
    X(std::string, cFlag, GetClientFlag)   \
    X(std::string, clientDesc, GetClientDesc) \
    X(quint8, osFlag, GetOsFlag)           \
    X(quint32, cIP, GetClientIP)           \
    X(quint32, serverTime, GetServerTime)
ZOL_SP_MESSAGE_BEGIN(KickUserDeviceInform, 0x01040006, ZOL_FIELDS_KickUserDeviceInform)
ZOL_SP_MESSAGE_END

// The system signed a user out: reason 8 account locked, 11 account cancelled.
#define ZOL_FIELDS_SystemKickUserDeviceInform(X) \
    X(quint64, uid, GetUID)                      \
    X(quint8, reason, GetReason)
ZOL_SP_MESSAGE_BEGIN(SystemKickUserDeviceInform, 0x01040023, ZOL_FIELDS_SystemKickUserDeviceInform)
ZOL_SP_MESSAGE_END

// A client of the account signed in (clientStatus 0) or out (any other value).
#define ZOL_FIELDS_UserLoginLogoutInform(X)   \
    X(quint32, clientStatus, GetClientStatus) \
    X(quint8, reason, GetReason)              \
    X(quint32, clientType, GetClientType)     \
    X(std::string, cVer, GetClientVersion)    \
    X(std::string, cFlag, GetClientFlag)      \
    X(std::string, clientDesc, GetClientDesc) \
    X(quint8, osFlag, GetOsFlag)              \
    X(quint32, cIP, GetClientIP)              \
    X(quint32, serverTime, GetServerTime)
ZOL_SP_MESSAGE_BEGIN(UserLoginLogoutInform, 0x01040022, ZOL_FIELDS_UserLoginLogoutInform)
ZOL_SP_MESSAGE_END
