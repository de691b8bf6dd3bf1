// The pop-up activity manager's construction, first reached by the engine's
// router on the engine thread: it settles on the application's thread, loads
// the cache file found in the per-server folder (here a damaged one, cut in
// its last map), removes what has expired with its pictures, keeps the pop-up
// times and writes the file anew; what it loaded then drives its decisions.

#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "PopupTestSupport.h"
#include "ZolBaseUtils.h"

using namespace popuptest;

namespace {

constexpr quint64 kUid = 515151;
constexpr quint64 kOtherUser = 77;
// This user's entry is the last one in the seeded file and is cut short, so nothing of it may turn
// up in what the manager writes back.
constexpr quint64 kCutUser = 88;

} // namespace

// The functions run in declaration order on one process-wide manager: the first makes it come into
// being, the second examines what construction left behind, and the last ends an event loop. Each
// therefore builds on the state and clock of those before it.
class TestPopupActivitiesStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstReachedFromTheEngine();
    void constructionLoadsAndCleans();
    void seenActivityLoaded();
    void savedOnQuit();

private:
    QString pictureFolder() const { return m_serverFolder + QStringLiteral("/activityimage"); }

    QTemporaryDir m_dir;
    QString m_serverFolder;
    ZolEngine::CoreEngine* m_engine = nullptr;
    qint64 m_now = 0;
};

// The folder, pictures and cache file must be complete before the engine starts, because the
// manager reads them only while it is constructed.
void TestPopupActivitiesStartup::initTestCase()
{
    pinLocalTime();
    QVERIFY(m_dir.isValid());
    m_serverFolder = m_dir.filePath(QStringLiteral("server"));
    ZolBaseUtils::setServer2path(m_serverFolder);
    m_now = localTime(5);

    // Seeded before anything reaches the manager.
    QVERIFY(QDir().mkpath(pictureFolder()));
    // Each picture holds its own name as content, so a later comparison can tell an untouched file
    // from a rewritten one.
    for (const char* name : {"11.png", "12.jpg"}) {
        QFile picture(pictureFolder() + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(name);
    }
    // Activity 11 ended ten seconds before the test's time and must go; activity 12 lasts another
    // 86400 seconds and must stay.
    const quint32 expired = quint32(m_now - 10);
    const quint32 live = quint32(m_now + 86400);
    // Each section starts with a 64-bit count. Here two users follow, each with a 32-bit pop-up
    // time; the second time, 1000, is long past and still has to survive the cleaning.
    const QByteArray times = u64(2) + u64(kUid) + u32(quint32(m_now - 3600)) + u64(kOtherUser) + u32(1000);
    const QByteArray images =
        u64(2) + u64(11) + u32(expired) + str("/img/11.png") + u64(12) + u32(live) + str("/img/12.jpg");
    // The outer count announces two users. The first has two complete records, 12 and 11; the
    // second promises one record but the bytes end after its id 13, with no end time.
    const QByteArray seen = u64(2) + u64(kUid) + u64(2) + u64(12) + u32(live) + u64(11) + u32(expired) //
                            + u64(kCutUser) + u64(1) + u64(13);                                     // cut here
    QFile cache(m_serverFolder + QStringLiteral("/activity.data"));
    QVERIFY(cache.open(QIODevice::WriteOnly));
    QCOMPARE(cache.write(times + images + seen), qint64(times.size() + images.size() + seen.size()));
    cache.close();

    CapturedLog::install();
    m_engine = sysmsgtest::startedEngine();
    QVERIFY(m_engine);
    // The clock is set before the manager is first reached, since expiry is judged against it
    // during construction.
    TestClock::install();
    TestClock::set(m_now);
}

void TestPopupActivitiesStartup::cleanupTestCase()
{
    ZolTime::setTimeFunction({});
}

void TestPopupActivitiesStartup::firstReachedFromTheEngine()
{
    // Signing in comes first so that the stored pop-up time of this user applies; the log is then
    // cleared so the counts below cover the fetch.
    QVERIFY(sysmsgtest::signIn(m_engine, kUid, QStringLiteral("13800000051")));
    CapturedLog::clear();

    // The stored pop-up time is today's.
    TestClock::set(m_now + 3600);
    // Activity 14 appears nowhere in the cache file, so only the loaded pop-up time can hold it
    // back, not a seen record.
    QVERIFY(deliverFetch({message(1, openActivity(14, m_now).json())}));
    QVERIFY(settlePopups(m_engine));
    QThread* const appThread = QCoreApplication::instance()->thread();
    const QList<CapturedLine> routed =
        CapturedLog::from(QStringLiteral("plugins/agency/CoreEngine/CoreEngineImpl"), QStringLiteral("processActivityMsg"));
    QCOMPARE(routed.size(), 1);
    // The routing line comes from another thread, yet the manager it reached belongs to the
    // application's thread and logs its decision there.
    QVERIFY(routed.first().thread != appThread);
    QCOMPARE(PopupActivityManager::instance().thread(), appThread);
    const QList<CapturedLine> today = CapturedLog::from(kManagerFile, "Today has popup activity,");
    QCOMPARE(today.size(), 1);
    QCOMPARE(today.first().thread, appThread);
}

// The log must not be cleared here: the check at the end needs the manager's lines since its
// construction in the previous function.
void TestPopupActivitiesStartup::constructionLoadsAndCleans()
{
    PopupActivityManager& manager = PopupActivityManager::instance();

    QVERIFY(!QFile::exists(pictureFolder() + QStringLiteral("/11.png")));
    QCOMPARE(manager.getActivityImageFilePath(11), QString());
    QCOMPARE(manager.getActivityImageFilePath(12), pictureFolder() + QStringLiteral("/12.jpg"));
    QCOMPARE(readAll(pictureFolder() + QStringLiteral("/12.jpg")), QByteArray("12.jpg"));

    // Both pop-up times remain, activity 11 is gone from the pictures and from the seen records,
    // and the cut user has no entry at all.
    ZolEngine::ActivityCacheData expected;
    expected.lastPopupTimes = {{kUid, quint32(m_now - 3600)}, {kOtherUser, 1000}};
    expected.activityImages = {{12, {quint32(m_now + 86400), "/img/12.jpg"}}};
    expected.readActivities = {{kUid, {{12, quint32(m_now + 86400)}}}};
    const QByteArray bytes = readAll(m_serverFolder + QStringLiteral("/activity.data"));
    ZolEngine::ActivityCacheData written;
    QVERIFY(ZolEngine::decodeActivityCache(bytes.constData(), std::size_t(bytes.size()), written));
    QVERIFY(written == expected);
    // Equal length with a fresh encoding also rules out leftover bytes of the longer, damaged
    // file.
    QCOMPARE(std::size_t(bytes.size()), ZolEngine::encodeActivityCache(expected).size());

    // The damaged file was read without a word.
    for (const CapturedLine& line : CapturedLog::from(kManagerFile))
        QVERIFY2(line.type != QtWarningMsg, qPrintable(line.message));
}

void TestPopupActivitiesStartup::seenActivityLoaded()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    QSignalSpy popups(&manager, &PopupActivityManager::popupActivityWidget);
    QSignalSpy processed(&manager, &PopupActivityManager::hasProcessed);

    // The next day the stored activity counts as seen.
    CapturedLog::clear();
    // Moving to the next day takes the daily pop-up limit out of play, so the refusal of activity
    // 12 can only come from its loaded seen record.
    TestClock::set(localTime(6, 10));
    QVERIFY(deliverFetch({message(2, openActivity(12, localTime(6, 10)).json())}));
    QVERIFY(settlePopups(m_engine));
    QCOMPARE(CapturedLog::from(kManagerFile, "processPopupActivityMsg, activityId has read").size(), 1);
    QCOMPARE(processed.count(), 1);
    QCOMPARE(popups.count(), 0);
}

// Removing the file first makes its presence afterwards proof of a new write during quit.
void TestPopupActivitiesStartup::savedOnQuit()
{
    PopupActivityManager::instance();
    const QString path = m_serverFolder + QStringLiteral("/activity.data");
    QVERIFY(QFile::remove(path));
    // The quit is queued for the first pass of the event loop, because calling it before exec()
    // would have no effect.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(QFile::exists(path));
}

ZOL_ENGINE_TEST_MAIN(TestPopupActivitiesStartup)
#include "tst_popup_activities_startup.moc"
