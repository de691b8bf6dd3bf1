/*
 * Keeps a JSON list of countries, states and cities in memory and turns codes such as "1;11;8"
 * into names in the UI language. The first instance() call loads the list from the data folder, or
 * from the built-in resource when no file is there, and then requests the server's version. That
 * reply decides whether the list itself is fetched; a fetched list is saved and read back into
 * m_locationData. Lookups use whatever list is loaded at that moment.
 */
#include "LocationDataManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QVariant>

#include <functional>

#include "CoreEngine.h"
#include "EngineGate.h"
#include "EngineLog.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"
#include "ZolSafeFile.h"
#include "ZolSettings.h"

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/LocationDataManager";
// Limits the repeated requests after a list could not be read back; without it an unusable list on
// the server would be fetched forever.
constexpr int kMaxRetries = 5;
// Stands in for any code that normalisedCode() refuses. It must itself have three parts, as
// namesOf() splits it without another check.
const QString kDefaultCode = QStringLiteral("1;11;8");

QString folderPath()
{
    return ZolBaseUtils::productDataFolder() + QStringLiteral("/locationdata");
}

QString versionPath()
{
    return folderPath() + QStringLiteral("/version.json");
}

QString dataPath()
{
    return folderPath() + QStringLiteral("/data.json");
}

QString remoteListPath()
{
    return folderPath() + QStringLiteral("/locList.json");
}

// The base is asked from the engine on each call, not stored, so a later request picks up a
// changed one.
QString staticUrl(const QString& path)
{
    const QString base = ZolEngine::detail::callLiveEngine<QString>(
        [](ZolEngine::CoreEngine* engine) { return engine->cdnStaticUrl(); }, QString());
    return ZolBaseUtils::urlSplicing({base, path});
}

// Replaces the file only when the whole body was written: a failed write
// (a full disk, a cut connection never gets here) keeps the previous file.
bool writeWhole(const QString& path, const QByteArray& body)
{
    return ZolSafeFile::write(path, body);
}

QString normalisedCode(const QString& code)
{
    // Both semicolons are required, but only the country must be non-empty: "1;;" and "1;11;"
    // pass, "1;11" and "" become the default code. \z refuses a trailing newline, which $ would
    // let through.
    static const QRegularExpression pattern(QStringLiteral("\\A(?:[A-Za-z0-9]+;[A-Za-z0-9]*;[A-Za-z0-9]*)\\z"));
    return pattern.match(code).hasMatch() ? code : kDefaultCode;
}

// "Code" as text: a JSON number is no text.
QString codeText(const QJsonValue& value)
{
    return value.toString();
}

// The first object of `list` whose "Code" as text is `code`; empty when none.
QJsonObject findByCode(const QJsonValue& list, const QString& code)
{
    const QJsonArray items = list.toArray();
    for (const QJsonValue& item : items) {
        const QJsonObject object = item.toObject();
        // The isString() test is needed besides the comparison: a missing or numeric "Code" reads
        // as empty text and would otherwise match an empty code, such as the state in "1;;".
        if (object.value(QStringLiteral("Code")).isString() && codeText(object.value(QStringLiteral("Code"))) == code)
            return object;
    }
    return QJsonObject();
}

// Names found for one code; a level that was not found stays empty.
struct Names
{
    QString country;
    QString state;
    QString city;
};

} // namespace

QAtomicPointer<LocationDataManager> LocationDataManager::m_pInstance;

LocationDataManager* LocationDataManager::instance()
{
    // Taken without the lock, so a nested call made from request() below returns here and does not
    // wait for the mutex its own thread holds.
    LocationDataManager* manager = m_pInstance.loadAcquire();
    if (manager)
        return manager;
    static QMutex creation;
    QMutexLocker locker(&creation);
    // Loaded again under the lock: another thread may have created the object while this one
    // waited.
    manager = m_pInstance.loadAcquire();
    if (!manager) {
        // The constructor must not reach instance(): the pointer is not published yet and the
        // mutex, which is not recursive, is held, so the thread would block itself.
        manager = new LocationDataManager();
        m_pInstance.storeRelease(manager);
        // After publishing: request() may reach instance() again.
        manager->request();
    }
    return manager;
}

LocationDataManager::LocationDataManager() : QObject(nullptr)
{
    generatePath();
    readLocationData();
}

LocationDataManager::~LocationDataManager()
{
    // Clears the pointer only if it still names this object; the next instance() call then creates
    // a new one.
    m_pInstance.testAndSetOrdered(this, nullptr);
}

void LocationDataManager::generatePath()
{
    const QString folder = folderPath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
}

// Returns true on failure, the reverse of parseLocationData(), to suit m_readFailed. After a
// failure m_locationData keeps the list it had.
bool LocationDataManager::readLocationData()
{
    QString path = dataPath();
    // The built-in list serves as long as no download has been saved.
    if (!QFileInfo::exists(path))
        path = QStringLiteral(":/im/data/UserInfo/locList.json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ZOL_ENGINE_INFO(kLogFile) << "open countrycode file error";
        return true;
    }
    if (!parseLocationData(file.readAll(), m_locationData)) {
        ZOL_ENGINE_INFO(kLogFile) << "json format error";
        return true;
    }
    return false;
}

// Any JSON object is accepted; one without "Location" gives an empty list, in which no code is
// found. Broken text or an array returns false and leaves `location` untouched.
bool LocationDataManager::parseLocationData(const QByteArray& bytes, QJsonObject& location)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return false;
    location = document.object().value(QStringLiteral("Location")).toObject();
    return true;
}

// The default is only for bytes that are no JSON object. {"locListVersion": 7} gives 7, while an
// object without a numeric version gives 0.
int LocationDataManager::parseVersion(const QByteArray& bytes, int defaultVersion)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return defaultVersion;
    return document.object().value(QStringLiteral("locListVersion")).toInt();
}

int LocationDataManager::readLocalVersion(int defaultVersion)
{
    QFile file(versionPath());
    if (!file.exists()) {
        ZOL_ENGINE_INFO(kLogFile) << "version file not exists";
        return defaultVersion;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ZOL_ENGINE_INFO(kLogFile) << "open version file error";
        return defaultVersion;
    }
    const QByteArray bytes = file.readAll();
    // Checked here only to log the error; parseVersion() would return the same default silently.
    if (!QJsonDocument::fromJson(bytes).isObject()) {
        ZOL_ENGINE_INFO(kLogFile) << "json format error";
        return defaultVersion;
    }
    return parseVersion(bytes, defaultVersion);
}

void LocationDataManager::request()
{
    const QString url = staticUrl(QStringLiteral("/client/json/phonecountrycode/config.json"));
    ZolNetworkUtil::instance().get(url)->run().then(
        this, [this](std::shared_ptr<ZolNetworkResult> result) { onVersionResponse(result); });
}

void LocationDataManager::requestData()
{
    const QString url = staticUrl(QStringLiteral("/client/json/phonecountrycode/locList.json"));
    ZolNetworkUtil::instance().get(url)->run().then(
        this, [this](std::shared_ptr<ZolNetworkResult> result) { onLocationDataResponse(result); });
}

void LocationDataManager::onVersionResponse(const std::shared_ptr<ZolNetworkResult>& result)
{
    // A failed request changes nothing and is not repeated from here; the loaded list stays in
    // use.
    if (!result || result->qtNetworkError() != 0) {
        ZOL_ENGINE_INFO(kLogFile) << QStringLiteral("request countrycode version error: %1")
                                             .arg(result ? result->qtNetworkError() : -1);
        return;
    }
    const QByteArray body = result->getBytesData();
    // The defaults differ so that a remote body without a version, 0, does not look equal to a
    // missing local file, -1.
    const int remoteVersion = parseVersion(body, 0);
    const int localVersion = readLocalVersion(-1);
    // A failed read forces a new download even when the versions match; otherwise a retry would
    // end here, as the version file has already been written. Versions are tested for equality, so
    // a lower one on the server is fetched too.
    const bool upToDate = !m_readFailed && remoteVersion == localVersion && QFileInfo::exists(remoteListPath());
    if (upToDate)
        return;
    requestData();
    if (!writeWhole(versionPath(), body))
        ZOL_ENGINE_INFO(kLogFile) << "open version file error";
}

void LocationDataManager::onLocationDataResponse(const std::shared_ptr<ZolNetworkResult>& result)
{
    if (!result || result->qtNetworkError() != 0) {
        ZOL_ENGINE_INFO(kLogFile) << QStringLiteral("request data file error: %1")
                                             .arg(result ? result->qtNetworkError() : -1);
        return;
    }
    const QByteArray body = result->getBytesData();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Tested before writing, so that a body that is not JSON does not replace the saved list.
    if (body.isEmpty() || document.isNull() || document.isEmpty()) {
        ZOL_ENGINE_INFO(kLogFile) << "reply is invalid";
        return;
    }
    if (!writeWhole(dataPath(), body))
        ZOL_ENGINE_INFO(kLogFile) << "open data file error";
    // Read back from disk instead of taken from `body`, so that memory holds what the next start
    // will load. If the write failed, this loads the previous file or the built-in list.
    m_readFailed = readLocationData();
    // A retry starts over with the version request. A later success does not set the count back.
    if (m_readFailed && m_retryCount < kMaxRetries) {
        ++m_retryCount;
        request();
    }
}

QJsonObject LocationDataManager::getLocationDataJsonObject() const
{
    return m_locationData;
}

QString LocationDataManager::locationObjectToString(const QJsonObject& object)
{
    return objectToString(object, ZolSettings::instance()->getUiLang());
}

// The match is exact: any language but "zh" and "zh-tw", even "zh-TW", gets the English name. A
// missing translation gives an empty string, with no fallback to another language.
QString LocationDataManager::objectToString(const QJsonObject& object, const QString& lang)
{
    if (!object.contains(QStringLiteral("Name")))
        return QString();
    const QJsonObject names = object.value(QStringLiteral("Name")).toObject();
    if (lang == QLatin1String("zh"))
        return names.value(QStringLiteral("zh")).toString();
    if (lang == QLatin1String("zh-tw"))
        return names.value(QStringLiteral("zh-tw")).toString();
    return names.value(QStringLiteral("en")).toString();
}

namespace {

// The names of a code in the list; `cityLevel` follows the city-level rules
// (no empty city replaced, the city of a "State" object by the state code).
Names namesOf(const QJsonObject& location, const QString& code, bool cityLevel,
              const std::function<QString(const QJsonObject&)>& nameOf)
{
    const QStringList parts = normalisedCode(code).split(QLatin1Char(';'));
    const QString countryCode = parts.value(0);
    const QString stateCode = parts.value(1);
    QString cityCode = parts.value(2);
    // "1;11;" names no city, so outside the city level 11 is looked up as the city code as well.
    if (!cityLevel && cityCode.isEmpty())
        cityCode = stateCode;

    Names names;
    const QJsonObject country = findByCode(location.value(QStringLiteral("CountryRegion")), countryCode);
    if (country.isEmpty())
        return names;
    names.country = nameOf(country);
    const QJsonValue states = country.value(QStringLiteral("State"));
    // The list has two shapes. A "State" object holds the cities directly, and the state name then
    // stays empty; a "State" array holds states that each have their own cities. For "1;11;8" at
    // city level, the object shape looks up city 11, not 8.
    if (states.isObject()) {
        const QJsonValue cities = states.toObject().value(QStringLiteral("City"));
        names.city = nameOf(findByCode(cities, cityLevel ? stateCode : cityCode));
    } else if (states.isArray()) {
        const QJsonObject state = findByCode(states, stateCode);
        // The country name found so far is still returned when the state is unknown.
        if (state.isEmpty())
            return names;
        names.state = nameOf(state);
        // Compared as variants: a numeric code 8 matches the text "8".
        const QJsonArray cities = state.value(QStringLiteral("City")).toArray();
        for (const QJsonValue& item : cities) {
            const QJsonObject city = item.toObject();
            if (city.contains(QStringLiteral("Code"))
                && city.value(QStringLiteral("Code")).toVariant() == QVariant(cityCode)) {
                names.city = nameOf(city);
                break;
            }
        }
    }
    return names;
}

} // namespace

QString LocationDataManager::locationCodeToString(QString code)
{
    return codeToString(m_locationData, code, ZolSettings::instance()->getUiLang());
}

QString LocationDataManager::locationCodeToCityString(QString code)
{
    return codeToCityString(m_locationData, code, ZolSettings::instance()->getUiLang());
}

// Both spaces are put in whatever was found: a country alone ends in two spaces, and an unknown
// country gives two spaces, not an empty string.
QString LocationDataManager::codeToString(const QJsonObject& location, const QString& code, const QString& lang)
{
    const Names names =
        namesOf(location, code, false, [&lang](const QJsonObject& object) { return objectToString(object, lang); });
    return names.country + QLatin1Char(' ') + names.state + QLatin1Char(' ') + names.city;
}

// Returns the first name found in the order state, city, country. For "1;11;8" a country with a
// "State" array gives the name of state 11 even if city 8 was found, and one with a "State" object
// gives its city. An unknown country gives an empty string.
QString LocationDataManager::codeToCityString(const QJsonObject& location, const QString& code, const QString& lang)
{
    const Names names =
        namesOf(location, code, true, [&lang](const QJsonObject& object) { return objectToString(object, lang); });
    if (!names.state.isEmpty())
        return names.state;
    if (!names.city.isEmpty())
        return names.city;
    return names.country;
}
