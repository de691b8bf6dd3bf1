#include "MaskedDump.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "ServerProxy/MessageProcessor.h"

namespace zol::serverproxy::detail {

std::string maskedDump(const char* name, QVariantMap fields, std::initializer_list<const char*> secretFields,
                       const QVariantMap& extra)
{
    for (const char* secret : secretFields) {
        const auto it = fields.find(QString::fromLatin1(secret));
        if (it != fields.end() && !it->toString().isEmpty())
            *it = QStringLiteral("***");
    }
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson(QJsonDocument::Compact);
    return std::string(name) + " " + json.toStdString();
}

std::string maskedDump(const MessageProcessor& message, std::initializer_list<const char*> secretFields)
{
    return maskedDump(message.messageName(), message.fields(), secretFields,
                      {{QStringLiteral("responseCode"), message.GetResponseCode()},
                       {QStringLiteral("sequence"), message.GetSequence()}});
}

} // namespace zol::serverproxy::detail
