// The image plug-ins the avatar store relies on are only found at run time: a
// missing one gives a null picture and no error. This test names the package.
#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace {

// Written by the plug-in itself where it can write; read-only ones get fixed bytes.
QByteArray sampleOf(const QByteArray& format)
{
    if (format == "gif")
        return QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    QImage image(3, 3, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

QByteArray resourceBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ImageFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QByteArray>("sample");
        QTest::addColumn<int>("side");

        // The client's default user avatar is an SVG resource (a stand-in here).
        QTest::newRow("svg default avatar") << QByteArray("svg") << "libqt5svg5"
                                            << resourceBytes(":/common/images/common/default_user_avatar.svg") << 6;
        QTest::newRow("jpeg") << QByteArray("jpeg") << "libqt5gui5" << sampleOf("jpeg") << 3;
        QTest::newRow("gif") << QByteArray("gif") << "libqt5gui5" << sampleOf("gif") << 1;
        QTest::newRow("ico") << QByteArray("ico") << "libqt5gui5" << sampleOf("ico") << 3;
        QTest::newRow("png") << QByteArray("png") << "libqt5gui5" << sampleOf("png") << 3;
    }

    void decodes()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, package);
        QFETCH(QByteArray, sample);
        QFETCH(int, side);

        const QString missing = QStringLiteral("Qt's %1 image plug-in is missing: install the Debian package %2 "
                                               "(scripts/install-deps.sh)")
                                    .arg(QString::fromLatin1(format), package);
        QVERIFY2(QImageReader::supportedImageFormats().contains(format), qPrintable(missing));
        QVERIFY2(!sample.isEmpty(), "no sample to decode");

        QImage image;
        QVERIFY2(image.loadFromData(sample, format.constData()), qPrintable(missing));
        QCOMPARE(image.width(), side);
        QCOMPARE(image.height(), side);
    }
};

QTEST_MAIN(ImageFormatsTest)
#include "tst_image_formats.moc"
