#pragma once

#include "ZolBaseUtils.h"

// The platform questions answer for another system while it lives.
class PlatformAs
{
public:
    explicit PlatformAs(ZolBaseUtils::PlatformAnswer answer) { ZolBaseUtils::setPlatformAnswer(answer); }
    ~PlatformAs() { ZolBaseUtils::setPlatformAnswer(ZolBaseUtils::PlatformAnswer::System); }
    PlatformAs(const PlatformAs&) = delete;
    PlatformAs& operator=(const PlatformAs&) = delete;
};
