#pragma once

// The user's profile: general information, configuration, avatar and the
// login information (telephone, e-mail, application secret).

#include <string>

#include "ServerProxy/MessageMacros.h"

// --- configuration information -------------------------------------------------
// The configuration text is the user's web data, a JSON text.
#define ZOL_FIELDS_GetUserConfigInfo_CfgInfo(X) \
    X(quint64, uid, GetUid)                     \
    X(quint8, passwordLevel, GetPasswordLevel)  \
    X(quint64, cloudDiskId, GetCloudDiskId)     \
    X(quint64, privacyFlags, GetPrivacyFlags)   \
    X(std::string, configText, GetConfigText)

struct GetUserConfigInfo {
    ZOL_SP_RECORD(CfgInfo, ZOL_FIELDS_GetUserConfigInfo_CfgInfo)
};

// --- general information and the complete user data -----------------------------
// Seven texts with a flag byte between the fourth and the fifth; the fourth
// text is the avatar URL JSON text.
#define ZOL_FIELDS_GetUserDataInfoNew_GeneralInfo(X) \
    X(quint64, uid, GetUid)                          \
    X(std::string, email, GetEmail)                  \
    X(std::string, mobile, GetMobile)                \
    X(std::string, account, GetAccount)              \
    X(std::string, avatarUrl, GetAvatarURL)          \
    X(quint8, profileFlag1, GetProfileFlag1)         \
    X(std::string, profileText2, GetProfileText2)    \
    X(std::string, profileText3, GetProfileText3)    \
    X(std::string, profileText1, GetProfileText1)

ZOL_SP_REQUEST_BEGIN(GetUserDataInfoNew, 0x83010010, ZOL_SP_NO_FIELDS)
    ZOL_SP_RECORD(GeneralInfo, ZOL_FIELDS_GetUserDataInfoNew_GeneralInfo)
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_GetUserDataInfoNew_Response(X)                  \
    X(GetUserDataInfoNew::GeneralInfo, generalInfo, GetGeneralInfo) \
    X(GetUserConfigInfo::CfgInfo, cfgInfo, GetCfgInfo)
ZOL_SP_MESSAGE_BEGIN(GetUserDataInfoNew::Response, 0x03010010, ZOL_FIELDS_GetUserDataInfoNew_Response)
ZOL_SP_MESSAGE_END

// --- changing the general information --------------------------------------------
// The texts and the byte are the client's, passed through unchanged.
#define ZOL_FIELDS_SetUserGeneralInfo(X) \
    X(quint64, uid, GetUid)              \
    X(std::string, text1, GetText1)      \
    X(quint8, flag, GetFlag)             \
    X(std::string, text2, GetText2)      \
    X(std::string, text3, GetText3)      \
    X(std::string, text4, GetText4)

ZOL_SP_REQUEST_BEGIN(SetUserGeneralInfo, 0x83010012, ZOL_FIELDS_SetUserGeneralInfo)
    SetUserGeneralInfo(quint64 userId, const std::string& first, quint8 flagByte, const std::string& second,
                       const std::string& third, const std::string& fourth)
        : uid(userId), text1(first), flag(flagByte), text2(second), text3(third), text4(fourth)
    {
    }
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_SetUserGeneralInfo_Response(X) \
    X(GetUserDataInfoNew::GeneralInfo, generalInfo, GetGeneralInfo)
ZOL_SP_MESSAGE_BEGIN(SetUserGeneralInfo::Response, 0x03010012, ZOL_FIELDS_SetUserGeneralInfo_Response)
ZOL_SP_MESSAGE_END

// --- privacy setting ------------------------------------------------------------
#define ZOL_FIELDS_SetUserPrivacyCfg(X) \
    X(quint64, flag, GetFlag)           \
    X(quint8, value, GetValue)

ZOL_SP_REQUEST_BEGIN(SetUserPrivacyCfg, 0x83010005, ZOL_FIELDS_SetUserPrivacyCfg)
    SetUserPrivacyCfg(quint64 privacyFlag, quint8 flagValue) : flag(privacyFlag), value(flagValue) {}
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_SetUserPrivacyCfg_Response(X) X(GetUserConfigInfo::CfgInfo, cfgInfo, GetCfgInfo)
ZOL_SP_MESSAGE_BEGIN(SetUserPrivacyCfg::Response, 0x03010005, ZOL_FIELDS_SetUserPrivacyCfg_Response)
ZOL_SP_MESSAGE_END

// --- pushes of profile changes ----------------------------------------------------
#define ZOL_FIELDS_UserInfoCfgSyncInform(X) X(GetUserConfigInfo::CfgInfo, cfgInfo, GetCfgInfo)
ZOL_SP_MESSAGE_BEGIN(UserInfoCfgSyncInform, 0x03010020, ZOL_FIELDS_UserInfoCfgSyncInform)
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_UserGeneralInfoSyncInform(X) \
    X(GetUserDataInfoNew::GeneralInfo, generalInfo, GetGeneralInfo)
ZOL_SP_MESSAGE_BEGIN(UserGeneralInfoSyncInform, 0x03010021, ZOL_FIELDS_UserGeneralInfoSyncInform)
ZOL_SP_MESSAGE_END

// The avatar URL text, usually a JSON text beginning with "{".
#define ZOL_FIELDS_UserAvatarURLSyncInform(X) X(std::string, avatarUrl, GetAvatarURL)
ZOL_SP_MESSAGE_BEGIN(UserAvatarURLSyncInform, 0x03010022, ZOL_FIELDS_UserAvatarURLSyncInform)
ZOL_SP_MESSAGE_END

// --- login information ------------------------------------------------------------
ZOL_SP_REQUEST_BEGIN(GetUserLogonInfo, 0x8201000B, ZOL_SP_NO_FIELDS)
    class Response;
ZOL_SP_REQUEST_END

// Dump() shows "***" in place of the application secret.
#define ZOL_FIELDS_GetUserLogonInfo_Response(X)   \
    X(std::string, mobile, GetMobile)             \
    X(std::string, email, GetEmail)               \
    X(quint8, accountProperty, GetAccountProperty) \
    X(std::string, appSecret, GetAppSecret)       \
    X(quint32, region, GetRegion)
ZOL_SP_MESSAGE_BEGIN(GetUserLogonInfo::Response, 0x0201000B, ZOL_FIELDS_GetUserLogonInfo_Response)
    std::string Dump() const override;
ZOL_SP_MESSAGE_END

// Info type: 0 password, 1 e-mail address, 2 telephone number changed.
#define ZOL_FIELDS_UserLoginInfoChangedInform(X) X(quint8, infoType, GetInfoType)
ZOL_SP_MESSAGE_BEGIN(UserLoginInfoChangedInform, 0x0201000E, ZOL_FIELDS_UserLoginInfoChangedInform)
ZOL_SP_MESSAGE_END
