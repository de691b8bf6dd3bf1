#include "ZolWindowsVersion.h"

#include <QOperatingSystemVersion>

bool ZolWindowsVersion::isWin10OrGreater()
{
    // Versions of different systems never compare as greater or equal.
    return QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows10;
}
