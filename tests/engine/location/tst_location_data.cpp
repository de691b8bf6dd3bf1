// The country and region list: the built-in copy, the refresh from the chosen
// node, the files under the product data folder, and codes turned into names.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "FileSizeLimit.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "LocationDataManager.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

namespace {

// Picks out the manager's own log lines. The tests for failures wait for these lines, because a
// failed request changes nothing else they could wait for.
constexpr char kLogFile[] = "plugins/agency/CoreEngine/LocationDataManager";
const QString kVersionPath = QStringLiteral("/static/client/json/phonecountrycode/config.json");
const QString kListPath = QStringLiteral("/static/client/json/phonecountrycode/locList.json");

QString folder()
{
    return ZolBaseUtils::productDataFolder() + QStringLiteral("/locationdata");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject builtInLocation()
{
    // Reads the list compiled into the program as a resource. A missing or unreadable resource
    // gives an empty object, which the first test rules out before comparing.
    return QJsonDocument::fromJson(readFile(QStringLiteral(":/im/data/UserInfo/locList.json")))
        .object()
        .value(QStringLiteral("Location"))
        .toObject();
}

// A list of one country, told apart from the built-in one by its name.
QByteArray listWith(const QString& englishName)
{
    // The country has no "State", so code "7;;" gives its name followed by two empty parts:
    // "Fetched" and two spaces.
    const QJsonObject country{{"Code", "7"}, {"Name", QJsonObject{{"zh", "x"}, {"zh-tw", "y"}, {"en", englishName}}}};
    const QJsonObject root{{"Location", QJsonObject{{"CountryRegion", QJsonArray{country}}}}};
    return QJsonDocument(root).toJson();
}

QByteArray versionReply(int version)
{
    // The exact bytes matter, because version.json is later compared with this reply byte for
    // byte.
    return QJsonDocument(QJsonObject{{"locListVersion", version}}).toJson(QJsonDocument::Compact);
}

} // namespace

// The tests build on each other and must keep their order. They share one manager, one server and
// the files in folder(): the version goes up from 3 to 7, and the "Fetched" list stored by one
// test is what the later failure tests expect to find unharmed.
class TestLocationData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void builtInListWhileTheNodeFails();
    void codesToNames_data();
    void codesToNames();
    void newVersionFetchesTheList();
    void sameVersionFetchesUnlessTheRemoteFileExists();
    void networkErrorsKeepTheList();
    void failedWriteKeepsThePreviousFile();
    void unreadableListAsksAgainFiveTimes();

private:
    // Counts since the server's requests were last cleared, so most tests note the count first and
    // expect one more.
    int requestsTo(const QString& path) const { return m_server.requestsTo(path).size(); }

    ZolEngine::CoreEngine* m_engine = nullptr;
    LocalHttpServer m_server;
    // Set by builtInListWhileTheNodeFails() and used by every test after it. It is not made in
    // initTestCase(), because creating it is part of what that test checks.
    LocationDataManager* m_manager = nullptr;
};

void TestLocationData::initTestCase()
{
    CapturedLog::install();
    // A list saved by an earlier run could be used in place of the built-in one, so the run must
    // start without it.
    QVERIFY(!QFile::exists(folder() + "/data.json"));
    m_engine = ZolEngine::CoreEngine::instance();
    QVERIFY(m_engine && enginetest::waitForInit());
    // The failing replies are in place before the manager exists, because it sends its first
    // version request as soon as it is created.
    m_server.setRoute("GET", kVersionPath, LocalHttpServer::Reply::failing(404));
    m_server.setRoute("GET", kListPath, LocalHttpServer::Reply::failing(404));
    QVERIFY(localnode::chooseLocalNode(m_engine, m_server));
}

void TestLocationData::builtInListWhileTheNodeFails()
{
    m_manager = LocationDataManager::instance();
    QVERIFY(m_manager);
    QCOMPARE(LocationDataManager::instance(), m_manager);
    QVERIFY(QFileInfo(folder()).isDir());
    QTRY_COMPARE(requestsTo(kVersionPath), 1);
    QTRY_VERIFY(!CapturedLog::from(kLogFile, "request countrycode version error: ").isEmpty());
    // Without this check two empty objects would compare equal and the next line would pass with
    // no list at all.
    QVERIFY(!builtInLocation().isEmpty());
    QCOMPARE(m_manager->getLocationDataJsonObject(), builtInLocation());
    // A failed version request ends the refresh: the list is not asked for.
    QCOMPARE(requestsTo(kListPath), 0);
}

void TestLocationData::codesToNames_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("city");

    // The default "1;11;8": the city's code is the number 8.
    QTest::newRow("86 is read as the default") << "en" << "86" << "China Beijing Haidian" << "Beijing";
    QTest::newRow("empty is read as the default") << "en" << "" << "China Beijing Haidian" << "Beijing";
    // The extra ";" means the text as a whole is no valid code, so the default is used and not the
    // readable first part.
    QTest::newRow("not the whole code") << "en" << "1;11;8;" << "China Beijing Haidian" << "Beijing";
    QTest::newRow("other characters") << "en" << "1;1-1;8" << "China Beijing Haidian" << "Beijing";
    // With no city part the state code 11 is looked up among the cities too, which gives "Beijing
    // City" as the third name.
    QTest::newRow("empty city takes the state code") << "en" << "1;11;" << "China Beijing Beijing City" << "Beijing";
    QTest::newRow("text city code") << "en" << "1;31;4" << "China Shanghai Xuhui" << "Shanghai";
    // The parts are joined with single spaces even when empty: "China", a space, nothing, a space,
    // nothing. The short form falls back to the country.
    QTest::newRow("unknown state") << "en" << "1;99;4" << "China  " << "China";
    QTest::newRow("unknown city") << "en" << "1;31;9" << "China Shanghai " << "Shanghai";
    QTest::newRow("letters") << "en" << "44;ENG;LND" << "United Kingdom England London" << "England";
    // "State" as one object: the city by the third part (or the second), and
    // the city-level name by the second part; numeric codes never match there.
    QTest::newRow("state object") << "en" << "852;2;1" << "Hong Kong, China  Hong Kong Island" << "Kowloon";
    QTest::newRow("state object, empty city") << "en" << "852;2;" << "Hong Kong, China  Kowloon" << "Kowloon";
    QTest::newRow("state object, numeric code") << "en" << "852;8;8" << "Hong Kong, China  " << "Hong Kong, China";
    QTest::newRow("no states") << "en" << "65;1;1" << "Singapore  " << "Singapore";
    QTest::newRow("unknown country") << "en" << "999;1;1" << "  " << "";
    QTest::newRow("zh") << "zh" << "1;11;8" << "中国 北京 海淀" << "北京";
    QTest::newRow("zh-tw") << "zh-tw" << "1;11;8" << "中國 北京 海澱" << "北京";
    // Language names are compared with case: only "zh" and "zh-tw" have names of their own here,
    // and anything else gets the English ones.
    QTest::newRow("zh-TW is another language") << "zh-TW" << "1;11;8" << "China Beijing Haidian" << "Beijing";
    QTest::newRow("zh-CN is another language") << "zh-CN" << "852;1;1" << "Hong Kong, China  Hong Kong Island"
                                               << "Hong Kong Island";
}

void TestLocationData::codesToNames()
{
    QFETCH(QString, lang);
    QFETCH(QString, code);
    QFETCH(QString, full);
    QFETCH(QString, city);
    // The language is a shared setting, so it is put back for the later tests, which expect the
    // English name.
    const QString before = ZolSettings::instance()->getUiLang();
    ZolSettings::instance()->setUiLang(lang);
    QCOMPARE(m_manager->locationCodeToString(code), full);
    QCOMPARE(m_manager->locationCodeToCityString(code), city);
    ZolSettings::instance()->setUiLang(before);

    // A country object without names gives an empty text.
    QCOMPARE(m_manager->locationObjectToString(QJsonObject{{"Code", "1"}}), QString());
}

void TestLocationData::newVersionFetchesTheList()
{
    // No version has been stored so far, so 3 counts as new.
    m_server.setRoute("GET", kVersionPath, LocalHttpServer::Reply::text(versionReply(3)));
    m_server.setRoute("GET", kListPath, LocalHttpServer::Reply::text(listWith("Fetched")));
    const int lists = requestsTo(kListPath);
    m_manager->request();
    QTRY_COMPARE(requestsTo(kListPath), lists + 1);
    // Waited for, while version.json is then compared at once: the version has to be on disk by
    // the time the list is.
    QTRY_COMPARE(readFile(folder() + "/data.json"), listWith("Fetched"));
    // The version reply is stored as received.
    QCOMPARE(readFile(folder() + "/version.json"), versionReply(3));
    QTRY_COMPARE(m_manager->locationCodeToString("7;;"), QStringLiteral("Fetched  "));
}

void TestLocationData::sameVersionFetchesUnlessTheRemoteFileExists()
{
    // "locList.json" is the remote file's name, which the manager never
    // writes: with the same version it still fetches the list.
    QVERIFY(!QFile::exists(folder() + "/locList.json"));
    // The stored version and the served one are both 3 here, so only the missing file can cause
    // the fetch.
    int lists = requestsTo(kListPath);
    int versions = requestsTo(kVersionPath);
    m_manager->request();
    QTRY_COMPARE(requestsTo(kListPath), lists + 1);
    QCOMPARE(requestsTo(kVersionPath), versions + 1);

    // An empty file is enough, since only its existence counts and not its content.
    QFile marker(folder() + "/locList.json");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    lists = requestsTo(kListPath);
    versions = requestsTo(kVersionPath);
    CapturedLog::clear();
    m_manager->request();
    QTRY_COMPARE(requestsTo(kVersionPath), versions + 1);
    // Time for the reply to be handled: no list request follows.
    QTest::qWait(300);
    QCOMPARE(requestsTo(kListPath), lists);

    // Another version downloads it again.
    m_server.setRoute("GET", kVersionPath, LocalHttpServer::Reply::text(versionReply(4)));
    // The marker file is still there, so this fetch comes from the change from 3 to 4 alone.
    m_manager->request();
    QTRY_COMPARE(requestsTo(kListPath), lists + 1);
    QTRY_COMPARE(readFile(folder() + "/version.json"), versionReply(4));
    // Removed because later tests rely on a fetch at every request and on a folder with only the
    // manager's own two files.
    QVERIFY(QFile::remove(folder() + "/locList.json"));
}

void TestLocationData::networkErrorsKeepTheList()
{
    const QJsonObject before = m_manager->getLocationDataJsonObject();
    const QByteArray stored = readFile(folder() + "/data.json");
    m_server.setRoute("GET", kVersionPath, LocalHttpServer::Reply::text(versionReply(5)));
    m_server.setRoute("GET", kListPath, LocalHttpServer::Reply::failing(500));
    CapturedLog::clear();
    m_manager->request();
    QTRY_VERIFY(!CapturedLog::from(kLogFile, "request data file error: ").isEmpty());
    QCOMPARE(m_manager->getLocationDataJsonObject(), before);
    QCOMPARE(readFile(folder() + "/data.json"), stored);

    // A reply cut short is a network error too.
    LocalHttpServer::Reply cut = LocalHttpServer::Reply::text(listWith("Cut"));
    // The connection closes after 10 bytes, in the middle of the JSON, so neither the stored file
    // nor the list in use may take anything from it.
    m_server.setRoute("GET", kListPath, cut.closingAfter(10));
    CapturedLog::clear();
    // The version is still 5, but locList.json is absent, so the list is asked for again in any
    // case.
    m_manager->request();
    QTRY_VERIFY(!CapturedLog::from(kLogFile, "request data file error: ").isEmpty());
    QCOMPARE(readFile(folder() + "/data.json"), stored);
    QCOMPARE(m_manager->getLocationDataJsonObject(), before);
}

void TestLocationData::failedWriteKeepsThePreviousFile()
{
    const QByteArray stored = readFile(folder() + "/data.json");
    QVERIFY(!stored.isEmpty());
    // More than 4096 bytes, far above the 64 allowed below, so this list cannot be written whole.
    const QByteArray bigger = listWith(QString(4096, QLatin1Char('B')));
    m_server.setRoute("GET", kVersionPath, LocalHttpServer::Reply::text(versionReply(6)));
    m_server.setRoute("GET", kListPath, LocalHttpServer::Reply::text(bigger));
    CapturedLog::clear();
    {
        // Room for neither reply: both writes fail.
        FileSizeLimit limit(64);
        // If the limit could not be set, the writes would succeed and the test would check
        // nothing.
        QVERIFY(limit.active());
        m_manager->request();
        QTRY_VERIFY(!CapturedLog::from(kLogFile, "open data file error").isEmpty());
    }
    QCOMPARE(readFile(folder() + "/data.json"), stored);
    // The previous list is read again and stays in use.
    QCOMPARE(m_manager->locationCodeToString("7;;"), QStringLiteral("Fetched  "));
    const QStringList names = QDir(folder()).entryList(QDir::Files);
    // Any other name would be a leftover of the failed write, such as a temporary file.
    for (const QString& name : names)
        QVERIFY2(name == QLatin1String("data.json") || name == QLatin1String("version.json"), qPrintable(name));
}

void TestLocationData::unreadableListAsksAgainFiveTimes()
{
    // JSON, but not an object: stored, unreadable, asked again.
    m_server.setRoute("GET", kVersionPath, LocalHttpServer::Reply::text(versionReply(7)));
    m_server.setRoute("GET", kListPath, LocalHttpServer::Reply::text("[1,2,3]"));
    // Cleared so that the counts below are totals: one request and five retries make 6.
    m_server.clearRequests();
    const QJsonObject before = m_manager->getLocationDataJsonObject();
    m_manager->request();
    // Each retry starts over with the version and then asks for the list, so both counts reach 6.
    // The longer timeout leaves room for all the rounds.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(kVersionPath), 6, 20000);
    QTRY_COMPARE(requestsTo(kListPath), 6);
    // Gives a seventh round time to appear before the count is checked again.
    QTest::qWait(500);
    QCOMPARE(requestsTo(kVersionPath), 6);
    QCOMPARE(readFile(folder() + "/data.json"), QByteArray("[1,2,3]"));
    // The unreadable reply does replace data.json, but the list in use stays the last readable
    // one.
    QCOMPARE(m_manager->getLocationDataJsonObject(), before);

    // The retries are used up: one more unreadable list asks nothing more.
    m_manager->request();
    // The seventh request is the one made by hand. The count of retries is not reset by it, so the
    // wait after it must bring no eighth.
    QTRY_COMPARE(requestsTo(kListPath), 7);
    QTest::qWait(300);
    QCOMPARE(requestsTo(kVersionPath), 7);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestLocationData)
#include "tst_location_data.moc"
