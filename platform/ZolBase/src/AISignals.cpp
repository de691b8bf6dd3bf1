#include "AISignals.h"

AISignals& AISignals::instance()
{
    // Never destroyed: hubs of other libraries may stay connected until exit.
    static AISignals* const hub = new AISignals;
    return *hub;
}

AISignals::AISignals() = default;
AISignals::~AISignals() = default;
