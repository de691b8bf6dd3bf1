#pragma once

#include <QAtomicPointer>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

#include "zolcoreengine_export.h"

class ZolNetworkResult;

// The list of countries, states and cities with their names in three
// languages, kept in the product data folder ("/locationdata") and refreshed
// from the chosen content-delivery node when the server announces another
// version. A location code is "country;state;city" ("1;11;8").
//
// One object per process, made by the first instance() on the caller's
// thread; its replies are handled on that thread, and its getters are meant
// for it too.
class ZOLCOREENGINE_EXPORT LocationDataManager : public QObject
{
    Q_OBJECT
public:
    static LocationDataManager* instance();
    ~LocationDataManager() override;

    // Asks the node for the list version; a new version downloads the list.
    void request();
    void requestData();

    QJsonObject getLocationDataJsonObject() const;
    // "country state city" in the interface language (blanks stay when a name is empty).
    QString locationCodeToString(QString code);
    // The state name, else the city name, else the country name.
    QString locationCodeToCityString(QString code);
    // "Name" of one country, state or city in the interface language.
    QString locationObjectToString(const QJsonObject& object);

    // The "locListVersion" of a version file or reply; `defaultVersion` when
    // the bytes are not a JSON object.
    static int parseVersion(const QByteArray& bytes, int defaultVersion);
    // The "Location" object of a list file or reply into `location`; false
    // (and `location` untouched) when the bytes are not a JSON object.
    static bool parseLocationData(const QByteArray& bytes, QJsonObject& location);
    // The lookups of the getters above over a given list and language.
    static QString codeToString(const QJsonObject& location, const QString& code, const QString& lang);
    static QString codeToCityString(const QJsonObject& location, const QString& code, const QString& lang);
    static QString objectToString(const QJsonObject& object, const QString& lang);

    static QAtomicPointer<LocationDataManager> m_pInstance;

private:
    LocationDataManager();

    int readLocalVersion(int defaultVersion);
    // True when reading failed; the list in use stays as it was then.
    bool readLocationData();
    void generatePath();
    void onVersionResponse(const std::shared_ptr<ZolNetworkResult>& result);
    void onLocationDataResponse(const std::shared_ptr<ZolNetworkResult>& result);

    QJsonObject m_locationData;
    bool m_readFailed = false;
    int m_retryCount = 0;
};
