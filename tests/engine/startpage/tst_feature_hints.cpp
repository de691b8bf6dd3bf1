// Feature hints: one mask of dismissed hints per user, kept in
// "<server data>/guidanceInfo.data", for the user signed in to the real engine.

#include <QtTest>

#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "CacheArchive.h"
#include "CapturedLog.h"
#include "NewFeatureGuidanceManager.h"
#include "StartPageTestSupport.h"
#include "SysMsgTestSupport.h"
#include "ZolBaseUtils.h"
#include "ZolSafeFile.h"

using namespace startpagetest;
using Index = NewFeatureGuidanceManager::NewFeatureIndex;
using Masks = NewFeatureGuidanceManager::GuidanceMap;

namespace {

// Atomic because threadsHideAndAsk dismisses hints from several threads while the write observer
// is still installed.
std::atomic<int> g_hintWrites{0};

// Matches on the end of the path, so writes to other files do not disturb the count.
void countHintWrites(const QString& path)
{
    if (path.endsWith(QLatin1String("/guidanceInfo.data")))
        ++g_hintWrites;
}

// One 16-byte record of the file: the user id first, then the mask in which bit n stands for hint
// n.
QByteArray entry(quint64 uid, quint64 mask)
{
    return u64(uid) + u64(mask);
}

} // namespace

// The tests dismiss hints through the one manager, then compare its answers with the masks decoded
// from the file on disk. Manager and file live for the whole run, so a dismissal from one test is
// still there in the next; tests therefore take unused user ids from m_nextUid, or pick unused
// hints for user 0.
class TestFeatureHints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void missingFolderMadeByFirstDismissal();
    void indexByUser_data();
    void indexByUser();
    void entriesReadBack_data();
    void entriesReadBack();
    void threadsHideAndAsk();

private:
    bool becomeUser(quint64 uid);
    Masks fileMasks();

    QTemporaryDir m_dir;
    QString m_filePath;
    ZolEngine::CoreEngine* m_engine = nullptr;
    NewFeatureGuidanceManager* m_manager = nullptr;
    // Next unused user id: an indexByUser row takes two, threadsHideAndAsk takes one.
    quint64 m_nextUid = 7000;
};

void TestFeatureHints::initTestCase()
{
    CapturedLog::install();
    ZolSafeFile::setWriteObserver(&countHintWrites);
    QVERIFY(m_dir.isValid());
    m_engine = sysmsgtest::startedEngine();
    QVERIFY(m_engine);
    // Not there yet: the first dismissal makes it.
    const QString folder = m_dir.path() + QStringLiteral("/servers/1");
    // Has to come before the first instance(), because the manager reads its file when it is
    // constructed.
    ZolBaseUtils::setServer2path(folder);
    m_filePath = folder + QStringLiteral("/guidanceInfo.data");
    m_manager = &NewFeatureGuidanceManager::instance();
}

void TestFeatureHints::cleanupTestCase()
{
    ZolSafeFile::setWriteObserver(nullptr);
}

// Id 0 means signed out. Returns false if the engine could not be brought to the wanted user, so
// callers wrap it in QVERIFY.
bool TestFeatureHints::becomeUser(quint64 uid)
{
    if (m_engine->uid() == uid)
        return true;
    if (uid == 0)
        return sysmsgtest::signOut(m_engine);
    // The last four digits come from the id, padded with zeros to keep the length fixed: 7003 ends
    // in 7003, 42 would end in 0042.
    return sysmsgtest::signIn(m_engine, uid, QStringLiteral("1380013%1").arg(uid % 10000, 4, 10, QLatin1Char('0')));
}

// Decodes the file afresh instead of asking the manager. A failed load can leave the entries read
// before the damage, so the map is emptied then. Callers index the returned copy, which gives 0
// for a user without an entry.
Masks TestFeatureHints::fileMasks()
{
    Masks masks;
    if (!NewFeatureGuidanceManager::loadGuidanceData(readFile(m_filePath), masks))
        masks.clear();
    return masks;
}

// Has to stay the first test slot: Qt Test runs slots in declaration order, and a dismissal in an
// earlier one would already have made the folder.
void TestFeatureHints::missingFolderMadeByFirstDismissal()
{
    QVERIFY(becomeUser(0));
    QVERIFY(!QFileInfo::exists(QFileInfo(m_filePath).absolutePath()));
    QVERIFY(m_manager->isShowNewFeatureGuidance(Index(1)));
    g_hintWrites = 0;
    m_manager->hideNewFeatureGuidance(Index(1));
    // One entry, for user 0: hiding hint 1 sets bit 1, so the mask is 2.
    QCOMPARE(readFile(m_filePath), u64(1) + entry(0, 2));
    // Again: the same mask, written again.
    m_manager->hideNewFeatureGuidance(Index(1));
    QCOMPARE(g_hintWrites.load(), 2);
    QCOMPARE(readFile(m_filePath), u64(1) + entry(0, 2));
    QVERIFY(!m_manager->isShowNewFeatureGuidance(Index(1)));
}

void TestFeatureHints::indexByUser_data()
{
    QTest::addColumn<QString>("hider"); // "signed" or "zero"
    QTest::addColumn<int>("hidden");
    QTest::addColumn<QString>("asker"); // "signed", "other" or "zero"
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("shown");

    QTest::newRow("5 hides 5") << "signed" << 5 << "signed" << 5 << false;
    QTest::newRow("5 leaves 6") << "signed" << 5 << "signed" << 6 << true;
    QTest::newRow("69 is 5") << "signed" << 69 << "signed" << 5 << false;
    QTest::newRow("5 is 69") << "signed" << 5 << "signed" << 69 << false;
    QTest::newRow("63 is the top bit") << "signed" << 63 << "signed" << 63 << false;
    QTest::newRow("0 hides 0") << "signed" << 0 << "signed" << 0 << false;
    QTest::newRow("0 leaves 1") << "signed" << 0 << "signed" << 1 << true;
    // Only the low six bits of an index count. -1 has them all set, giving 63; -59 is 5 - 64,
    // giving 5, just as 69 is 5 + 64.
    QTest::newRow("-1 is 63") << "signed" << -1 << "signed" << 63 << false;
    QTest::newRow("-59 is 5") << "signed" << -59 << "signed" << 5 << false;
    QTest::newRow("-64 is 0") << "signed" << -64 << "signed" << 0 << false;
    QTest::newRow("another user") << "signed" << 5 << "other" << 5 << true;
    // User 0 is shared by these rows and the first test, so each row uses its own hint: 9 must
    // still be undismissed for user 0 here.
    QTest::newRow("user 0 for the signed-in user") << "signed" << 9 << "zero" << 9 << true;
    QTest::newRow("signed-in user for user 0") << "zero" << 10 << "signed" << 10 << true;
    QTest::newRow("user 0 for user 0") << "zero" << 11 << "zero" << 11 << false;
}

void TestFeatureHints::indexByUser()
{
    QFETCH(QString, hider);
    QFETCH(int, hidden);
    QFETCH(QString, asker);
    QFETCH(int, asked);
    QFETCH(bool, shown);

    // Fresh users each row, so that rows do not see each other's dismissals.
    const quint64 signedIn = m_nextUid;
    // Two ids per row: signedIn itself and signedIn + 1 for "other".
    m_nextUid += 2;
    const auto uidOf = [&](const QString& who) {
        return who == QLatin1String("zero") ? quint64(0) : who == QLatin1String("other") ? signedIn + 1 : signedIn;
    };

    QVERIFY(becomeUser(uidOf(hider)));
    const quint64 before = fileMasks()[uidOf(hider)];
    // A fresh user must still see the hint before hiding it; user 0 is let through because its
    // mask carries over between tests.
    QVERIFY(m_manager->isShowNewFeatureGuidance(Index(hidden)) || uidOf(hider) == 0);
    m_manager->hideNewFeatureGuidance(Index(hidden));
    // Bits set earlier must survive. The shift is done in 64 bits because the bit can be as high
    // as 63.
    QCOMPARE(fileMasks()[uidOf(hider)], before | (quint64(1) << (unsigned(hidden) & 63u)));

    QVERIFY(becomeUser(uidOf(asker)));
    QCOMPARE(m_manager->isShowNewFeatureGuidance(Index(asked)), shown);
}

void TestFeatureHints::entriesReadBack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("entries");

    const QByteArray three = entry(1, 5) + entry(2, quint64(1) << 63) + entry(0, 0);
    QTest::newRow("three entries") << u64(3) + three << true << 3;
    // 40 bytes hold two whole entries and the user id of the third, so the load fails but keeps
    // two.
    QTest::newRow("cut inside the third") << u64(3) + three.left(40) << false << 2;
    QTest::newRow("cut inside the count") << u64(3).left(5) << false << 0;
    // A count above 100000 is refused before any entry is read, hence 0. The next row's count is
    // just within the limit, so its three entries are read before the data runs out.
    QTest::newRow("count 100001") << u64(100001) + three << false << 0;
    QTest::newRow("count 100000, cut") << u64(100000) + three << false << 3;
    QTest::newRow("repeated user, first wins") << u64(2) + entry(1, 5) + entry(1, 6) << true << 1;
}

void TestFeatureHints::entriesReadBack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(int, entries);

    // Loading must add no log line, even for damaged bytes.
    const int linesBefore = CapturedLog::lines().size();
    Masks masks;
    QCOMPARE(NewFeatureGuidanceManager::loadGuidanceData(bytes, masks), ok);
    QCOMPARE(CapturedLog::lines().size(), linesBefore);
    QCOMPARE(int(masks.size()), entries);
    // What was read is what the file holds, entry by entry.
    for (const auto& read : masks) {
        const QByteArray stored = entry(read.first, read.second);
        // Entries start after the 8-byte count and lie 16 bytes apart, so a match at another
        // offset would mean misaligned reading.
        QVERIFY(bytes.indexOf(stored) >= 8);
        QCOMPARE((bytes.indexOf(stored) - 8) % 16, 0);
    }
    if (!ok)
        return;
    const std::string again = ZolEngine::encodeCache(masks);
    // The size follows the map, not the input: the repeated user's 40 bytes come back as 24.
    QCOMPARE(int(again.size()), 8 + 16 * entries);
    Masks reread;
    QVERIFY(NewFeatureGuidanceManager::loadGuidanceData(QByteArray(again.data(), int(again.size())), reread));
    QCOMPARE(reread, masks);
}

// Eight threads dismiss separate hints of one user at once. An update lost between them would
// leave a hint shown or a bit missing from the file.
void TestFeatureHints::threadsHideAndAsk()
{
    const quint64 uid = m_nextUid++;
    // Signed in before the threads start, so they all work on the same user's mask.
    QVERIFY(becomeUser(uid));
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread owns bits t and t + 8 and asks about everyone's.
            for (int round = 0; round < 20; ++round) {
                // Even rounds give bit t, odd rounds t + 8: thread 3 hides 3 and 11, and no other
                // thread touches those.
                const Index own = Index(t + (round % 2) * kThreads);
                m_manager->hideNewFeatureGuidance(own);
                if (m_manager->isShowNewFeatureGuidance(own))
                    ++wrong;
                // The answer is ignored, since the thread owning that bit may or may not have
                // hidden it yet; the call only adds reads that compete with the writes.
                m_manager->isShowNewFeatureGuidance(Index((t + round) % (2 * kThreads)));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    for (int bit = 0; bit < 2 * kThreads; ++bit)
        QVERIFY(!m_manager->isShowNewFeatureGuidance(Index(bit)));
    // Bit 16 belongs to no thread and must still be shown.
    QVERIFY(m_manager->isShowNewFeatureGuidance(Index(2 * kThreads)));
    // Bits 0 to 15 together make 65535.
    QCOMPARE(fileMasks()[uid], (quint64(1) << (2 * kThreads)) - 1);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestFeatureHints)
#include "tst_feature_hints.moc"
