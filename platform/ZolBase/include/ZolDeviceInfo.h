#pragma once

#include <QString>

#include "zolbase_export.h"

// Describes the machine for reports.
class ZOLBASE_EXPORT ZolDeviceInfo
{
public:
    // The operating system's name and version, as the system tells it.
    static QString osDistributionInfo();
    // The machine's model as its firmware names it; "Unknown" when it does not.
    static QString deviceModel();
};
