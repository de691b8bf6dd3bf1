// The start page's manager reads its cache file at construction: seeded
// before the first instance(), a damaged file gives its warning, the lists
// read before the damage (without the ids that name no file of the folder,
// with those in other scripts)
// and is deleted.

#include <QtTest>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CarouselImageManager.h"
#include "StartPageTestSupport.h"
#include "ZolSettings.h"

using namespace startpagetest;

class TestCarouselImagesStartup : public QObject
{
    Q_OBJECT

private slots:
    void damagedFileAtStartup();
};

void TestCarouselImagesStartup::damagedFileAtStartup()
{
    CapturedLog::install();
    const QByteArray seeded = idList({"A", "../evil", "图片1", "B"}) + idList({"C"}) + u64(100001)
                              + pictureEntry("A", "pics/a.png");
    QVERIFY(writeFile(carouselCachePath(), seeded));

    CarouselImageManager& manager = CarouselImageManager::instance();
    QCOMPARE(CapturedLog::containing(QStringLiteral("catch std exception (corrupted data file): data is too big")).size(),
             1);
    QCOMPARE(CapturedLog::containing(QStringLiteral("carousel image id refused")).size(), 1);
    QVERIFY(!QFile::exists(carouselCachePath()));
    QVERIFY(QFileInfo(carouselFolder()).isDir());

    ZolSettings::instance(QString())->setUiLang(QStringLiteral("zh"));
    QCOMPARE(manager.getCarouselImageIdList(), (QStringList{"A", QString::fromUtf8("图片1"), "B"}));
    ZolSettings::instance(QString())->setUiLang(QStringLiteral("en"));
    QCOMPARE(manager.getCarouselImageIdList(), QStringList{"C"});
    // The refused map left no record behind.
    QCOMPARE(manager.getRedirectUrl(QStringLiteral("A")), QString());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestCarouselImagesStartup)
#include "tst_carousel_images_startup.moc"
