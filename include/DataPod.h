#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "PushPod.h"
#include "zolcoreengine_export.h"

// The kind of a study activity, a code of the service. Any 32-bit code may
// arrive from JSON and is kept as it is; only the fallback and the default
// are named here.
enum class StudyActivityType : quint32 {
    Unknown = 0, // what JSON without a usable "type" gives
    Default = 1,
};

// One study activity, as the service sends it in JSON.
class ZOLCOREENGINE_EXPORT DataPod
{
public:
    DataPod(unsigned int activityId = 0, StudyActivityType type = StudyActivityType::Default, int bizId = 0,
            unsigned int courseId = 0, QString courseName = QString(), QString title = QString(),
            unsigned int startTime = 0, unsigned int endTime = 0, QSharedPointer<PushPod> push = {});
    explicit DataPod(const QString& json);
    explicit DataPod(const QJsonObject& obj);
    DataPod(const DataPod& other);
    DataPod(DataPod&& other) noexcept;
    DataPod& operator=(const DataPod& other);
    DataPod& operator=(DataPod&& other) noexcept;
    ~DataPod();

    // Sets every field from obj, push included (always a new PushPod).
    void initFromJsonObj(const QJsonObject& obj);

    // Same activity: equal activityId, type, courseName, courseId and bizId;
    // false when other is null.
    bool isSameActivity(const QSharedPointer<DataPod>& other) const;

    unsigned int activityId = 0;
    StudyActivityType type = StudyActivityType::Default;
    int bizId = 0;
    unsigned int courseId = 0;
    QString courseName;
    QString title;
    unsigned int count = 0;
    unsigned int startTime = 0;
    unsigned int endTime = 0;
    QSharedPointer<PushPod> push;
};

Q_DECLARE_METATYPE(DataPod)
Q_DECLARE_METATYPE(QSharedPointer<DataPod>)
