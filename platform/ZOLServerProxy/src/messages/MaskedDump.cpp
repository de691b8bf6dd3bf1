#include "MaskedDump.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "ServerProxy/MessageProcessor.h"

namespace zol::serverproxy::detail {

std::string maskedDump(const MessageProcessor& message, std::initializer_list<const char*> secretFields)
{
    QVariantMap all = message.fields();
    for (const char* name : secretFields) {
        const QString key = QString::fromLatin1(name);
        const auto it = all.find(key);
        if (it != all.end() && !it->toString().isEmpty())
            *it = QStringLiteral("***");
    }
    all.insert(QStringLiteral("responseCode"), message.GetResponseCode());
    all.insert(QStringLiteral("sequence"), message.GetSequence());
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(all)).toJson(QJsonDocument::Compact);
    return std::string(message.messageName()) + " " + json.toStdString();
}

} // namespace zol::serverproxy::detail
