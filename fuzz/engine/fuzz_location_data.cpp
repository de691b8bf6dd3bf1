// The location list and its version through the manager's own readers (the
// ones its reply handlers and file readers use), then the code lookups of its
// getters over what was read, in each interface language. The input is the
// list reply (or file); it is read as a version reply too. The codes looked up
// are a few fixed ones and every "country;state;city" the list itself names.
// Oracles beyond no sanitizer report: the version and list readers agree on
// what is a JSON object; the lookup of a well-formed code starts with the name
// of that code's country, and the city level falls back to it.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "LocationDataManager.h"

namespace {

const QStringList kLanguages{QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("zh-tw")};
// Most codes looked up per input, so that a long list stays within the time.
constexpr int kMaxCodes = 64;

QString codeOf(const QJsonValue& object)
{
    return object.toObject().value(QStringLiteral("Code")).toString();
}

// Codes the list names, the first of each level.
QStringList listedCodes(const QJsonObject& location)
{
    QStringList codes{QString(), QStringLiteral("1;11;8"), QStringLiteral("1;11;"), QStringLiteral("x;;")};
    const QJsonArray countries = location.value(QStringLiteral("CountryRegion")).toArray();
    for (const QJsonValue& country : countries) {
        const QString countryCode = codeOf(country);
        const QJsonValue states = country.toObject().value(QStringLiteral("State"));
        codes << countryCode + QStringLiteral(";;");
        const QJsonArray stateList = states.isArray() ? states.toArray() : QJsonArray{states};
        for (const QJsonValue& state : stateList) {
            const QJsonArray cities = state.toObject().value(QStringLiteral("City")).toArray();
            codes << countryCode + QLatin1Char(';') + codeOf(state) + QLatin1Char(';');
            for (const QJsonValue& city : cities) {
                codes << countryCode + QLatin1Char(';') + codeOf(state) + QLatin1Char(';') + codeOf(city);
                if (codes.size() >= kMaxCodes)
                    return codes;
            }
        }
    }
    return codes;
}

// The first country whose "Code" is the text `code`, as the lookups find it.
QJsonObject countryOf(const QJsonObject& location, const QString& code)
{
    const QJsonArray countries = location.value(QStringLiteral("CountryRegion")).toArray();
    for (const QJsonValue& country : countries) {
        const QJsonValue value = country.toObject().value(QStringLiteral("Code"));
        if (value.isString() && value.toString() == code)
            return country.toObject();
    }
    return QJsonObject();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QJsonObject location{{QStringLiteral("kept"), 1}};
    const bool read = LocationDataManager::parseLocationData(bytes, location);
    const bool versioned = LocationDataManager::parseVersion(bytes, -7) != -7 || read;
    if (read != versioned || (!read && location != QJsonObject{{QStringLiteral("kept"), 1}}))
        std::abort();
    if (!read)
        return 0;
    static const QRegularExpression wellFormed(QStringLiteral("\\A[A-Za-z0-9]+;[A-Za-z0-9]*;[A-Za-z0-9]*\\z"));
    for (const QString& code : listedCodes(location)) {
        const bool whole = wellFormed.match(code).hasMatch();
        const QJsonObject country = whole ? countryOf(location, code.section(QLatin1Char(';'), 0, 0)) : QJsonObject();
        for (const QString& lang : kLanguages) {
            const QString full = LocationDataManager::codeToString(location, code, lang);
            const QString city = LocationDataManager::codeToCityString(location, code, lang);
            // "country state city", the country's own name first; the city
            // level falls back to the country's name.
            if (full.count(QLatin1Char(' ')) < 2)
                std::abort();
            if (whole) {
                const QString name = LocationDataManager::objectToString(country, lang);
                if (!full.startsWith(name + QLatin1Char(' ')) || (!name.isEmpty() && city.isEmpty()))
                    std::abort();
            }
        }
    }
    return 0;
}
