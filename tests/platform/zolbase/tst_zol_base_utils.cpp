#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include "ZolBaseUtils.h"
#include "ZolWindowsVersion.h"

// The size travels through the test table as a QVariant, so addColumn and QFETCH need the enum
// known to Qt's meta type system.
Q_DECLARE_METATYPE(ZolBaseUtils::AvatarSizeType)

namespace {

// Reads a little-endian number of up to four bytes by starting at the last, most significant one.
// The bytes 34 12 give 0x12, then 0x12 << 8 | 0x34 = 0x1234. The range from at to at + size must
// lie inside the array.
quint32 readLe(const QByteArray& bytes, int at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

// Computes the checksum that ends a zlib stream. For the single byte "a" (97) both sums become 98,
// which gives 0x00620062; no data gives 1.
quint32 adler32(const QByteArray& data)
{
    quint32 a = 1, b = 0;
    for (const char c : data) {
        // The cast to quint8 keeps bytes from 0x80 up from being added as negative numbers where
        // char is signed.
        a = (a + quint8(c)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// The content of the single entry, read from the local header and inflated with zlib;
// expected gives the zlib trailer, so a wrong stream reads as empty.
QByteArray entryContent(const QByteArray& zip, const QByteArray& expected, QString* name)
{
    // The fixed part of a local header is 30 bytes long, followed by the name, the extra field and
    // the data. The sizes are taken from this header, so the writer has to fill them in here and
    // not only in a later record.
    const int nameLength = int(readLe(zip, 26, 2));
    const int extraLength = int(readLe(zip, 28, 2));
    const quint32 method = readLe(zip, 8, 2);
    const int packedSize = int(readLe(zip, 18, 4));
    const quint32 size = readLe(zip, 22, 4);
    *name = QString::fromUtf8(zip.mid(30, nameLength));
    const QByteArray packed = zip.mid(30 + nameLength + extraLength, packedSize);
    // Method 0 means the bytes are stored as they are. Any other method is treated as raw deflate
    // below.
    if (method == 0)
        return packed;
    // qUncompress wants the unpacked size as four big-endian bytes and then a full zlib stream,
    // while a zip entry holds bare deflate data. A size of 0x0000ABCD is put in front as 00 00 AB
    // CD.
    QByteArray wrapped;
    for (int shift = 24; shift >= 0; shift -= 8)
        wrapped.append(char((size >> shift) & 0xFF));
    // The two header bytes of a zlib stream. Read as one big-endian number they must divide by 31:
    // 0x78DA is 30938, or 31 * 998.
    wrapped.append("\x78\xDA", 2);
    wrapped.append(packed);
    const quint32 check = adler32(expected);
    QByteArray tail;
    // The trailer is big-endian as well, unlike the numbers in the zip header.
    for (int shift = 24; shift >= 0; shift -= 8)
        tail.append(char((check >> shift) & 0xFF));
    return qUncompress(wrapped + tail);
}

} // namespace

class ZolBaseUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void displayTelephone_data()
    {
        QTest::addColumn<QString>("telephone");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<bool>("withZone");
        QTest::addColumn<QString>("expected");
        // How much stays visible depends on the length: 11 characters keep 3 and 4, ten keep 2 and
        // 2, seven or four keep one at each end, and three keep none. The stars fill the gap, so
        // the length does not change.
        QTest::newRow("mobile") << "13812345678" << true << true << "138****5678";
        QTest::newRow("mobile, trimmed") << " 13812345678 " << true << true << "138****5678";
        QTest::newRow("mobile, unmasked") << "13812345678" << false << true << "13812345678";
        QTest::newRow("zone kept") << "0044-7911123456" << true << true << "0044-79******56";
        QTest::newRow("zone dropped") << "0044-7911123456" << true << false << "79******56";
        QTest::newRow("zone dropped, unmasked") << "0044-7911123456" << false << false << "7911123456";
        QTest::newRow("plus zone") << "+852-5551234" << true << true << "+852-5*****4";
        // With two dashes no zone is split off. The dashes count as characters and are masked too:
        // 13 characters keep 3 and 4 and show 6 stars.
        QTest::newRow("dashes, no zone") << "138-1234-5678" << true << true << "138******5678";
        QTest::newRow("four digits") << "1234" << true << true << "1**4";
        QTest::newRow("short") << "123" << true << true << "***";
        QTest::newRow("empty") << "" << true << true << "";
    }

    void displayTelephone()
    {
        QFETCH(QString, telephone);
        QFETCH(bool, masked);
        QFETCH(bool, withZone);
        QFETCH(QString, expected);
        QCOMPARE(ZolBaseUtils::displayTelephone(telephone, masked, withZone), expected);
    }

    void displayEmail_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("expected");
        // Here the number of stars is fixed at three, so the length of the name does not show. Two
        // letters keep only the first, and one letter keeps none.
        QTest::newRow("address") << "alice@example.com" << true << "a***e@example.com";
        QTest::newRow("unmasked") << "alice@example.com" << false << "alice@example.com";
        QTest::newRow("two letters") << "al@x.cn" << true << "a***@x.cn";
        QTest::newRow("one letter") << "a@x.cn" << true << "***@x.cn";
        // The name is "first.last@a", so its last letter "a" stays in front of the final at sign.
        QTest::newRow("last at sign splits") << "first.last@a@b.com" << true << "f***a@b.com";
        QTest::newRow("no at sign") << "noatsign" << true << "n***n";
        QTest::newRow("empty") << "" << true << "";
    }

    void displayEmail()
    {
        QFETCH(QString, email);
        QFETCH(bool, masked);
        QFETCH(QString, expected);
        QCOMPARE(ZolBaseUtils::displayEmail(email, masked), expected);
    }

    void urlSplicing_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringList{"http://cdn.x.com", "/client/a.html"} << "http://cdn.x.com/client/a.html";
        QTest::newRow("both slashes") << QStringList{"http://cdn.x.com/", "/client/a.html"} << "http://cdn.x.com/client/a.html";
        QTest::newRow("no slash") << QStringList{"http://cdn.x.com", "client/a.html"} << "http://cdn.x.com/client/a.html";
        // Slashes at a joint shrink to one, but the two after "http:" stay.
        QTest::newRow("doubled slashes") << QStringList{"http://cdn//", "//x"} << "http://cdn/x";
        QTest::newRow("empty path") << QStringList{"http://cdn.x.com", ""} << "http://cdn.x.com";
        QTest::newRow("empty base") << QStringList{"", "/client/a"} << "/client/a";
        QTest::newRow("trailing slash kept") << QStringList{"http://cdn", "/client/cplatform/index_im/"}
                                             << "http://cdn/client/cplatform/index_im/";
        QTest::newRow("query kept") << QStringList{"http://cdn", "/i.html?lessonId=0"} << "http://cdn/i.html?lessonId=0";
        // A part that is itself a full address replaces what came before it.
        QTest::newRow("absolute part") << QStringList{"http://cdn", "https://other/x.png"} << "https://other/x.png";
        QTest::newRow("three parts") << QStringList{"http://cdn", "a", "b/"} << "http://cdn/a/b/";
        QTest::newRow("nothing") << QStringList{} << "";
    }

    void urlSplicing()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        QCOMPARE(ZolBaseUtils::urlSplicing(parts), expected);
    }

    void generateAvatarUrl_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("host");
        QTest::addColumn<ZolBaseUtils::AvatarSizeType>("size");
        QTest::addColumn<QString>("expected");
        const QString sizes = R"({"small":"/s.png","medium":"/m.png","large":"/l.png"})";
        QTest::newRow("json small") << sizes << "" << ZolBaseUtils::AvatarSmall << "/s.png";
        QTest::newRow("json medium") << sizes << "" << ZolBaseUtils::AvatarMedium << "/m.png";
        QTest::newRow("json large") << sizes << "" << ZolBaseUtils::AvatarLarge << "/l.png";
        QTest::newRow("json with host") << sizes << "http://cdn/" << ZolBaseUtils::AvatarSmall << "http://cdn/s.png";
        QTest::newRow("json size missing") << R"({"small":"/s.png"})" << "" << ZolBaseUtils::AvatarLarge << "";
        QTest::newRow("json value not text") << R"({"small":5})" << "" << ZolBaseUtils::AvatarSmall << "";
        // Text that starts like JSON but does not parse gives nothing; it is not passed on as a
        // plain address.
        QTest::newRow("broken json") << "{small" << "" << ZolBaseUtils::AvatarSmall << "";
        QTest::newRow("plain url") << "http://a/b.png" << "" << ZolBaseUtils::AvatarLarge << "http://a/b.png";
        QTest::newRow("absolute url ignores host") << "http://a/b.png" << "http://cdn" << ZolBaseUtils::AvatarSmall
                                                   << "http://a/b.png";
        QTest::newRow("relative url with host") << "/p.png" << "http://cdn" << ZolBaseUtils::AvatarSmall
                                                << "http://cdn/p.png";
        // The cast makes a value outside the three named sizes, which must give an empty result
        // and not one of the entries.
        QTest::newRow("size out of range") << sizes << "" << ZolBaseUtils::AvatarSizeType(5) << "";
        QTest::newRow("empty") << "" << "http://cdn" << ZolBaseUtils::AvatarSmall << "";
    }

    void generateAvatarUrl()
    {
        QFETCH(QString, description);
        QFETCH(QString, host);
        QFETCH(ZolBaseUtils::AvatarSizeType, size);
        QFETCH(QString, expected);
        QCOMPARE(ZolBaseUtils::generateAvatarUrl(description, host, size), expected);
    }

    void zipFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "crash frame " + QByteArray::number(i % 17) + "\n";
        QByteArray noise(4096, '\0');
        // The fixed seed gives the same noise on each run, so a failure can be repeated.
        QRandomGenerator generator(42);
        for (char& c : noise)
            c = char(generator.bounded(256));
        QTest::newRow("compressible") << text;
        QTest::newRow("incompressible") << noise;
        QTest::newRow("empty") << QByteArray();
    }

    void zipFile()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("crash.dmp");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QByteArray zip;
        QVERIFY(ZolBaseUtils::zipFile(path, zip));
        QVERIFY(zip.startsWith("PK\x03\x04"));
        QString name;
        QCOMPARE(entryContent(zip, content, &name), content);
        QCOMPARE(name, QString("crash.dmp"));

        const QString unzip = QStandardPaths::findExecutable("unzip");
        QVERIFY2(!unzip.isEmpty(), "no unzip to check the archive against (a dependency of the tests)");
        const QString zipPath = dir.filePath("out.zip");
        {
            QFile f(zipPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(zip);
        }
        QProcess test;
        test.start(unzip, {"-tq", zipPath});
        QVERIFY(test.waitForFinished());
        QCOMPARE(test.exitCode(), 0);
        QProcess extract;
        extract.start(unzip, {"-p", zipPath, "crash.dmp"});
        QVERIFY(extract.waitForFinished());
        QCOMPARE(extract.exitCode(), 0);
        QCOMPARE(extract.readAllStandardOutput(), content);
    }

    void zipFileRefusesWhatItCannotRead()
    {
        QTemporaryDir dir;
        // Filled beforehand, so a failing call that cleared or partly wrote the output would show
        // in the last comparison.
        QByteArray zip("untouched");
        QVERIFY(!ZolBaseUtils::zipFile(dir.filePath("missing.dmp"), zip));
        QVERIFY(!ZolBaseUtils::zipFile(dir.path(), zip));
        QVERIFY(!ZolBaseUtils::zipFile(QString(), zip));
        QCOMPARE(zip, QByteArray("untouched"));
    }

    void machineUniqueFlagIsStableHex()
    {
        const QString flag = ZolBaseUtils::getMachineUniqueFlag();
        // Exactly 32 hex digits in lower case; capitals or separators fail the match.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(flag).hasMatch());
        QCOMPARE(ZolBaseUtils::getMachineUniqueFlag(), flag);
    }

    void platform()
    {
        QCOMPARE(ZolBaseUtils::platformAnswer(), ZolBaseUtils::PlatformAnswer::System);
#ifdef Q_OS_WIN
        QVERIFY(ZolBaseUtils::isWin());
#else
        QVERIFY(!ZolBaseUtils::isWin());
        QVERIFY(!ZolBaseUtils::isWin64());
        QVERIFY(!ZolWindowsVersion::isWin10OrGreater());
#endif
    }

    void platformAnswer_data()
    {
        using ZolBaseUtils::PlatformAnswer;
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("win");
        QTest::addColumn<bool>("win64");
        QTest::addColumn<bool>("win10");
        QTest::newRow("not Windows") << int(PlatformAnswer::NotWindows) << false << false << false;
        QTest::newRow("32-bit Windows 10") << int(PlatformAnswer::Windows32Win10) << true << false << true;
        QTest::newRow("64-bit Windows before 10") << int(PlatformAnswer::Windows64Before10) << true << true << false;
        QTest::newRow("64-bit Windows 10") << int(PlatformAnswer::Windows64Win10) << true << true << true;
    }

    void platformAnswer()
    {
        QFETCH(int, answer);
        QFETCH(bool, win);
        QFETCH(bool, win64);
        QFETCH(bool, win10);
        const bool systemWin = ZolBaseUtils::isWin();
        const bool systemWin64 = ZolBaseUtils::isWin64();
        const bool systemWin10 = ZolWindowsVersion::isWin10OrGreater();

        ZolBaseUtils::setPlatformAnswer(ZolBaseUtils::PlatformAnswer(answer));
        // The answer holds on every thread.
        bool seen[3] = {};
        std::thread reader([&seen] {
            seen[0] = ZolBaseUtils::isWin();
            seen[1] = ZolBaseUtils::isWin64();
            seen[2] = ZolWindowsVersion::isWin10OrGreater();
        });
        reader.join();
        const bool here[3] = {ZolBaseUtils::isWin(), ZolBaseUtils::isWin64(), ZolWindowsVersion::isWin10OrGreater()};
        ZolBaseUtils::setPlatformAnswer(ZolBaseUtils::PlatformAnswer::System);

        QCOMPARE(here[0], win);
        QCOMPARE(here[1], win64);
        QCOMPARE(here[2], win10);
        QCOMPARE(seen[0], win);
        QCOMPARE(seen[1], win64);
        QCOMPARE(seen[2], win10);
        // Back to the system's own answers.
        QCOMPARE(ZolBaseUtils::isWin(), systemWin);
        QCOMPARE(ZolBaseUtils::isWin64(), systemWin64);
        QCOMPARE(ZolWindowsVersion::isWin10OrGreater(), systemWin10);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ZolBaseUtilsTest)
#include "tst_zol_base_utils.moc"
