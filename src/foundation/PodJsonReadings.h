#pragma once

// How the pods read the service's JSON values. Internal to the library.

#include <QJsonValue>
#include <QString>
#include <QVariant>

namespace PodJsonReadings {

// A JSON number or a decimal text, read through its variant's text in base 10.
// Anything that is not an unsigned decimal (a negative or fractional number,
// an exponent form, other text, a missing key) gives 0.
inline qulonglong unsignedTextNumber(const QJsonValue& value)
{
    return value.toVariant().toString().toULongLong(nullptr, 10);
}

// The low 32 bits of unsignedTextNumber.
inline quint32 unsignedTextNumber32(const QJsonValue& value)
{
    return static_cast<quint32>(unsignedTextNumber(value));
}

// The value's text through its variant, so a number becomes its decimal text.
inline QString valueText(const QJsonValue& value)
{
    return value.toVariant().toString();
}

} // namespace PodJsonReadings
