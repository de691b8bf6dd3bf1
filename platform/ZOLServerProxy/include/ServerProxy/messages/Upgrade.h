#pragma once

// Check-in and the server's information about client versions.

#include <string>
#include <vector>

#include "ServerProxy/MessageMacros.h"

// --- check-in (made by the access client itself) -----------------------------------
// One entry of the release notes: a version and its notes.
#define ZOL_FIELDS_CheckIn_VersionNode(X) \
    X(std::string, first, GetFirst)       \
    X(std::string, second, GetSecond)

struct CheckIn {
    ZOL_SP_RECORD(VersionNode, ZOL_FIELDS_CheckIn_VersionNode)
    class Response;
};

// upgradeInfo is the upgrade-information JSON text.
#define ZOL_FIELDS_CheckIn_Response(X)            \
    X(std::string, currentVersion, GetCurrentVersion) \
    X(std::string, upgradeAddress, GetUpgradeAddress) \
    X(QByteArray, upgradeInfo, GetUpgradeInfo)    \
    X(std::vector<CheckIn::VersionNode>, versionList, GetVersionList)
ZOL_SP_MESSAGE_BEGIN(CheckIn::Response, 0x01040012, ZOL_FIELDS_CheckIn_Response)
ZOL_SP_MESSAGE_END

// --- upgrade information ----------------------------------------------------------
ZOL_SP_REQUEST_BEGIN(GetUpgradeInfo, 0x81040013, ZOL_SP_NO_FIELDS)
    class Response;
ZOL_SP_REQUEST_END

// upgradeInfo is a JSON text of upgrade rules.
#define ZOL_FIELDS_GetUpgradeInfo_Response(X)           \
    X(std::string, currentVersion, GetCurrentVersion)       \
    X(std::string, compatibleVersion, GetCompatibleVersion) \
    X(std::string, upgradeAddress, GetUpgradeAddress)       \
    X(std::string, upgradeInfo, GetUpgradeInfo)
ZOL_SP_MESSAGE_BEGIN(GetUpgradeInfo::Response, 0x01040013, ZOL_FIELDS_GetUpgradeInfo_Response)
ZOL_SP_MESSAGE_END

// Pushed when the server's upgrade information changes.
#define ZOL_FIELDS_UpgradeInfoUpdatedInform(X)              \
    X(std::string, upgradeInfo, GetUpgradeInfo)             \
    X(std::string, compatibleVersion, GetCompatibleVersion) \
    X(std::string, upgradeAddress, GetUpgradeAddress)
ZOL_SP_MESSAGE_BEGIN(UpgradeInfoUpdatedInform, 0x01040027, ZOL_FIELDS_UpgradeInfoUpdatedInform)
ZOL_SP_MESSAGE_END
