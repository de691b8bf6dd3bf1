#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

// A record that one window hands to another through the hubs and the state
// store without the engine looking inside: what it is about and its data.
struct OpaqueCommonPod
{
    QString kind;
    QJsonObject data;
};

Q_DECLARE_METATYPE(OpaqueCommonPod)
Q_DECLARE_METATYPE(QSharedPointer<OpaqueCommonPod>)
