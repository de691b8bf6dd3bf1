// Whole-file replacement: a symbolic link planted at the file name, content
// streamed in parts, and the lock file that other processes see.

#include <QtTest>

#include <QLockFile>
#include <QTemporaryDir>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

QStringList entriesOf(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs `body` in a forked child and gives its exit status (-1: it did not exit).
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

enum Stream { Parts, GivesUp, Throws, RunsOutOfRoom };

} // namespace

class TestZolSafeFile : public QObject
{
    Q_OBJECT

private slots:
    void refusesALinkAtTheFileName_data();
    void refusesALinkAtTheFileName();
    void streamedWrite_data();
    void streamedWrite();
    void lockHeldDuringASave();
    void lockOfAGoneProcessIsTakenOver();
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

void TestZolSafeFile::streamedWrite_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("parts in order") << int(Parts);
    QTest::newRow("the producer gives up") << int(GivesUp);
    QTest::newRow("the producer throws") << int(Throws);
    QTest::newRow("the disk runs out of room midway") << int(RunsOutOfRoom);
}

// The file is the parts in order, or stays as it was with no copy left.
void TestZolSafeFile::streamedWrite()
{
    QFETCH(int, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("cache.data");
    QVERIFY(ZolSafeFile::write(path, QByteArray("old")));

    const QByteArray part(40000, 'p');
    int partsGiven = 0;
    bool sinkFailed = false;
    const ZolSafeFile::Producer produce = [&](const ZolSafeFile::Sink& sink) {
        for (int i = 0; i < 5; ++i) {
            if (how == Throws && i == 2)
                throw std::runtime_error("stopped");
            if (how == GivesUp && i == 2)
                return false;
            QByteArray piece = part;
            piece[0] = char('0' + i);
            if (!sink(piece.constData(), piece.size())) {
                sinkFailed = true;
                return false;
            }
            ++partsGiven;
        }
        return true;
    };

    QString error;
    bool written = false;
    if (how == Throws) {
        QVERIFY_EXCEPTION_THROWN(ZolSafeFile::write(path, produce, &error), std::runtime_error);
    } else if (how == RunsOutOfRoom) {
        // The child stops at the first part refused and reports what it saw.
        const int status = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 100000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const bool ok = ZolSafeFile::write(path, produce, &error);
            return !ok && sinkFailed && partsGiven == 2 && !error.isEmpty() ? 0 : 1;
        });
        QCOMPARE(status, 0);
    } else {
        written = ZolSafeFile::write(path, produce, &error);
    }

    if (how == Parts) {
        QVERIFY(written);
        QByteArray expected;
        for (int i = 0; i < 5; ++i) {
            QByteArray piece = part;
            piece[0] = char('0' + i);
            expected += piece;
        }
        QCOMPARE(contentOf(path), expected);
    } else {
        QVERIFY(!written);
        if (how == GivesUp)
            QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(path), QByteArray("old"));
    }
    QCOMPARE(entriesOf(dir), QStringList{"cache.data"});
}

// Another process's QLockFile on the same name waits while a save runs, and
// does not take the save's lock file for a stale one.
void TestZolSafeFile::lockHeldDuringASave()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("cache.data");
    int childSaw = -2;
    const bool written = ZolSafeFile::write(path, [&](const ZolSafeFile::Sink& sink) {
        childSaw = inChild([&] {
            QLockFile other(path + ".lock");
            other.setStaleLockTime(30000);
            if (other.tryLock(200))
                return 1;
            return other.error() == QLockFile::LockFailedError ? 0 : 2;
        });
        return sink("new", 3);
    });
    QVERIFY(written);
    QCOMPARE(childSaw, 0);
    QCOMPARE(contentOf(path), QByteArray("new"));
    QCOMPARE(entriesOf(dir), QStringList{"cache.data"});
}

// A lock file whose process is gone does not keep a save from cleaning up.
void TestZolSafeFile::lockOfAGoneProcessIsTakenOver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("cache.data");
    QVERIFY(writeRaw(dir.filePath("cache.data.StAlE1"), "left by a killed save"));
    // A QLockFile taken by a child that is killed before it can unlock.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        QLockFile lock(path + ".lock");
        const char done = lock.tryLock(0) ? 'y' : 'n';
        if (::write(ready[1], &done, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    QVERIFY(holder > 0);
    ::close(ready[1]);
    char locked = 0;
    QCOMPARE(::read(ready[0], &locked, 1), ssize_t(1));
    ::close(ready[0]);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    QCOMPARE(locked, 'y');
    QVERIFY(QFile::exists(path + ".lock"));

    QVERIFY(ZolSafeFile::write(path, QByteArray("new")));
    QCOMPARE(contentOf(path), QByteArray("new"));
    QCOMPARE(entriesOf(dir), QStringList{"cache.data"});
}

QTEST_GUILESS_MAIN(TestZolSafeFile)
#include "tst_zol_safe_file.moc"
