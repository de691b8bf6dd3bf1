/*
 * Keeps three window flags set together at construction, where the type is also registered with
 * Qt's meta-type system for use in queued signals; assignment copies or moves them memberwise.
 */
#include "InRoomLMSWindowStatePod.h"

#include "PodMetaTypes.h"

InRoomLMSWindowStatePod::InRoomLMSWindowStatePod(bool isLMSWindowOpened, bool isExamWindowOpened,
                                                 bool isHomeworkWindowOpened)
    : m_isLMSWindowOpened(isLMSWindowOpened), m_isExamWindowOpened(isExamWindowOpened),
      m_isHomeworkWindowOpened(isHomeworkWindowOpened)
{
    PodMetaTypes::registerOnce<InRoomLMSWindowStatePod>();
}

InRoomLMSWindowStatePod& InRoomLMSWindowStatePod::operator=(const InRoomLMSWindowStatePod& other) = default;
InRoomLMSWindowStatePod& InRoomLMSWindowStatePod::operator=(InRoomLMSWindowStatePod&& other) noexcept = default;
