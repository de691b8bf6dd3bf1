#pragma once

#include <QMetaType>
#include <QtGlobal>

// Kind of classroom a window opens.
enum RoomType : qint32 {
    RoomTypeUnknown = 0,
    RoomTypeCourse = 1,
    RoomTypeOpenClass = 2,
    RoomTypeMicrolecture = 3,
    RoomTypeGuest = 4,
};

// Which page the assistant's help window shows.
enum HelpWidgetType : qint32 {
    HelpWidgetTypeNone = 0,
    HelpWidgetTypeHelp = 1,
    HelpWidgetTypeAssistant = 2,
    HelpWidgetTypeFeedback = 3,
};

Q_DECLARE_METATYPE(RoomType)
Q_DECLARE_METATYPE(HelpWidgetType)
