/*
 * Turns request parameters into a query, a form body or JSON text and puts the result in a
 * ZolNetworkTask, which sends nothing until the caller runs it. GET appends the encoded parameters
 * to the address, while the two POST forms carry them in the body with the matching content type.
 * The JSON writer walks nested values by mutual recursion, and the form encoder calls it for
 * nested objects. The QString overloads convert the address and forward.
 */
#include "ZolNetworkUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "ProxyPolicy.h"

namespace {

// QJsonDocument writes every number through a double, which changes 64-bit
// ids above 2^53; this writer keeps integers exact.
QByteArray jsonLeaf(const QJsonValue& value)
{
    // The value is wrapped in an array because a document holds an array or an object, not a bare
    // value; cutting the first and last byte turns ["a"] into "a", with quotes and escapes kept.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Declared ahead because the templates below call these overloads, which call the templates in
// turn for nested values.
QByteArray jsonText(const QJsonValue& value);
QByteArray jsonText(const QVariant& value);

// "{...}" of a map whose keys are texts (QJsonObject, QVariantMap).
template <class Map>
QByteArray jsonObjectText(const Map& map)
{
    QByteArray out = "{";
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // A size above 1 means an entry already follows the opening brace, so an empty map gives
        // {} and no comma leads or trails.
        if (out.size() > 1)
            out += ',';
        out += jsonLeaf(it.key()) + ':' + jsonText(it.value());
    }
    return out + '}';
}

// "[...]" of a list (QJsonArray, QVariantList).
template <class List>
QByteArray jsonArrayText(const List& list)
{
    QByteArray out = "[";
    for (const auto& item : list) {
        if (out.size() > 1)
            out += ',';
        out += jsonText(item);
    }
    return out + ']';
}

QByteArray jsonText(const QJsonValue& value)
{
    if (value.isObject())
        return jsonObjectText(value.toObject());
    if (value.isArray())
        return jsonArrayText(value.toArray());
    if (value.isDouble()) {
        // A number held as a 64-bit integer is printed from that integer: 9007199254740993 stays
        // as it is, where a double would give 9007199254740992. Other numbers go to jsonLeaf().
        const QVariant number = value.toVariant();
        if (number.userType() == QMetaType::LongLong)
            return QByteArray::number(number.toLongLong());
    }
    return jsonLeaf(value);
}

QByteArray jsonText(const QVariant& value)
{
    // Signed and unsigned types are kept apart because 18446744073709551615 would come out as -1
    // through toLongLong().
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QByteArray::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QByteArray::number(value.toULongLong());
    case QMetaType::QJsonValue:
        return jsonText(value.toJsonValue());
    case QMetaType::QJsonObject:
        return jsonObjectText(value.toJsonObject());
    case QMetaType::QJsonArray:
        return jsonArrayText(value.toJsonArray());
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.toJsonDocument();
        return document.isArray() ? jsonArrayText(document.array()) : jsonObjectText(document.object());
    }
    case QMetaType::QVariantMap:
        return jsonObjectText(value.toMap());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return jsonArrayText(value.toList());
    default:
        return jsonText(QJsonValue::fromVariant(value));
    }
}

} // namespace

QString ZolNetworkUtil::RequestParams::valueText(const QVariant& value)
{
    // Unlike in jsonText(), a plain text comes back without quotes, since it becomes a form value;
    // objects and maps become JSON text.
    switch (value.userType()) {
    case QMetaType::QJsonArray:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonDocument:
    case QMetaType::QVariantMap:
        return QString::fromUtf8(jsonText(value));
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        if (json.isArray() || json.isObject())
            return QString::fromUtf8(jsonText(json));
        return json.toVariant().toString();
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

QByteArray ZolNetworkUtil::RequestParams::toUrlEncoded() const
{
    QByteArray encoded;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (!encoded.isEmpty())
            encoded += '&';
        // Key and value are encoded separately, before the separators are added, so a value a&b
        // becomes a%26b and cannot split the pair.
        encoded += it.key().toUtf8().toPercentEncoding();
        encoded += '=';
        encoded += valueText(it.value()).toUtf8().toPercentEncoding();
    }
    return encoded;
}

QByteArray ZolNetworkUtil::RequestParams::toJson() const
{
    return jsonObjectText(m_values);
}

ZolNetworkUtil& ZolNetworkUtil::instance()
{
    static ZolNetworkUtil util;
    return util;
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::get(const QString& url, const RequestParams& params)
{
    return get(QUrl(url), params);
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::get(const QUrl& url, const RequestParams& params)
{
    QUrl target = url;
    if (!params.isEmpty()) {
        // A query already in the address is kept in encoded form and comes first: a=1 with the
        // parameter b=2 gives a=1&b=2. Without parameters the address stays untouched.
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty())
            query += '&';
        query += params.toUrlEncoded();
        target.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return makeTask("GET", target, QByteArray(), QByteArray());
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::post(const QString& url, const RequestParams& params)
{
    return post(QUrl(url), params);
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::post(const QUrl& url, const RequestParams& params)
{
    return makeTask("POST", url, params.toJson(), "application/json");
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::postUrlEncoded(const QString& url, const RequestParams& params)
{
    return postUrlEncoded(QUrl(url), params);
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::postUrlEncoded(const QUrl& url, const RequestParams& params)
{
    return makeTask("POST", url, params.toUrlEncoded(), "application/x-www-form-urlencoded");
}

QString ZolNetworkUtil::apiUrl()
{
    return webproxy::setting("ApiUrl", QString()).toString();
}

QString ZolNetworkUtil::buildApiUrl(const QString& path, const QString& baseOverride)
{
    QString base = baseOverride.isEmpty() ? apiUrl() : baseOverride;
    // Slashes are trimmed on both sides so that exactly one joins them: base "host//" and path
    // "/v1/x" give "host/v1/x". An empty path leaves "host/".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return base + QLatin1Char('/') + tail;
}

std::shared_ptr<ZolNetworkTask> ZolNetworkUtil::makeTask(const QByteArray& method, const QUrl& url,
                                                         const QByteArray& body, const QByteArray& contentType)
{
    // The task needs a shared_ptr owner before run(), which calls shared_from_this() to keep it
    // alive until the job completes.
    return std::shared_ptr<ZolNetworkTask>(new ZolNetworkTask(method, url, body, contentType));
}
