#pragma once

#include <QJsonValue>
#include <QVariant>

// The conversions of a settings reply's values shared by the records and the
// manager: through the variant, so that numbers written as text still count.
namespace Org::schooljson {

inline int integerOf(const QJsonValue& value)
{
    return value.toVariant().toInt();
}

inline bool truthOf(const QJsonValue& value)
{
    return value.toVariant().toBool();
}

} // namespace Org::schooljson
