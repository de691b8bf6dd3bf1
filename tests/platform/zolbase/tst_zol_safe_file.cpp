// Whole-file replacement with a symbolic link planted at the file name.

#include <QtTest>

#include <QTemporaryDir>

#include "ZolSafeFile.h"

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestZolSafeFile : public QObject
{
    Q_OBJECT

private slots:
    void refusesALinkAtTheFileName_data();
    void refusesALinkAtTheFileName();
};

void TestZolSafeFile::refusesALinkAtTheFileName_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("link to a file") << false;
    QTest::newRow("dangling link") << true;
}

void TestZolSafeFile::refusesALinkAtTheFileName()
{
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QString victim = elsewhere.filePath("victim.txt");
    if (!dangling)
        QVERIFY(writeRaw(victim, "must stay"));
    const QString path = dir.filePath("settings.ini");
    QVERIFY(QFile::link(victim, path));

    QString error;
    QVERIFY(!ZolSafeFile::write(path, QByteArray("planted"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).symLinkTarget(), victim);
    QCOMPARE(QFileInfo::exists(victim), !dangling);
    if (!dangling)
        QCOMPARE(contentOf(victim), QByteArray("must stay"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"settings.ini"});
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), dangling ? QStringList() : QStringList{"victim.txt"});
}

QTEST_GUILESS_MAIN(TestZolSafeFile)
#include "tst_zol_safe_file.moc"
