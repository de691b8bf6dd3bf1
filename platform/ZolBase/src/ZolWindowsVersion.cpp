/*
 * Tells whether the system is Windows 10 or later: the answer of ZolBaseUtils::platformAnswer()
 * decides first, and only System leads on to comparing the version of the running system.
 */
#include "ZolWindowsVersion.h"

#include <QOperatingSystemVersion>

#include "ZolBaseUtils.h"

bool ZolWindowsVersion::isWin10OrGreater()
{
    switch (ZolBaseUtils::platformAnswer()) {
    case ZolBaseUtils::PlatformAnswer::System:
        break;
    case ZolBaseUtils::PlatformAnswer::NotWindows:
    case ZolBaseUtils::PlatformAnswer::Windows64Before10:
        return false;
    case ZolBaseUtils::PlatformAnswer::Windows32Win10:
    case ZolBaseUtils::PlatformAnswer::Windows64Win10:
        return true;
    }
    // Versions of different systems never compare as greater or equal.
    return QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows10;
}
