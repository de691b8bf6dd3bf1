#pragma once

#include <QJsonArray>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "zolcoreengine_export.h"

// A lesson's count-down state, as the classroom reports it.
class ZOLCOREENGINE_EXPORT ClassCountDownTimePod
{
public:
    ClassCountDownTimePod(quint64 schoolId = 0, quint64 courseId = 0, quint64 lessonId = 0, int lessonIdentity = 0,
                          int lessonStatus = 0, int timeInSecond = 0, int prelectResult = 0,
                          QString tickText = QString(), QJsonArray userDeviceInfos = QJsonArray(), int status = 1,
                          QString startTime = QString(), qint64 extraValue1 = -1, quint64 extraValue2 = 0,
                          int extraValue3 = 0);
    ClassCountDownTimePod(const ClassCountDownTimePod& other);
    ClassCountDownTimePod(ClassCountDownTimePod&& other) noexcept;
    ClassCountDownTimePod& operator=(const ClassCountDownTimePod& other);
    ClassCountDownTimePod& operator=(ClassCountDownTimePod&& other) noexcept;
    ~ClassCountDownTimePod();

    // "schoolId:..,courseId:..,...,startTime:.." for the log; the device list
    // as compact JSON, the extra values left out. Field texts are inserted as
    // they are: a "%1" inside tickText stays "%1".
    QString toString() const;

    quint64 schoolId = 0;
    quint64 courseId = 0;
    quint64 lessonId = 0;
    int lessonIdentity = 0;
    int lessonStatus = 0;
    int timeInSecond = 0;
    int prelectResult = 0;
    QString tickText;
    QJsonArray userDeviceInfos;
    int status = 1;
    QString startTime;
    // Free for the client's use; carried and copied, never read here.
    qint64 extraValue1 = -1;
    quint64 extraValue2 = 0;
    int extraValue3 = 0;
};

Q_DECLARE_METATYPE(ClassCountDownTimePod)
Q_DECLARE_METATYPE(QSharedPointer<ClassCountDownTimePod>)
