/*
 * Turns the account list into the text of one JSON array and back, held under a single key of the
 * default ZolSettings store. Saving and reading share the key and field constants, so changing one
 * of them makes lists already stored unreadable.
 */
#include "SettingLocalAccount.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ZolSettings.h"

namespace {

const QString kLocalAccountKey = QStringLiteral("LocalAccount/List");
const QString kAccountField = QStringLiteral("account");
const QString kUidField = QStringLiteral("uid");

} // namespace

bool SettingLocalAccount::readLocalAccount(QVector<UserAccountInfo>& accounts)
{
    accounts.clear();
    const QByteArray text = ZolSettings::instance()->getSetting(kLocalAccountKey).toString().toUtf8();
    if (text.isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // A stored "[]" passes this check, so a saved empty list reads back as true with no accounts.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    for (const QJsonValue& value : document.array()) {
        // An entry that is not an object still yields an account, with an empty name and uid 0,
        // since these conversions fall back to defaults.
        const QJsonObject entry = value.toObject();
        UserAccountInfo info;
        info.account = entry.value(kAccountField).toString();
        // Ids are kept as decimal text: a JSON number cannot hold every 64-bit id.
        info.uid = entry.value(kUidField).toString().toULongLong();
        accounts.append(info);
    }
    return true;
}

bool SettingLocalAccount::saveLocalAccount(const QVector<UserAccountInfo>& accounts)
{
    QJsonArray list;
    for (const UserAccountInfo& info : accounts)
        list.append(QJsonObject{{kAccountField, info.account}, {kUidField, QString::number(info.uid)}});
    const QString text = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    ZolSettings::instance()->setSetting(kLocalAccountKey, text, true);
    return true;
}
