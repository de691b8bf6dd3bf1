#pragma once

#include "zolbase_export.h"

// Version checks of the Windows the client runs on; false on other systems.
class ZOLBASE_EXPORT ZolWindowsVersion
{
public:
    static bool isWin10OrGreater();
};
