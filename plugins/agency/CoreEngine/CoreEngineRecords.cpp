/*
 * Ranks access servers by speed test: rate and delay become a quality level, and operator< sorts
 * by that level first. The copy, move and destroy members of the three records are plain
 * memberwise defaults.
 */
#include "CoreEngineRecords.h"

#include <tuple>

namespace ZolEngine {

ServiceGroupInfo::ServiceGroupInfo() = default;
ServiceGroupInfo::ServiceGroupInfo(const ServiceGroupInfo& other) = default;
ServiceGroupInfo::ServiceGroupInfo(ServiceGroupInfo&& other) noexcept = default;
ServiceGroupInfo& ServiceGroupInfo::operator=(const ServiceGroupInfo& other) = default;
ServiceGroupInfo& ServiceGroupInfo::operator=(ServiceGroupInfo&& other) noexcept = default;
ServiceGroupInfo::~ServiceGroupInfo() = default;

ServerSpeedInfo::ServerSpeedInfo() = default;
ServerSpeedInfo::ServerSpeedInfo(const ServerSpeedInfo& other) = default;
ServerSpeedInfo::ServerSpeedInfo(ServerSpeedInfo&& other) noexcept = default;
ServerSpeedInfo& ServerSpeedInfo::operator=(const ServerSpeedInfo& other) = default;
ServerSpeedInfo& ServerSpeedInfo::operator=(ServerSpeedInfo&& other) noexcept = default;
ServerSpeedInfo::~ServerSpeedInfo() = default;

ServerSpeedInfo::NetworkStatusLevel ServerSpeedInfo::getLevel() const
{
    // Must come before the delay checks: a fresh record has delay -2 as well and would otherwise
    // be rated unreachable.
    if (rate < 0)
        return LevelNotTested;
    // The rate bands count only below 500 ms: rate 97 at 120 ms is good, but at 500 ms it is poor.
    // A rate above 100 also ends up as poor.
    if (delay >= 0 && delay < 500) {
        if (rate >= 98 && rate <= 100)
            return LevelExcellent;
        if (rate >= 96 && rate <= 97)
            return LevelGood;
        if (rate >= 94 && rate <= 95)
            return LevelFair;
        return LevelPoor;
    }
    if (delay < 0)
        return LevelUnreachable;
    return LevelPoor;
}

bool ServerSpeedInfo::operator<(const ServerSpeedInfo& other) const
{
    // The rates are swapped between the sides so that the higher one sorts first: at equal level
    // and delay, 100 against 98 compares 98 < 100, which is true.
    return std::make_tuple(int(getLevel()), delay, other.rate)
        < std::make_tuple(int(other.getLevel()), other.delay, rate);
}

MediaServerInfo::MediaServerInfo() = default;
MediaServerInfo::MediaServerInfo(const MediaServerInfo& other) = default;
MediaServerInfo::MediaServerInfo(MediaServerInfo&& other) noexcept = default;
MediaServerInfo& MediaServerInfo::operator=(const MediaServerInfo& other) = default;
MediaServerInfo& MediaServerInfo::operator=(MediaServerInfo&& other) noexcept = default;
MediaServerInfo::~MediaServerInfo() = default;

} // namespace ZolEngine
