// Content addresses and client services: the cloud-disk pages, the address
// rule of CoreEngineUtil, the cool-down and the messaging-service prompt over
// the language, the stored times and the program clock.

#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "CoreEngineUrlFormat.h"
#include "CoreEngineUtil.h"
#include "ServicesTestSupport.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"
#include "ZolTime.h"

using namespace servicestest;
using ZolEngine::CoreEngine;

namespace {

// Checks how the engine builds content addresses and when it lets a cool-down end or a service
// prompt appear. Address checks run from data tables; the prompt checks write a JSON list of times
// to the settings, fix the program clock and then ask the engine. All of them share one engine,
// the settings and the clock, so state carries over from test to test. Qt Test runs the slots in
// the order declared, and the prompt tests need that order: first nobody is signed in, then user
// 77 is.
const QString kPromptKey = QStringLiteral("wechatServiceConfig");
const QString kDebugBase = QStringLiteral("http://127.0.0.1:8765/front/");
constexpr quint64 kUser = 77;
// The program clock of the prompt checks, seconds since the epoch.
constexpr qint64 kNow = 1700000000;

// The clock function answers in milliseconds, hence the factor 1000. The value is captured by
// copy, so time stands still until the next call.
void setProgramClock(qint64 secs)
{
    ZolTime::setTimeFunction([secs] { return secs * 1000; });
}

void setDebugFrontEnd(bool on)
{
    // Switching off writes an invalid QVariant here, not false, and an empty address below.
    ZolSettings::instance()->setSetting(QStringLiteral("debugFrontEnd/enabled"), on ? QVariant(true) : QVariant(),
                                        true);
    ZolSettings::instance()->setSetting(QStringLiteral("debugFrontEnd/baseUrl"), on ? kDebugBase : QString(), true);
}

QString storedPrompt()
{
    return ZolSettings::instance()->getSetting(kPromptKey).toString();
}

} // namespace

class TestEngineServicesContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cloudDiskUrl_data();
    void cloudDiskUrl();
    void formatUrl_data();
    void formatUrl();
    void cooldownTimerOutlivesALaterReset();
    void promptWhileNobodySignedIn();
    // Has to run before the other signed-in prompt tests: it checks marking while the engine has
    // not yet read the stored times, and those tests make it read them.
    void promptInEnglishReadsNoSetting();
    void promptLoadsTheStoredTimes();
    void promptOverTheProgramClock_data();
    void promptOverTheProgramClock();

private:
    CoreEngine* m_engine = nullptr;
};

void TestEngineServicesContent::initTestCase()
{
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(enginetest::waitForInit());
}

void TestEngineServicesContent::cleanupTestCase()
{
    // An empty function takes the fixed clock away again.
    ZolTime::setTimeFunction({});
    CoreEngine::release();
}

void TestEngineServicesContent::cloudDiskUrl_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("path");

    // Kinds 6 to 9 mirror 1 to 4 with the room pages in place of the im pages; 0, 5 and 10 expect
    // an empty path. Kind 2 expects lessonId=0 although its rows pass another id, while kind 7
    // must carry the id it is given.
    const QList<QPair<int, QString>> pages = {
        {1, "/client/clouddisk/index_im.html"},
        {2, "/client/clouddisk/index_im.html?lessonId=0"},
        {3, "/client/clouddisk/index_im.html?schoolName=public"},
        {4, "/client/cplatform/index_im/"},
        {5, ""},
        {6, "/client/clouddisk/index_room.html"},
        {7, "/client/clouddisk/index_room.html?lessonId=18446744073709551615"},
        {8, "/client/clouddisk/index_room.html?schoolName=public"},
        {9, "/client/cplatform/index_room/"},
        {0, ""},
        {10, ""},
    };
    for (const auto& page : pages) {
        // The id passed is the largest quint64. Printed as a signed number it would read -1, so
        // kind 7 also proves the unsigned conversion.
        for (const bool debug : {false, true})
            QTest::addRow("kind %d%s", page.first, debug ? ", debugging front end" : "")
                << page.first << quint64(18446744073709551615ull) << debug << page.second;
    }
    QTest::newRow("kind 7, lesson 123") << 7 << quint64(123) << false
                                        << "/client/clouddisk/index_room.html?lessonId=123";
}

void TestEngineServicesContent::cloudDiskUrl()
{
    QFETCH(int, type);
    QFETCH(quint64, lessonId);
    QFETCH(bool, debug);
    QFETCH(QString, path);
    // Set anew for each row, because a failed QCOMPARE returns before the reset at the end.
    setDebugFrontEnd(debug);
    const QString base = debug ? kDebugBase : m_engine->cdnStaticUrl();
    // The expected address is joined by the same helper, so only the choice of base and path is
    // checked here. The 555 shows up in no expected path.
    QCOMPARE(m_engine->genCloudDiskUrl(CLOUD_DISK_TYPE(type), 555, lessonId), ZolBaseUtils::urlSplicing({base, path}));
    setDebugFrontEnd(false);
}

void TestEngineServicesContent::formatUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString dyn = QStringLiteral("https://dyn.test");
    QTest::newRow("HTTPS address") << dyn << "HTTPS://other.test/a.png" << "HTTPS://other.test/a.png";
    QTest::newRow("http address") << dyn << "http://other.test/a.png" << "http://other.test/a.png";
    // The prefix "http" alone makes an address absolute; no "://" is asked for, and the HTTPS row
    // shows that case does not matter.
    QTest::newRow("word beginning with http") << dyn << "httpfoo" << "httpfoo";
    QTest::newRow("relative path") << dyn << "img/a.png" << "https://dyn.test/img/a.png";
    QTest::newRow("path with /") << dyn << "/img/a.png" << "https://dyn.test/img/a.png";
    // Only a missing slash is added. A base that ends in one keeps it, so two slashes meet.
    QTest::newRow("address ending in /") << "https://dyn.test/" << "/img/a.png" << "https://dyn.test//img/a.png";
    QTest::newRow("empty path") << dyn << "" << "https://dyn.test/";
    // To QString::arg() a %2 or %3 looks like a place marker, so escapes in the base or the path
    // must come through untouched.
    QTest::newRow("address with %2F") << "https://dyn.test/a%2Fb" << "img/c.png" << "https://dyn.test/a%2Fb/img/c.png";
    QTest::newRow("address with %3A") << "https://dyn.test%3A8443" << "/x.png" << "https://dyn.test%3A8443/x.png";
    QTest::newRow("path with %2F and %3A") << dyn << "f/a%2Fb%3A1.png" << "https://dyn.test/f/a%2Fb%3A1.png";
    // The engine's own node: none is chosen here.
    QTest::newRow("no node, relative path") << "" << "img/a.png" << "/img/a.png";
    QTest::newRow("no node, path with /") << "" << "/img/a.png" << "/img/a.png";
    QTest::newRow("no node, empty path") << "" << "" << "/";
    // The %1 at the end would be filled in if the path were ever used as a pattern for a further
    // arg().
    QTest::newRow("no node, path with %2F") << "" << "a%2Fb%3A%1" << "/a%2Fb%3A%1";
    QTest::newRow("no node, absolute") << "" << "https://x.test/%2F" << "https://x.test/%2F";
}

void TestEngineServicesContent::formatUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(ZolEngine::detail::formatUrlOnBase(url, base), expected);
    // CoreEngineUtil::formatUrl() takes no base and uses the engine's, so it can be compared only
    // in rows whose base equals that one, here the rows with an empty base.
    if (base == m_engine->cdnDynamicUrl())
        QCOMPARE(CoreEngineUtil::formatUrl(url), expected);
}

void TestEngineServicesContent::cooldownTimerOutlivesALaterReset()
{
    QVERIFY(m_engine->isCooldownOver());
    m_engine->setCooldownOver(false);
    m_engine->finishCooldownLater();
    // Lets the engine thread start the timer before the flag is set back below; otherwise the two
    // steps could not be told apart.
    QVERIFY(enginetest::syncEngine(m_engine));
    // Set back after the timer started: the pending timer still ends it.
    m_engine->setCooldownOver(false);
    m_engine->finishCooldownLater();
    QVERIFY(!m_engine->isCooldownOver());
    // Polls while events run and goes on as soon as the flag turns true; 60 seconds is only the
    // upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->isCooldownOver(), 60000);
}

void TestEngineServicesContent::promptWhileNobodySignedIn()
{
    QCOMPARE(m_engine->uid(), quint64(0));
    // An entry for user 0 at this very moment would make the prompt not due if it were applied.
    // The true answer in Chinese shows that it is not.
    const QString stored = QStringLiteral("[{\"timeStamp\":\"%1\",\"uid\":\"0\"}]").arg(kNow);
    ZolSettings::instance()->setSetting(kPromptKey, stored, true);
    setProgramClock(kNow);

    ZolSettings::instance()->setUiLang(QStringLiteral("en"));
    QVERIFY(!m_engine->shouldShowWechatService());
    ZolSettings::instance()->setUiLang(QStringLiteral("zh"));
    QVERIFY(m_engine->shouldShowWechatService());
    m_engine->markWechatServiceShown();
    // The text is unchanged to the letter, so marking without a user wrote nothing.
    QCOMPARE(storedPrompt(), stored);
}

void TestEngineServicesContent::promptInEnglishReadsNoSetting()
{
    SERVICES_SIGN_IN(m_engine, kUser);
    // Shown ten seconds ago: not due, if this were read.
    ZolSettings::instance()->setSetting(
        kPromptKey, QStringLiteral("[{\"timeStamp\":\"%1\",\"uid\":\"77\"}]").arg(kNow - 10), true);
    setProgramClock(kNow);
    ZolSettings::instance()->setUiLang(QStringLiteral("en"));
    QVERIFY(!m_engine->shouldShowWechatService());
    m_engine->markWechatServiceShown();
    // Nothing read yet in this engine's life: marking changes nothing.
    ZolSettings::instance()->setUiLang(QStringLiteral("zh"));
    m_engine->markWechatServiceShown();
    QCOMPARE(storedPrompt(), QStringLiteral("[{\"timeStamp\":\"%1\",\"uid\":\"77\"}]").arg(kNow - 10));
}

void TestEngineServicesContent::promptLoadsTheStoredTimes()
{
    SERVICES_SIGN_IN(m_engine, kUser);
    // Numbers and decimal texts alike; the later entry of an id wins; an
    // element that is no object stands for user 0 at time 0.
    ZolSettings::instance()->setSetting(
        kPromptKey,
        QStringLiteral("[{\"uid\":77,\"timeStamp\":%1},{\"uid\":\"88\",\"timeStamp\":\"5\"},3,"
                       "{\"uid\":\"77\",\"timeStamp\":\"%2\"}]")
            .arg(kNow - 10)
            .arg(kNow - 90000),
        true);
    setProgramClock(kNow);
    ZolSettings::instance()->setUiLang(QStringLiteral("zh"));
    QVERIFY(m_engine->shouldShowWechatService());

    m_engine->markWechatServiceShown();
    QCOMPARE(storedPrompt(), QStringLiteral("[{\"timeStamp\":\"0\",\"uid\":\"0\"},{\"timeStamp\":\"%1\",\"uid\":\"77\"},"
                                            "{\"timeStamp\":\"5\",\"uid\":\"88\"}]")
                                 .arg(kNow));
    QVERIFY(!m_engine->shouldShowWechatService());
}

void TestEngineServicesContent::promptOverTheProgramClock_data()
{
    QTest::addColumn<qint64>("secondsLater");
    QTest::addColumn<bool>("due");
    QTest::newRow("at once") << qint64(0) << false;
    // The limit itself is not yet due: exactly 86400 seconds gives false, 86401 gives true.
    QTest::newRow("one day") << qint64(86400) << false;
    QTest::newRow("one day and a second") << qint64(86401) << true;
    // The distance is signed. A clock set back by more than a day does not count as a day gone by.
    QTest::newRow("clock behind the stored time") << qint64(-86401) << false;
}

void TestEngineServicesContent::promptOverTheProgramClock()
{
    QFETCH(qint64, secondsLater);
    QFETCH(bool, due);
    SERVICES_SIGN_IN(m_engine, kUser);
    ZolSettings::instance()->setUiLang(QStringLiteral("zh"));
    setProgramClock(kNow);
    m_engine->shouldShowWechatService(); // reads the setting, if not yet
    m_engine->markWechatServiceShown();
    setProgramClock(kNow + secondsLater);
    QCOMPARE(m_engine->shouldShowWechatService(), due);
    // The language is checked first.
    ZolSettings::instance()->setUiLang(QStringLiteral("en"));
    QVERIFY(!m_engine->shouldShowWechatService());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineServicesContent)
#include "tst_engine_services_content.moc"
