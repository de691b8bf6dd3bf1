#include "ServerProxyQt/QtVariant.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <type_traits>

namespace zol::serverproxy::qt {

namespace {

std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

ConfigValue fromDouble(double d)
{
    // 2^63 and 2^64, both exact as doubles.
    constexpr double kSignedLimit = 9223372036854775808.0;
    constexpr double kUnsignedLimit = 18446744073709551616.0;
    if (std::isfinite(d) && std::trunc(d) == d) {
        if (d >= -kSignedLimit && d < kSignedLimit)
            return qint64(d);
        if (d >= 0 && d < kUnsignedLimit)
            return quint64(d);
    }
    return toUtf8(QString::number(d, 'g', QLocale::FloatingPointShortest));
}

std::string compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<std::string> texts(const QVariantList& list)
{
    std::vector<std::string> out;
    out.reserve(size_t(list.size()));
    for (const QVariant& element : list)
        out.push_back(toUtf8(element.toString()));
    return out;
}

} // namespace

QVariant toQVariant(const ConfigValue& value)
{
    return std::visit(
        [](const auto& v) -> QVariant {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return QVariant();
            } else if constexpr (std::is_same_v<V, bool>) {
                return QVariant(v);
            } else if constexpr (std::is_same_v<V, qint64>) {
                return QVariant(qlonglong(v));
            } else if constexpr (std::is_same_v<V, quint64>) {
                return QVariant(qulonglong(v));
            } else if constexpr (std::is_same_v<V, std::string>) {
                return QVariant(QString::fromStdString(v));
            } else {
                QStringList list;
                list.reserve(int(v.size()));
                for (const std::string& element : v)
                    list.append(QString::fromStdString(element));
                return QVariant(list);
            }
        },
        value);
}

ConfigValue fromQVariant(const QVariant& value)
{
    if (!value.isValid())
        return std::monostate();
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return qint64(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return quint64(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return fromDouble(value.toDouble());
    case QMetaType::QString:
        return toUtf8(value.toString());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return std::string(bytes.constData(), size_t(bytes.size()));
    }
    case QMetaType::QStringList: {
        std::vector<std::string> out;
        for (const QString& element : value.toStringList())
            out.push_back(toUtf8(element));
        return out;
    }
    case QMetaType::QVariantList:
        return texts(value.toList());
    case QMetaType::QVariantMap:
        return compactJson(QJsonObject::fromVariantMap(value.toMap()));
    case QMetaType::QVariantHash:
        return compactJson(QJsonObject::fromVariantHash(value.toHash()));
    case QMetaType::QJsonValue:
        return fromQVariant(value.toJsonValue().toVariant());
    case QMetaType::QJsonArray:
        return texts(value.toJsonArray().toVariantList());
    case QMetaType::QJsonObject:
        return compactJson(value.toJsonObject());
    default:
        if (value.canConvert<QString>())
            return toUtf8(value.toString());
        return std::monostate();
    }
}

} // namespace zol::serverproxy::qt
