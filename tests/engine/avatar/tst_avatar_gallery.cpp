// Avatar files in the product data folder.

#include <QtTest>

#include <QBuffer>
#include <QGuiApplication>
#include <QProcess>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include "AvatarGallery.h"
#include "ChildProcess.h"
#include "SvgPicture.h"

using ZolEngine::AvatarGallery;

namespace {

QByteArray encoded(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A file that cannot be opened reads as a marker text, so a comparison before and after a call
// also notices a file that vanished, and an absent file differs from an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Takes the array by non-const reference because data() detaches it from shared copies. The
// pointer belongs to that array and is good only while it lives and is not resized.
uchar* bytesOf(QByteArray& bytes)
{
    return reinterpret_cast<uchar*>(bytes.data());
}

QString userFile(quint64 uid)
{
    return AvatarGallery::getAvatarDir() + QLatin1Char('/') + AvatarGallery::makeAvatarFileName(uid);
}

// Group pictures lie in a folder beside the user one: path() cuts the last component as text, so
// ".../avatar" gives "..." and then ".../group_avatar/5.png" for gid 5.
QString groupFile(quint64 gid)
{
    return QFileInfo(AvatarGallery::getAvatarDir()).path() + QStringLiteral("/group_avatar/%1.png").arg(gid);
}

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);


} // namespace

// Qt Test runs the slots in the order they are declared, and they share the folders on disk. The
// JPEG test needs a user folder that nobody has made yet, so it has to stay ahead of the other
// tests that save.
class AvatarGalleryTest : public QObject
{
    Q_OBJECT

private slots:
    // First: each child makes the first call of its process.
    void productFolder_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<int>("rule"); // 0 the location, 1 the location + "/Pelorin", 2 "Pelorin" beside it
        // With this name the location already ends in "/Pelorin" and is used as it is. For
        // "Classroom" the last component is replaced, so ".../Classroom" leads to ".../Pelorin".
        QTest::newRow("Pelorin") << "Pelorin" << 0;
        QTest::newRow("no name") << "" << 1;
        QTest::newRow("another name") << "Classroom" << 2;
    }

    void productFolder()
    {
        QFETCH(QString, application);
        QFETCH(int, rule);
        // This row starts the test program again with a switch that main() handles; the comparison
        // is made there, and only the exit code comes back.
        if (application.isEmpty()) {
            // Only a process without an application object has no name.
            QCOMPARE(QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--avatar-dir")}), 0);
            return;
        }
        // The child reports by number: 1 for a wrong first answer, 2 for an answer that changed
        // after the rename, so a failed comparison shows which step went wrong.
        const int status = ChildProcess::waitFor(ChildProcess::start([&] {
            // The name has to be set before the location is read, because AppDataLocation contains
            // the application's name.
            QCoreApplication::setApplicationName(application);
            const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            const QString expected = rule == 0   ? location
                                     : rule == 1 ? location + QStringLiteral("/Pelorin")
                                                 : QFileInfo(location).path() + QStringLiteral("/Pelorin");
            if (AvatarGallery::getAvatarDir() != expected + QStringLiteral("/avatar"))
                return 1;
            // Kept for the process, whatever the name becomes.
            QCoreApplication::setApplicationName(QStringLiteral("later"));
            return AvatarGallery::getAvatarDir() == expected + QStringLiteral("/avatar") ? 0 : 2;
        }));
        QCOMPARE(status, 0);
    }

    void concurrentFirstCalls()
    {
        const int status = ChildProcess::waitFor(ChildProcess::start([] {
            // Sized before any thread starts and never resized after, so the references the
            // threads hold stay valid and each thread writes an element of its own.
            std::vector<QString> answers(8);
            std::vector<std::thread> threads;
            for (QString& answer : answers)
                threads.emplace_back([&answer] { answer = AvatarGallery::getAvatarDir(); });
            for (std::thread& thread : threads)
                thread.join();
            for (const QString& answer : answers) {
                // Eight empty answers would all be equal, so emptiness is checked on its own.
                if (answer.isEmpty() || answer != answers.front())
                    return 1;
            }
            return 0;
        }));
        QCOMPARE(status, 0);
    }

    void fileNames()
    {
        QCOMPARE(AvatarGallery::makeAvatarFileName(0), QStringLiteral("0.png"));
        // 2^63 + 5 does not fit a signed 64-bit number; formatted as one it would read
        // -9223372036854775803.
        QCOMPARE(AvatarGallery::makeAvatarFileName((quint64(1) << 63) + 5), QStringLiteral("9223372036854775813.png"));
    }

    // JPEG bytes become a real PNG file; the folder is made on the way.
    void jpegSavedAsPng()
    {
        const quint64 uid = (quint64(1) << 63) + 7;
        // Asking for the folder's path must not create it: the call inside this very check would
        // otherwise make it fail.
        QVERIFY(!QFileInfo::exists(AvatarGallery::getAvatarDir()));
        QVERIFY(!AvatarGallery::checkAvatarExist(uid));
        // The sides differ so that a swap of width and height would show in the size compared
        // below.
        QByteArray jpeg = encoded(21, 13, "JPEG");
        QVERIFY(AvatarGallery::saveAvatar(uid, bytesOf(jpeg), uint(jpeg.size())));
        QVERIFY(AvatarGallery::checkAvatarExist(uid));
        const QByteArray file = contentOf(userFile(uid));
        QVERIFY(file.startsWith(kPngSignature));
        QImage image;
        QVERIFY(image.loadFromData(file, "PNG"));
        QCOMPARE(image.size(), QSize(21, 13));

        // Groups take PNG only.
        QVERIFY(!AvatarGallery::saveGroupAvatar(uid, bytesOf(jpeg), uint(jpeg.size())));
        // The user file with this same number exists by now, so a false here also shows that the
        // two kinds are looked up in separate folders.
        QVERIFY(!AvatarGallery::checkGroupAvatarExist(uid));
        QByteArray png = encoded(8, 8, "PNG");
        QVERIFY(AvatarGallery::saveGroupAvatar(uid, bytesOf(png), uint(png.size())));
        QVERIFY(AvatarGallery::checkGroupAvatarExist(uid));
        QCOMPARE(contentOf(groupFile(uid)).left(8), kPngSignature);
    }

    void refusedKeepTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length"); // -1 the bytes' own, -2 2^31
        QTest::addColumn<bool>("null");
        QTest::newRow("undecodable") << QByteArray("<html>not a picture</html>") << -1 << false;
        // The length is 1 and not 0, which leaves the null pointer as the only ground for refusal.
        QTest::newRow("null data") << QByteArray("x") << 1 << true;
        // The bytes are a good picture in this row and the next; only the length passed with them
        // is wrong.
        QTest::newRow("length 0") << encoded(4, 4, "PNG") << 0 << false;
        QTest::newRow("length 2^31") << encoded(4, 4, "PNG") << -2 << false;
        // A valid picture with a single row of pixels, so its width is the only thing that can
        // have it refused.
        QTest::newRow("4097 x 1") << encoded(4097, 1, "PNG") << -1 << false;
        QTest::newRow("SVG") << svgPicture(6) << -1 << false;
        // Drawing the user's own file, which exists when the row runs.
        QTest::newRow("SVG naming a local file") << svgPicture(5, userFile(4242)) << -1 << false;
    }

    void refusedKeepTheFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        QFETCH(bool, null);
        const quint64 id = 4242;
        QByteArray first = encoded(5, 5, "PNG");
        // Saved afresh for each row, so there is an old file to keep whichever row runs, even when
        // one is run alone.
        QVERIFY(AvatarGallery::saveAvatar(id, bytesOf(first), uint(first.size())));
        QVERIFY(AvatarGallery::saveGroupAvatar(id, bytesOf(first), uint(first.size())));
        const QByteArray userBefore = contentOf(userFile(id));
        const QByteArray groupBefore = contentOf(groupFile(id));

        // An int column cannot hold 2^31, hence the marker -2; 0x80000000 is 2147483648, which
        // turns negative if it is ever taken as a signed 32-bit length.
        const uint len = length == -1 ? uint(bytes.size()) : length == -2 ? 0x80000000u : uint(length);
        uchar* data = null ? nullptr : bytesOf(bytes);
        QVERIFY(!AvatarGallery::saveAvatar(id, data, len));
        QVERIFY(!AvatarGallery::saveGroupAvatar(id, data, len));
        QCOMPARE(contentOf(userFile(id)), userBefore);
        QCOMPARE(contentOf(groupFile(id)), groupBefore);
    }

    // A write that fails part way (no room for the file) keeps the old file
    // byte for byte; with room, the new one is there whole. Large pictures and
    // ones smaller than a write buffer, which only the last flush writes.
    void failedWriteKeepsTheFile_data()
    {
        QTest::addColumn<int>("side"); // of the new, noisy picture
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("offset");
        const struct { const char* name; int side; } pictures[] = {{"small", 40}, {"large", 300}};
        for (const auto& picture : pictures) {
            for (const auto& row : {std::make_pair("no room", ChildProcess::Nothing),
                                    std::make_pair("old size", ChildProcess::OldSize),
                                    std::make_pair("half the new size", ChildProcess::HalfNewSize),
                                    std::make_pair("new size", ChildProcess::NewSize)}) {
                for (int offset : {-1, 0, 1}) {
                    // One byte less than no room is not a limit, so this level has two rows and
                    // the other three have three each: 11 for a picture, 22 in all.
                    if (row.second == ChildProcess::Nothing && offset < 0)
                        continue;
                    QTest::addRow("%s, %s %+d", picture.name, row.first, offset)
                        << picture.side << int(row.second) << offset;
                }
            }
        }
    }

    void failedWriteKeepsTheFile()
    {
        QFETCH(int, side);
        QFETCH(int, level);
        QFETCH(int, offset);
        const quint64 uid = 777;
        QByteArray small = encoded(2, 2, "PNG");
        // An earlier row may have left the large picture here, so each row first puts the small
        // old file back.
        QVERIFY(AvatarGallery::saveAvatar(uid, bytesOf(small), uint(small.size())));
        const QByteArray before = contentOf(userFile(uid));
        QImage noisy(side, side, QImage::Format_RGB32);
        // Varied pixels keep the PNG from compressing to almost nothing. Pixel (3, 2) gets red 47,
        // green 6 and blue 1.
        for (int y = 0; y < noisy.height(); ++y)
            for (int x = 0; x < noisy.width(); ++x)
                noisy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(noisy.save(&buffer, "PNG"));
        // Keeps the levels apart: with the new file over four times the old, half the new size is
        // still more than twice the old size.
        QVERIFY(png.size() > 4 * before.size());
        if (side == 40)
            QVERIFY(png.size() < 16 * 1024);

        const qint64 room = ChildProcess::roomFor(level, offset, before.size(), png.size());
        const int status = ChildProcess::runWithFileSizeLimit(room, [&] {
            return AvatarGallery::saveAvatar(uid, bytesOf(png), uint(png.size())) ? 1 : 0;
        });
        // The picture is saved as it was encoded here.
        QCOMPARE(status, room >= png.size() ? 1 : 0);
        QCOMPARE(contentOf(userFile(uid)), status == 1 ? png : before);
        // The trailing wildcard and the Hidden filter also catch a temporary file named after the
        // picture, so a failed write may leave nothing beside it.
        const QStringList left = QDir(AvatarGallery::getAvatarDir())
                                     .entryList({AvatarGallery::makeAvatarFileName(uid) + QStringLiteral("*")},
                                                QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{AvatarGallery::makeAvatarFileName(uid)});
    }

    // A link planted at the file name is refused; what it names stays.
    void linkAtTheFileName()
    {
        const quint64 uid = 778;
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString victim = elsewhere.filePath("victim.png");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("must stay") == 9);
        file.close();
        // QFile::link() does not make missing folders, so the folder must exist first.
        QVERIFY(QDir().mkpath(AvatarGallery::getAvatarDir()));
        QVERIFY(QFile::link(victim, userFile(uid)));
        QByteArray png = encoded(3, 3, "PNG");
        QVERIFY(!AvatarGallery::saveAvatar(uid, bytesOf(png), uint(png.size())));
        QCOMPARE(contentOf(victim), QByteArray("must stay"));
        QCOMPARE(QFileInfo(userFile(uid)).symLinkTarget(), victim);
        // Removes the link and not the file it names.
        QVERIFY(QFile::remove(userFile(uid)));
    }

    // A folder that cannot be made (a file in its place) answers false.
    void folderThatCannotBeMade()
    {
        const QString folder = QFileInfo(AvatarGallery::getAvatarDir()).path() + QStringLiteral("/group_avatar");
        // Earlier tests have left pictures in this folder; it must go completely before a plain
        // file can take its name.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QByteArray png = encoded(3, 3, "PNG");
        QVERIFY(!AvatarGallery::saveGroupAvatar(1, bytesOf(png), uint(png.size())));
        QVERIFY(!AvatarGallery::checkGroupAvatarExist(1));
        QVERIFY(QFile::remove(folder));
        // The same call works once the blocker is gone, so the earlier failure is not remembered.
        QVERIFY(AvatarGallery::saveGroupAvatar(1, bytesOf(png), uint(png.size())));
    }
};

int main(int argc, char** argv)
{
    // Handled before the application object is built, since QGuiApplication would supply a default
    // name taken from the executable and the case without a name could not occur.
    if (argc == 2 && qstrcmp(argv[1], "--avatar-dir") == 0) {
        const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return AvatarGallery::getAvatarDir() == location + QStringLiteral("/Pelorin/avatar") ? 0 : 1;
    }
    QGuiApplication app(argc, argv);
    AvatarGalleryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_avatar_gallery.moc"
