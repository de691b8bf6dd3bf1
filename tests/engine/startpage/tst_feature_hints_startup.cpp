// The feature hints' manager reads its cache file at construction: seeded
// before the first instance() with a count above the cap, it starts empty
// without a log line and keeps the file until the first dismissal rewrites
// it with one entry.

#include <QtTest>

#include <QTemporaryDir>

#include "EngineTestMain.h"
#include "CacheArchive.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "NewFeatureGuidanceManager.h"
#include "StartPageTestSupport.h"
#include "ZolBaseUtils.h"

using namespace startpagetest;
using Index = NewFeatureGuidanceManager::NewFeatureIndex;

class TestFeatureHintsStartup : public QObject
{
    Q_OBJECT

private slots:
    void refusedCountAtStartup();
};

void TestFeatureHintsStartup::refusedCountAtStartup()
{
    CapturedLog::install();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ZolBaseUtils::setServer2path(dir.path());
    const QString path = dir.path() + QStringLiteral("/guidanceInfo.data");
    // User 0 has dismissed hint 3, behind a count the loader refuses.
    const QByteArray seeded = u64(100001) + u64(0) + u64(8);
    QVERIFY(writeFile(path, seeded));

    const int linesBefore = CapturedLog::lines().size();
    NewFeatureGuidanceManager& manager = NewFeatureGuidanceManager::instance();
    QCOMPARE(CapturedLog::lines().size(), linesBefore);
    QCOMPARE(readFile(path), seeded);

    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    QVERIFY(engine);
    QCOMPARE(engine->uid(), quint64(0));
    QVERIFY(manager.isShowNewFeatureGuidance(Index(3)));
    manager.hideNewFeatureGuidance(Index(4));
    QCOMPARE(readFile(path), u64(1) + u64(0) + u64(16));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestFeatureHintsStartup)
#include "tst_feature_hints_startup.moc"
