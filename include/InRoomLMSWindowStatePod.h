/*
 * Carries three independent flags as a copyable value that Qt can hold in a QVariant, directly or
 * through a QSharedPointer; changing one flag leaves the others alone and notifies nobody.
 */
#pragma once

#include <QMetaType>
#include <QSharedPointer>

#include "zolcoreengine_export.h"

// Which learning windows are open in the classroom.
class ZOLCOREENGINE_EXPORT InRoomLMSWindowStatePod
{
public:
    // Doubles as the default constructor a Qt metatype needs; not being explicit, it also converts
    // a lone bool, so true gives (true, false, false).
    InRoomLMSWindowStatePod(bool isLMSWindowOpened = false, bool isExamWindowOpened = false,
                            bool isHomeworkWindowOpened = false);
    InRoomLMSWindowStatePod(const InRoomLMSWindowStatePod& other) = default;
    // Moving a bool copies it, so the source keeps its flags.
    InRoomLMSWindowStatePod(InRoomLMSWindowStatePod&& other) noexcept = default;
    InRoomLMSWindowStatePod& operator=(const InRoomLMSWindowStatePod& other);
    InRoomLMSWindowStatePod& operator=(InRoomLMSWindowStatePod&& other) noexcept;

    bool getIsLMSWindowOpened() const { return m_isLMSWindowOpened; }
    bool getIsExamWindowOpened() const { return m_isExamWindowOpened; }
    bool getIsHomeworkWindowOpened() const { return m_isHomeworkWindowOpened; }
    void setIsLMSWindowOpened(bool opened) { m_isLMSWindowOpened = opened; }
    void setIsExamWindowOpened(bool opened) { m_isExamWindowOpened = opened; }
    void setIsHomeworkWindowOpened(bool opened) { m_isHomeworkWindowOpened = opened; }

private:
    bool m_isLMSWindowOpened = false;
    bool m_isExamWindowOpened = false;
    bool m_isHomeworkWindowOpened = false;
};

// Must follow the complete class and stay outside any namespace.
Q_DECLARE_METATYPE(InRoomLMSWindowStatePod)
Q_DECLARE_METATYPE(QSharedPointer<InRoomLMSWindowStatePod>)
