/*
 * Checks the configuration side of the web proxy library: reading values out of web data JSON,
 * building API addresses, matching CDN prefixes, storing parameters, following cache settings and
 * uploading logs. The first five pairs of functions are table driven: the _data function fills
 * rows and its partner runs once per row. Settings and parameters are process-wide, so a test that
 * needs a setting writes it before the call it checks. The log upload is the one test here that
 * talks to a local server.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "FileDownloadResumePolicy.h"
#include "LocalHttpServer.h"
#include "LogUpload.h"
#include "WebProxyTestSupport.h"
#include "ZolNetworkAccessManager.h"
#include "ZolNetworkConfig.h"
#include "ZolNetworkUtil.h"

class TestWebProxyConfig : public QObject
{
    Q_OBJECT

private slots:
    void decodeWebData_data();
    void decodeWebData();
    void decodeWebDataFeatures_data();
    void decodeWebDataFeatures();
    void buildApiUrl_data();
    void buildApiUrl();
    void normalizeCdnPrefix_data();
    void normalizeCdnPrefix();
    void resumableUnderAPrefix_data();
    void resumableUnderAPrefix();
    void parametersAreCopiedAndKept();
    void cacheFolderAndSizeFollowTheSettings();
    void uploadsLogFilesWithoutLoggingTheTelephone();
};

void TestWebProxyConfig::decodeWebData_data()
{
    QTest::addColumn<QString>("webData");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("expected");

    // The two raw strings join into one JSON object. It holds a number, a text, a bool and a
    // nested object, so one input serves the rows for the different value types.
    const QString data = R"({"isPullDept":1,"ippt_offline_HuiDu":"2","userGuidance":true,)"
                         R"("young":{"num":3},"features":{"ClientLaneName":"lane"}})";
    QTest::newRow("number") << data << "isPullDept" << QVariant(0) << QVariant(1);
    QTest::newRow("text") << data << "ippt_offline_HuiDu" << QVariant(0) << QVariant("2");
    QTest::newRow("bool") << data << "userGuidance" << QVariant(false) << QVariant(true);
    QTest::newRow("object") << data << "young" << QVariant() << QVariant(QVariantMap{{"num", 3}});
    // The default 7 differs from the other defaults and from the data, so getting 7 back proves
    // that the default was passed through.
    QTest::newRow("absent key") << data << "EduManger" << QVariant(7) << QVariant(7);
    // ClientLaneName exists, but inside "features"; the plain lookup must not search nested
    // objects and returns "d".
    QTest::newRow("feature key is not top level") << data << "ClientLaneName" << QVariant("d") << QVariant("d");
    QTest::newRow("empty text") << QString() << "isPullDept" << QVariant(0) << QVariant(0);
    QTest::newRow("not json") << "isPullDept=1" << "isPullDept" << QVariant(0) << QVariant(0);
    // Valid JSON is not enough: the root must be an object, so an array holding a matching object
    // still gives the default.
    QTest::newRow("array") << R"([{"isPullDept":1}])" << "isPullDept" << QVariant(0) << QVariant(0);
}

void TestWebProxyConfig::decodeWebData()
{
    QFETCH(QString, webData);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, expected);
    const QVariant value = ZolNetworkConfig::decodeWebData(webData, key, defaultValue);
    // Compares the text forms, so the number 1 matches whether it was decoded as an integer or as
    // a double.
    QCOMPARE(value.toString(), expected.toString());
    // A map has no text form and turns into an empty string, which would make the comparison above
    // pass for any map. The contents are therefore compared separately.
    if (expected.type() == QVariant::Map)
        QCOMPARE(value.toMap(), expected.toMap());
}

void TestWebProxyConfig::decodeWebDataFeatures_data()
{
    QTest::addColumn<QString>("webData");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("lane") << R"({"features":{"ClientLaneName":"gray-1"}})" << "ClientLaneName" << QVariant("gray-1");
    // The same key at top level must not serve as a fallback when "features" lacks it; the result
    // is "default", not "top".
    QTest::newRow("absent in features") << R"({"features":{},"ClientLaneName":"top"})" << "ClientLaneName"
                                        << QVariant("default");
    // A "features" value of the wrong type counts as absent, even when its text equals the key.
    QTest::newRow("features not an object") << R"({"features":"ClientLaneName"})" << "ClientLaneName"
                                            << QVariant("default");
    QTest::newRow("no features") << R"({"isPullDept":1})" << "ClientLaneName" << QVariant("default");
    QTest::newRow("not json") << "{" << "ClientLaneName" << QVariant("default");
}

void TestWebProxyConfig::decodeWebDataFeatures()
{
    QFETCH(QString, webData);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    QCOMPARE(ZolNetworkConfig::decodeWebDataFeatures(webData, key, QVariant("default")), expected);
}

void TestWebProxyConfig::buildApiUrl_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "http://127.0.0.1:9" << "client-base-api/getConfigValue" << QString()
                           << "http://127.0.0.1:9/client-base-api/getConfigValue";
    // Base and path both bring a slash at the joint, and the result must hold just one, with the
    // /v1 part of the base kept.
    QTest::newRow("slashes") << "http://127.0.0.1:9/v1/" << "/school/setting/batchGet" << QString()
                             << "http://127.0.0.1:9/v1/school/setting/batchGet";
    // A non-empty override replaces the configured address completely, and its trailing slash is
    // absorbed in the same way.
    QTest::newRow("override") << "http://127.0.0.1:9" << "a/b" << "http://localhost:8/"
                              << "http://localhost:8/a/b";
}

void TestWebProxyConfig::buildApiUrl()
{
    QFETCH(QString, api);
    QFETCH(QString, path);
    QFETCH(QString, override);
    QFETCH(QString, expected);
    // The setting outlives a row, so it is written anew for each one before the address is built.
    setWebProxySetting("ApiUrl", api);
    QCOMPARE(ZolNetworkUtil::buildApiUrl(path, override), expected);
}

void TestWebProxyConfig::normalizeCdnPrefix_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    // Prefixes are brought to one spelling so that they can be compared as text: lower-case host,
    // no trailing slashes, no surrounding spaces and no default port.
    QTest::newRow("case and slash") << "https://Static.Example.COM/" << "https://static.example.com";
    QTest::newRow("port and path") << "http://cdn.example.com:8080/static//" << "http://cdn.example.com:8080/static";
    // Port 443 is implied by https and is dropped, while 8080 in the row above is kept because it
    // changes the address.
    QTest::newRow("default port") << "https://cdn.example.com:443/a" << "https://cdn.example.com/a";
    QTest::newRow("spaces") << "  https://cdn.example.com  " << "https://cdn.example.com";
    QTest::newRow("empty") << "" << "";
    // An empty result marks an address that cannot be a prefix; a missing scheme and schemes other
    // than http and https end up there.
    QTest::newRow("no scheme") << "cdn.example.com/static" << "";
    QTest::newRow("other scheme") << "ftp://cdn.example.com" << "";
    QTest::newRow("local file") << "file:///etc" << "";
}

void TestWebProxyConfig::normalizeCdnPrefix()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(FileDownloadResumePolicy::normalizeCdnPrefix(address), expected);
}

void TestWebProxyConfig::resumableUnderAPrefix_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("resumable");
    QTest::newRow("under the prefix") << "https://CDN.example.com/static/a/b.zip?x=1" << true;
    QTest::newRow("prefix itself") << "https://cdn.example.com/static" << true;
    // Guards against a plain text match: "/staticx" starts with "/static" but is another folder,
    // so the match has to end at a path boundary.
    QTest::newRow("longer folder name") << "https://cdn.example.com/staticx/b.zip" << false;
    QTest::newRow("other folder") << "https://cdn.example.com/other/b.zip" << false;
    QTest::newRow("other scheme") << "http://cdn.example.com/static/b.zip" << false;
}

void TestWebProxyConfig::resumableUnderAPrefix()
{
    QFETCH(QString, url);
    QFETCH(bool, resumable);
    const QSet<QString> prefixes{FileDownloadResumePolicy::normalizeCdnPrefix("https://cdn.example.com/static/")};
    QCOMPARE(FileDownloadResumePolicy::isResumable(prefixes, QUrl(url)), resumable);
}

void TestWebProxyConfig::parametersAreCopiedAndKept()
{
    QVERIFY(ZolNetworkConfig::isCoreEngineOverrideParamsAllowed());
    // Set before the provider is called, because the client version is expected to come from the
    // application version.
    QCoreApplication::setApplicationVersion("1.2.3");
    ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    QVERIFY(parameters.clientVersionProvider);
    QCOMPARE(parameters.clientVersionProvider(), QString("1.2.3"));

    parameters.uidProvider = [] { return quint64(5); };
    ZolNetworkConfig::setParameters(&parameters);
    parameters.uidProvider = nullptr; // the library holds its own copy
    // A null pointer must leave the stored parameters alone; the uid 5 set just before is still
    // expected afterwards.
    ZolNetworkConfig::setParameters(nullptr);
    const ZolNetworkParameters stored = ZolNetworkConfig::getParameters();
    QVERIFY(stored.uidProvider);
    QCOMPARE(stored.uidProvider(), quint64(5));
    QVERIFY(stored.clientVersionProvider);

    // The permission is read again on each query, so changing the setting takes effect at once.
    // The last line takes the value away again for later tests.
    setWebProxySetting("AllowCoreEngineParams", false);
    QVERIFY(!ZolNetworkConfig::isCoreEngineOverrideParamsAllowed());
    setWebProxySetting("AllowCoreEngineParams", QVariant());
}

void TestWebProxyConfig::cacheFolderAndSizeFollowTheSettings()
{
    QVERIFY(!ZolNetworkAccessManager::getCacheDirectory().isEmpty());
    // The default is 256 << 20 = 268435456 bytes, expected while no size has been set.
    QCOMPARE(ZolNetworkAccessManager::getMaximumCacheSize(), qint64(256) << 20);
    setWebProxySetting("CacheDirectory", "/tmp/zol-cache-folder");
    // 2 << 30 is 2147483648, one more than a signed 32-bit integer can hold. The value must stay
    // 64 bits wide on its whole way through the settings, and the cast before the shift keeps the
    // shift itself from overflowing.
    setWebProxySetting("MaximumCacheSize", qint64(2) << 30);
    QCOMPARE(ZolNetworkAccessManager::getCacheDirectory(), QString("/tmp/zol-cache-folder"));
    QCOMPARE(ZolNetworkAccessManager::getMaximumCacheSize(), qint64(2) << 30);
    setWebProxySetting("CacheDirectory", QVariant());
    setWebProxySetting("MaximumCacheSize", QVariant());
}

void TestWebProxyConfig::uploadsLogFilesWithoutLoggingTheTelephone()
{
    // Capturing has to start before the upload, or the log checks at the end would miss its
    // messages.
    CapturedLog::install();
    QTemporaryDir logs;
    for (const auto& file : {qMakePair(QString("a.log"), QByteArray("alpha line")),
                             qMakePair(QString("b.log"), QByteArray("beta line"))}) {
        // The file object ends with the loop body, which closes it and flushes its text to disk
        // before the upload reads the folder.
        QFile out(logs.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    setWebProxySetting("LogDirectory", logs.path());
    LocalHttpServer server;
    server.setRoute("POST", LogUpload::uploadPath(), LocalHttpServer::Reply::api(1));

    const QString telephone = QStringLiteral("13800138000");
    LogUpload::uploadDebugFiles(42, telephone, server.baseUrl(), 1700000000, QString());
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 20000);
    const LocalHttpServer::Request request = server.lastRequest();
    QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary="));
    QVERIFY(request.body.contains("alpha line"));
    QVERIFY(request.body.contains("beta line"));
    // In a multipart body a blank line separates a part's headers from its value. The pattern thus
    // also requires that no further header follows the field name.
    QVERIFY(request.body.contains("name=\"uid\"\r\n\r\n42\r\n"));
    QVERIFY(request.body.contains("name=\"createTime\"\r\n\r\n1700000000\r\n"));
    QVERIFY(request.body.contains(telephone.toUtf8()));
    // The request reaches the server before the client has handled the reply. Waiting for the
    // closing message lets the telephone check cover the log lines of the whole upload.
    QTRY_VERIFY_WITH_TIMEOUT(CapturedLog::text().contains("log upload finished"), 20000);
    // The number belongs in the request body, as checked above, but must not show up in the log.
    QVERIFY(!CapturedLog::text().contains(telephone));
    setWebProxySetting("LogDirectory", QVariant());
}

QTEST_GUILESS_MAIN(TestWebProxyConfig)
#include "tst_webproxy_config.moc"
