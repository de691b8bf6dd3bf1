#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

namespace ZolEngine {

// A lesson as the course windows show it at one moment.
struct SnapshotLesson
{
    quint64 lessonId = 0;
    quint64 classId = 0;
    quint64 courseId = 0;
    quint64 schoolId = 0;
    QString name;
    qint64 startTime = 0; // ms since the epoch
    qint64 endTime = 0;   // ms since the epoch
};

} // namespace ZolEngine

Q_DECLARE_METATYPE(ZolEngine::SnapshotLesson)
Q_DECLARE_METATYPE(QSharedPointer<ZolEngine::SnapshotLesson>)
