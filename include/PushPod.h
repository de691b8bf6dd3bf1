#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "zolcoreengine_export.h"

// The push details of a study activity, as the service sends them in JSON.
class ZOLCOREENGINE_EXPORT PushPod
{
public:
    PushPod(int endDay = -1, QString nickname = QString(), quint64 studentUid = 0, QString openPage = QString());
    explicit PushPod(const QString& json);
    explicit PushPod(const QJsonObject& obj);
    PushPod(const PushPod& other);
    PushPod(PushPod&& other) noexcept;
    PushPod& operator=(const PushPod& other);
    PushPod& operator=(PushPod&& other) noexcept;
    ~PushPod();

    // Sets every field from obj; missing or mistyped keys give 0 or empty text.
    void initFromJsonObj(const QJsonObject& obj);

    int endDay = -1;
    QString nickname;
    quint64 studentUid = 0;
    QString openPage;
};

Q_DECLARE_METATYPE(PushPod)
Q_DECLARE_METATYPE(QSharedPointer<PushPod>)
