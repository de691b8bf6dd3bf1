#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

// A study activity opened from an entry of the to-do list.
struct OpenStudyActivityDetailFromToDoPod
{
    quint64 todoId = 0;
    quint64 schoolId = 0;
    quint64 courseId = 0;
    quint64 activityId = 0;
    QString url;
};

Q_DECLARE_METATYPE(OpenStudyActivityDetailFromToDoPod)
Q_DECLARE_METATYPE(QSharedPointer<OpenStudyActivityDetailFromToDoPod>)
