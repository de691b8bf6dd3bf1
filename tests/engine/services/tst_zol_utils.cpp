// The utility library: folder sizes, the version of a download link and the
// debugging front end's address switch.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "EngineTestMain.h"
#include "ZolSettings.h"
#include "ZolUtils.h"

// Checks three ZolUtils helpers with Qt Test: the size of a folder, the version in a download
// link, and the swap of a page address for a debugging one. A slot ending in _data fills a table,
// and the slot of the same name without that ending runs once for each row. The size tests build
// real files in temporary folders that vanish when the slot returns. The address test works
// through the ZolSettings singleton, whose values outlive a row, so each row writes both settings
// it depends on.
class TestZolUtils : public QObject
{
    Q_OBJECT

private slots:
    void dirFileSizeCountsEveryFileOnce();
    void dirFileSizeOfNothing_data();
    void dirFileSizeOfNothing();
    void versionFromDownloadUrl_data();
    void versionFromDownloadUrl();
    void debugFrontEnd_data();
    void debugFrontEnd();

private:
    // A failed check in here returns from this helper alone: the test is marked as failed, but the
    // calling slot still runs on to its next line. The parent folder must exist already, because
    // opening a file creates no folders.
    static void writeFile(const QString& path, int size)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, 'x')), qint64(size));
    }
};

void TestZolUtils::dirFileSizeCountsEveryFileOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    writeFile(dir.filePath(QStringLiteral("top")), 10);
    writeFile(dir.filePath(QStringLiteral(".hidden")), 20);
    writeFile(dir.filePath(QStringLiteral("a/b/deep")), 300);

    // A link back to the folder itself would count everything again, or loop.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    writeFile(outside.filePath(QStringLiteral("big")), 5000);
    // QFile::link takes the target first and the new link's name second. Following this one would
    // add 5000 bytes, and following toplink would count the 10 bytes of top twice.
    QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("a/outside"))));
    QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("a/b/loop"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("top")), dir.filePath(QStringLiteral("toplink"))));

    // 10 + 20 + 300: the hidden file and the file two folders down count, and the three links add
    // nothing.
    QCOMPARE(ZolUtils::dirFileSize(dir.path()), qint64(330));
}

void TestZolUtils::dirFileSizeOfNothing_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("missing folder") << "missing";
    // The file named here holds 7 bytes, so a helper that fell back to the size of a plain file
    // would return 7 and not 0.
    QTest::newRow("a file, not a folder") << "file";
    QTest::newRow("empty folder") << "empty";
}

void TestZolUtils::dirFileSizeOfNothing()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("file")), 7);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("empty")));
    QCOMPARE(ZolUtils::dirFileSize(dir.filePath(relative)), qint64(0));
}

void TestZolUtils::versionFromDownloadUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("version");
    QTest::newRow("fourth field with extension")
        << "https://dl.test/client/ZolClient_win_64_5.1.2.300.exe" << "5.1.2.300";
    QTest::newRow("fourth field then more fields")
        << "https://dl.test/ZolClient_win_64_5.1.2.300_full_setup.exe" << "5.1.2.300";
    QTest::newRow("query and fragment dropped")
        << "https://dl.test/ZolClient_win_64_6.0.0.1.exe?sign=1.2.3.4#x_y_z_9.9" << "6.0.0.1";
    QTest::newRow("dotted run elsewhere in the name") << "https://dl.test/setup-2.3.4.exe" << "2.3.4";
    // Split at underscores, the fourth field is "latest", which is no version, so the dotted run
    // in the fifth field is taken instead.
    QTest::newRow("fourth field not a version") << "https://dl.test/a_b_c_latest_7.8.exe" << "7.8";
    QTest::newRow("version in a folder only") << "https://dl.test/1.2.3/setup.exe" << "";
    QTest::newRow("no file name") << "https://dl.test/downloads/" << "";
    QTest::newRow("bare name") << "Client_win_64_1.0.0.9.exe" << "1.0.0.9";
    QTest::newRow("empty") << "" << "";
}

void TestZolUtils::versionFromDownloadUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, version);
    QCOMPARE(ZolUtils::extractVersionFromDownloadUrl(url), version);
}

void TestZolUtils::debugFrontEnd_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("baseUrl");
    QTest::addColumn<QString>("url");

    const QString page = QStringLiteral("https://static.test/client/page.html?x=1");
    QTest::newRow("no settings") << QVariant() << QVariant() << page;
    // An invalid QVariant stands for a setting that is not there. A missing switch counts as off,
    // even with an address present.
    QTest::newRow("address without the switch") << QVariant() << QVariant("http://127.0.0.1:9000/") << page;
    QTest::newRow("switch off") << QVariant(false) << QVariant("http://127.0.0.1:9000/") << page;
    QTest::newRow("switch on, no address") << QVariant(true) << QVariant() << page;
    QTest::newRow("switch on, blank address") << QVariant(true) << QVariant("  ") << page;
    // Scheme, host and port are replaced while path and query stay. The base ends in a slash and
    // the path starts with one, yet the result has a single slash between them.
    QTest::newRow("switch on") << QVariant(true) << QVariant("http://127.0.0.1:9000/")
                               << "http://127.0.0.1:9000/client/page.html?x=1";
}

void TestZolUtils::debugFrontEnd()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, baseUrl);
    QFETCH(QString, url);
    ZolSettings* const settings = ZolSettings::instance();
    settings->setSetting(QStringLiteral("debugFrontEnd/enabled"), enabled, true);
    settings->setSetting(QStringLiteral("debugFrontEnd/baseUrl"), baseUrl, true);

    QString path = QStringLiteral("/client/page.html?x=1");
    QString address = QStringLiteral("https://static.test/client/page.html?x=1");
    // Both arguments are named variables because the result comes back through address; path is
    // compared afterwards to prove that it was left as it was.
    ZolUtils::handleToDebugUrlForFrontEnd(path, address);
    QCOMPARE(address, url);
    QCOMPARE(path, QStringLiteral("/client/page.html?x=1"));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestZolUtils)
#include "tst_zol_utils.moc"
