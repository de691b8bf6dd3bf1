#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "zolbase_export.h"

namespace ZolBaseUtils {

// Parses text as a JSON object; anything else (bad JSON, an array) gives an empty object.
inline QJsonObject stringToJsonObject(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

} // namespace ZolBaseUtils
