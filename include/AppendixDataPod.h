#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "DataPod.h"
#include "zolcoreengine_export.h"

// What is being done with a study activity, a code of the service. Any 32-bit
// code may arrive from JSON and is kept as it is.
enum class StudyActivityOption : qint32 {
    None = 0, // what JSON without a whole-number "option" gives
    Default = 101,
};

// The event about a study activity, a code of the service. Any 32-bit code may
// arrive from JSON and is kept as it is.
enum class StudyActivityEvent : qint32 {
    None = 0, // what JSON without a whole-number "event" gives
    Default = 2,
};

// An event about a study activity: its DataPod and the JSON it came in.
class ZOLCOREENGINE_EXPORT AppendixDataPod
{
public:
    AppendixDataPod(StudyActivityOption option = StudyActivityOption::Default,
                    StudyActivityEvent event = StudyActivityEvent::Default, QSharedPointer<DataPod> data = {},
                    unsigned int timeTag = 0, quint64 extraValue = 0);
    explicit AppendixDataPod(const QString& json);
    explicit AppendixDataPod(const QJsonObject& obj);
    AppendixDataPod(const AppendixDataPod& other);
    AppendixDataPod(AppendixDataPod&& other) noexcept;
    AppendixDataPod& operator=(const AppendixDataPod& other);
    AppendixDataPod& operator=(AppendixDataPod&& other) noexcept;
    ~AppendixDataPod();

    // Keeps obj whole in rawJson, then sets option, event, data (always a new
    // DataPod), bodyListCCInAppendix and timeTag; extraValue is left as it is.
    void initFromJsonObj(const QJsonObject& obj);

    // Same activity as other's: both pods and both data pods present and
    // the data pods the same activity.
    bool isSameActivity(const QSharedPointer<AppendixDataPod>& other) const;

    // True when data is present.
    bool isValid() const;

    StudyActivityOption option = StudyActivityOption::Default;
    StudyActivityEvent event = StudyActivityEvent::Default;
    QSharedPointer<DataPod> data;
    QJsonArray bodyListCCInAppendix;
    unsigned int timeTag = 0;
    quint64 extraValue = 0; // set by the client only; never read here
    QJsonObject rawJson;
};

Q_DECLARE_METATYPE(AppendixDataPod)
Q_DECLARE_METATYPE(QSharedPointer<AppendixDataPod>)
