#include "CoreEngineRecords.h"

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

MediaServerInfo::MediaServerInfo() = default;
MediaServerInfo::MediaServerInfo(const MediaServerInfo& other) = default;
MediaServerInfo::MediaServerInfo(MediaServerInfo&& other) noexcept = default;
MediaServerInfo& MediaServerInfo::operator=(const MediaServerInfo& other) = default;
MediaServerInfo& MediaServerInfo::operator=(MediaServerInfo&& other) noexcept = default;
MediaServerInfo::~MediaServerInfo() = default;

} // namespace ZolEngine
