/*
 * Reduces a JSON object to one int by walking its fields and recursing into nested objects.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

// Touches every field so that nothing parsed is left unread.
inline int readFields(const QJsonObject& object)
{
    int size = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isString())
            size += value.toString().size();
        else if (value.isObject())
            size += readFields(value.toObject());
        else if (value.isArray())
            size += value.toArray().size();
        else
            size += int(value.toDouble());
    }
    return size;
}
