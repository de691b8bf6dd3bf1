// Guest user-id slots on real files in the test's private home, with login
// objects of their own (no engine). A helper process, this binary started
// with --hold-guest-slot <lock path>, holds a slot from outside.

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "CapturedLog.h"
#include "ZolBaseUtils.h"
#include "loginobject.h"
#include "loginobject_p.h"

namespace ZolEngine {

// The private guest operations of one login object.
class GuestSlotsTestAccess
{
public:
    explicit GuestSlotsTestAccess(LoginObject* login) : m_login(login) {}

    quint64 lastUsedUid() { return m_login->getLastUsedUid(); }
    quint64 readUidFile(const QString& path) { return m_login->readUidFile(path); }
    bool writeUidFile(const QString& path, quint64 uid) { return m_login->writeUidFile(path, uid); }
    // Unlike storeUid(), this also emits signalUidChanged and tries to write the held slot's file.
    void setUid(quint64 uid) { m_login->setUid(uid); }
    // As a sign-in would have stored it.
    void storeUid(quint64 uid) { m_login->d->uid.store(uid); }
    QString slotPath() const { return m_login->d->guestSlotPath; }
    // The lock pointer may be null, so it is tested first. A slot path alone proves nothing: after
    // a search that found every slot held, the path names the last slot while no lock is held.
    bool holdsLock() const { return m_login->d->guestSlotLock && m_login->d->guestSlotLock->isLocked(); }

private:
    LoginObject* m_login;
};

} // namespace ZolEngine

using ZolEngine::GuestSlotsTestAccess;
using ZolEngine::LoginObject;

namespace {

// Slots are numbered 0 to 49; allSlotsHeld() checks that no lock file for slot 50 appears.
constexpr int kSlots = 50;
const char kHoldArgument[] = "--hold-guest-slot";
// Must match the text of the login object's warning, since warnings() finds lines by it.
const QString kWriteFailed = QStringLiteral("write guest uid file failed:");

QString guestFolder()
{
    return ZolBaseUtils::productDataFolder() + QStringLiteral("/guest");
}

QString slotPath(int slot)
{
    return guestFolder() + QStringLiteral("/uid-%1.data").arg(slot);
}

QString lockPath(int slot)
{
    return slotPath(slot) + QStringLiteral(".lock");
}

// Highest byte first: 42 becomes seven zero bytes and then 0x2a. Built by hand, so the expected
// bytes do not depend on the code under test.
QByteArray bigEndian(quint64 value)
{
    QByteArray bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
    return bytes;
}

// A file that is missing or cannot be opened gives the same empty array as an empty file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Written with its modification time at `modifiedSecs` since the epoch.
bool writeFile(const QString& path, const QByteArray& bytes, qint64 modifiedSecs)
{
    QFile file(path);
    // The flush has to come before the time is set, because bytes written out later would move the
    // modification time to now.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
           && file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs), QFileDevice::FileModificationTime);
}

// True when no one else holds the slot: a fresh lock takes it (and lets it go).
bool slotFree(int slot)
{
    // Needs the guest folder to exist, since the lock file is created in it. The probe's
    // destructor releases the lock it took.
    QLockFile probe(lockPath(slot));
    // Zero means a lock never expires by age; only the death of its owner makes it stale.
    probe.setStaleLockTime(0);
    return probe.tryLock(0);
}

bool setFolderWritable(bool writable)
{
    // These are Qt's flags in hex digits for owner, user, group and others, not an octal mode.
    // 0x7755 lets the owner write, and 0x5555 leaves everyone read and search only.
    return QFile::setPermissions(guestFolder(), writable ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x5555));
}

qint64 warnings(const QString& part)
{
    qint64 count = 0;
    for (const CapturedLine& line : CapturedLog::containing(part))
        count += line.type == QtWarningMsg;
    return count;
}

// Holds the lock at `path` until killed.
int holdSlot(const char* path)
{
    // Runs in the helper process. The endless loop keeps this destructor from running, so a killed
    // helper leaves its lock file behind, which slotsAcrossObjectsAndProcesses() relies on.
    QLockFile lock(QString::fromLocal8Bit(path));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 3;
    std::printf("locked\n");
    // Standard output into a pipe is buffered; without the flush the parent would wait in vain for
    // the line.
    std::fflush(stdout);
    // pause() returns after a handled signal, hence the loop.
    for (;;)
        pause();
}

} // namespace

// Each test starts without a guest folder, so a search begins at slot 0 and the expected slot
// numbers are fixed. Log lines are cleared at the same time, which lets the tests compare exact
// warning counts.
class TestGuestSlots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slotStates_data();
    void slotStates();
    void setUidWritesHeldSlot();
    void setUidBeforeSearch();
    void allSlotsHeld();
    void slotsAcrossObjectsAndProcesses();
    void failedWriteKeepsId();
    void lockErrorStopsSearch();
    void writeIntoReadOnlyFolder();

private:
    // Skips when a read-only guest folder stops no write (as root).
    bool readOnlyFolderStopsWrites();
};

void TestGuestSlots::initTestCase()
{
    CapturedLog::install();
    QVERIFY(!guestFolder().isEmpty());
}

void TestGuestSlots::init()
{
    CapturedLog::clear();
    QVERIFY(!QFileInfo::exists(guestFolder()) || QDir(guestFolder()).removeRecursively());
}

void TestGuestSlots::cleanup()
{
    // Runs after a failed test too. A folder left read-only could not be emptied by the next
    // init().
    if (QFileInfo::exists(guestFolder()))
        setFolderWritable(true);
}

void TestGuestSlots::slotStates_data()
{
    QTest::addColumn<bool>("folder");        // the guest folder exists before
    QTest::addColumn<bool>("holdSlot0");     // another lock holds slot 0
    QTest::addColumn<int>("fileSlot");       // the slot with a file, or -1
    QTest::addColumn<QByteArray>("bytes");   // its contents
    QTest::addColumn<qint64>("ageSecs");     // its age when read
    QTest::addColumn<quint64>("storedUid");  // the id already set
    QTest::addColumn<quint64>("expected");
    QTest::addColumn<int>("lockedSlot");     // the slot this object holds, or -1
    QTest::addColumn<bool>("folderAfter");

    QTest::newRow("no guest folder") << false << false << -1 << QByteArray() << qint64(0) << quint64(0)
                                     << quint64(0) << 0 << true;
    QTest::newRow("slot 0 held, slot 1 an hour old")
        << true << true << 1 << bigEndian(42) << qint64(3600) << quint64(0) << quint64(42) << 1 << true;
    // With the next row this fixes the age limit: 86400 seconds still counts, 86401 does not. A
    // file that is too old only loses its id; its slot is taken all the same.
    QTest::newRow("one day old") << true << false << 0 << bigEndian(42) << qint64(86400) << quint64(0)
                                 << quint64(42) << 0 << true;
    QTest::newRow("one day and a second old") << true << false << 0 << bigEndian(42) << qint64(86401)
                                              << quint64(0) << quint64(0) << 0 << true;
    // A negative age is refused as well, so a file dated ahead of the clock yields no id.
    QTest::newRow("an hour in the future") << true << false << 0 << bigEndian(42) << qint64(-3600) << quint64(0)
                                           << quint64(0) << 0 << true;
    QTest::newRow("empty file") << true << false << 0 << QByteArray() << qint64(60) << quint64(0) << quint64(0)
                                << 0 << true;
    QTest::newRow("seven bytes") << true << false << 0 << bigEndian(42).left(7) << qint64(60) << quint64(0)
                                 << quint64(0) << 0 << true;
    // Eight different bytes reveal the order: read the other way round, the result would be
    // 0x0807060504030201.
    QTest::newRow("eight bytes, big-endian")
        << true << false << 0 << bigEndian(0x0102030405060708ull) << qint64(60) << quint64(0)
        << quint64(0x0102030405060708ull) << 0 << true;
    // An id already set is returned without a search: no folder is created and no lock taken.
    QTest::newRow("id already set") << false << false << -1 << QByteArray() << qint64(0) << quint64(99)
                                    << quint64(99) << -1 << false;
}

void TestGuestSlots::slotStates()
{
    QFETCH(bool, folder);
    QFETCH(bool, holdSlot0);
    QFETCH(int, fileSlot);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, ageSecs);
    QFETCH(quint64, storedUid);
    QFETCH(quint64, expected);
    QFETCH(int, lockedSlot);
    QFETCH(bool, folderAfter);

    // Ages count in whole seconds: a search that straddles a turn of the
    // second is made again, so that the age read is the age written.
    for (int attempt = 0;; ++attempt) {
        // A repeated attempt finds the files of the one before it, so the folder is emptied again.
        QVERIFY(!QFileInfo::exists(guestFolder()) || QDir(guestFolder()).removeRecursively());
        if (folder)
            QVERIFY(QDir().mkpath(guestFolder()));
        // Declared before login and, like it, destroyed by the continue below, so both locks are
        // released before the next attempt removes the folder.
        QLockFile other(lockPath(0));
        if (holdSlot0)
            QVERIFY(other.tryLock(0));

        // Taken before the file is written and compared after the search. If the clock turned in
        // between, the file of 86400 seconds could be read as 86401 and give 0 instead of 42.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        if (fileSlot >= 0)
            QVERIFY(writeFile(slotPath(fileSlot), bytes, second - ageSecs));
        LoginObject login(nullptr, nullptr);
        GuestSlotsTestAccess guest(&login);
        if (storedUid)
            guest.storeUid(storedUid);
        const quint64 result = guest.lastUsedUid();
        // Attempts 0 to 9 may be repeated; the eleventh is judged whatever the clock did, so the
        // loop ends.
        if (QDateTime::currentSecsSinceEpoch() != second && attempt < 10)
            continue;

        QCOMPARE(result, expected);
        QCOMPARE(guest.holdsLock(), lockedSlot >= 0);
        if (lockedSlot >= 0) {
            QCOMPARE(guest.slotPath(), slotPath(lockedSlot));
            QVERIFY(!slotFree(lockedSlot));
        }
        QCOMPARE(QFileInfo::exists(guestFolder()), folderAfter);
        if (fileSlot >= 0)
            QCOMPARE(contents(slotPath(fileSlot)), bytes); // a search never writes
        break;
    }
}

void TestGuestSlots::setUidWritesHeldSlot()
{
    QVERIFY(QDir().mkpath(guestFolder()));
    // Two days is past the limit, so the search takes slot 0 but ignores the id 5, leaving a held
    // slot for setUid() to overwrite.
    QVERIFY(writeFile(slotPath(0), bigEndian(5), QDateTime::currentSecsSinceEpoch() - 2 * 86400));
    LoginObject login(nullptr, nullptr);
    GuestSlotsTestAccess guest(&login);
    QCOMPARE(guest.lastUsedUid(), quint64(0)); // two days old
    QVERIFY(guest.holdsLock());

    QSignalSpy uidChanged(&login, &LoginObject::signalUidChanged);
    // The top bit is set and the bytes differ, so a signed conversion or a wrong byte order would
    // show.
    const quint64 uid = 0x8877665544332211ull;
    guest.setUid(uid);
    QCOMPARE(uidChanged.count(), 1);
    QCOMPARE(uidChanged.at(0).at(0).toULongLong(), uid);
    QCOMPARE(contents(slotPath(0)), bigEndian(uid));
    QCOMPARE(guest.readUidFile(slotPath(0)), uid); // valid again: its age restarted
    QCOMPARE(guest.lastUsedUid(), uid);
    QCOMPARE(CapturedLog::containing(QStringLiteral("local id  %1").arg(uid)).size(), 1);
    QCOMPARE(warnings(kWriteFailed), 0);
}

void TestGuestSlots::setUidBeforeSearch()
{
    LoginObject login(nullptr, nullptr);
    GuestSlotsTestAccess guest(&login);
    QSignalSpy uidChanged(&login, &LoginObject::signalUidChanged);
    // No search has run, so there is no held slot to write to. That costs one warning and creates
    // no folder, yet the signal is emitted and the id is kept.
    guest.setUid(77);

    QCOMPARE(uidChanged.count(), 1);
    QCOMPARE(uidChanged.at(0).at(0).toULongLong(), quint64(77));
    QCOMPARE(warnings(kWriteFailed), 1);
    QVERIFY(!QFileInfo::exists(guestFolder()));
    QCOMPARE(guest.lastUsedUid(), quint64(77)); // stored
}

void TestGuestSlots::allSlotsHeld()
{
    QVERIFY(QDir().mkpath(guestFolder()));
    std::vector<std::unique_ptr<QLockFile>> held;
    for (int slot = 0; slot < kSlots; ++slot) {
        // A lock held by another QLockFile of the same process counts as held, so no helper is
        // needed here.
        held.push_back(std::make_unique<QLockFile>(lockPath(slot)));
        QVERIFY(held.back()->tryLock(0));
    }
    const qint64 anHourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    // Young enough to be valid, so a result of 0 proves that a slot's file is not read without its
    // lock.
    QVERIFY(writeFile(slotPath(kSlots - 1), bigEndian(1234), anHourAgo));

    LoginObject login(nullptr, nullptr);
    GuestSlotsTestAccess guest(&login);
    QCOMPARE(guest.lastUsedUid(), quint64(0));
    QVERIFY(!guest.holdsLock());
    QCOMPARE(guest.slotPath(), slotPath(kSlots - 1));
    QVERIFY(!QFileInfo::exists(lockPath(kSlots))); // fifty slots, not more

    QSignalSpy uidChanged(&login, &LoginObject::signalUidChanged);
    // The slot path still names slot 49, which belongs to another holder. Its contents and
    // modification time must stay as they were, while the id 7 is kept in memory.
    guest.setUid(7);
    QCOMPARE(uidChanged.count(), 1);
    QCOMPARE(uidChanged.at(0).at(0).toULongLong(), quint64(7));
    QCOMPARE(contents(slotPath(kSlots - 1)), bigEndian(1234));
    QCOMPARE(QFileInfo(slotPath(kSlots - 1)).lastModified().toSecsSinceEpoch(), anHourAgo);
    QCOMPARE(warnings(kWriteFailed), 1);
    QCOMPARE(guest.lastUsedUid(), quint64(7));
}

void TestGuestSlots::slotsAcrossObjectsAndProcesses()
{
    {
        // The end of this block destroys both objects, and with them their locks on slots 0 and 1.
        LoginObject first(nullptr, nullptr);
        LoginObject second(nullptr, nullptr);
        GuestSlotsTestAccess a(&first);
        GuestSlotsTestAccess b(&second);
        a.lastUsedUid();
        b.lastUsedUid();
        QVERIFY(a.holdsLock() && b.holdsLock());
        QCOMPARE(a.slotPath(), slotPath(0));
        QCOMPARE(b.slotPath(), slotPath(1));
    }
    QVERIFY(slotFree(0));
    QVERIFY(slotFree(1));

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper can create its lock file because the searches above have already created the
    // guest folder.
    helper.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHoldArgument), lockPath(0)});
    // The helper prints only once it holds the lock, so after this line slot 0 is surely taken.
    QVERIFY(helper.waitForReadyRead(60000));
    QCOMPARE(helper.readLine().trimmed(), QByteArray("locked"));

    // Held by pointer so that the test can destroy it midway and see its slot released.
    auto login = std::make_unique<LoginObject>(nullptr, nullptr);
    GuestSlotsTestAccess guest(login.get());
    guest.lastUsedUid();
    QVERIFY(guest.holdsLock());
    QCOMPARE(guest.slotPath(), slotPath(1));

    // The helper dies holding slot 0: its lock file stays, but no process owns it.
    helper.kill();
    // Waiting also reaps the child. Until then its process id still exists, and the lock would
    // seem to have a living owner.
    QVERIFY(helper.waitForFinished(60000));
    QVERIFY(QFileInfo::exists(lockPath(0)));
    // No id was found the first time, so this call searches again from slot 0, takes over the dead
    // helper's lock and gives up slot 1.
    guest.lastUsedUid();
    QVERIFY(guest.holdsLock());
    QCOMPARE(guest.slotPath(), slotPath(0));
    QVERIFY(slotFree(1)); // the search let slot 1 go

    login.reset();
    QVERIFY(slotFree(0));
}

void TestGuestSlots::failedWriteKeepsId()
{
    QVERIFY(QDir().mkpath(guestFolder()));
    QVERIFY(writeFile(slotPath(0), bigEndian(42), QDateTime::currentSecsSinceEpoch() - 3600));
    LoginObject login(nullptr, nullptr);
    GuestSlotsTestAccess guest(&login);
    QCOMPARE(guest.lastUsedUid(), quint64(42));

    // A file may grow to 4 bytes: the write of 8 fails as on a full disk.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 4;
    // By default this signal ends the process; ignored, the write just returns an error. It is
    // therefore set before the limit drops and restored after the limit is back.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit applies to every file this process
    // writes, and a failing check would return with it still in force.
    const bool written = guest.writeUidFile(slotPath(0), 7);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    // The old eight bytes survive whole: the failed write neither emptied the file nor left four
    // new bytes in it.
    QCOMPARE(contents(slotPath(0)), bigEndian(42));
    QCOMPARE(warnings(kWriteFailed), 1);
    // A target whose folder does not exist fails in the same way, with a warning of its own.
    QVERIFY(!guest.writeUidFile(guestFolder() + QStringLiteral("/missing/uid-0.data"), 7));
    QCOMPARE(warnings(kWriteFailed), 2);
}

bool TestGuestSlots::readOnlyFolderStopsWrites()
{
    // Creates the folder if needed and leaves it writable again, so callers can put files in it
    // before they lock it down.
    if (!QDir().mkpath(guestFolder()) || !setFolderWritable(false))
        return false;
    QFile probe(guestFolder() + QStringLiteral("/probe"));
    const bool stopped = !probe.open(QIODevice::WriteOnly);
    if (!stopped)
        probe.remove();
    setFolderWritable(true);
    return stopped;
}

void TestGuestSlots::lockErrorStopsSearch()
{
    QVERIFY2(readOnlyFolderStopsWrites(), "a read-only folder does not stop writes here");
    QVERIFY(setFolderWritable(false));
    LoginObject login(nullptr, nullptr);
    GuestSlotsTestAccess guest(&login);
    QCOMPARE(guest.lastUsedUid(), quint64(0));
    QVERIFY(!guest.holdsLock());
    // A slot held by someone else sends the search on to the next one, but a lock that cannot be
    // created ends it at slot 0.
    QCOMPARE(guest.slotPath(), slotPath(0)); // no further slot tried
    const QList<CapturedLine> lines = CapturedLog::containing(slotPath(0));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).type, QtWarningMsg);
    // The warning ends with the QLockFile error as a number, which tells a permission problem from
    // a lock that is merely held.
    QVERIFY2(lines.at(0).message.endsWith(QStringLiteral(" %1").arg(int(QLockFile::PermissionError))),
             qPrintable(lines.at(0).message));
}

void TestGuestSlots::writeIntoReadOnlyFolder()
{
    QVERIFY2(readOnlyFolderStopsWrites(), "a read-only folder does not stop writes here");
    // The file and the lock have to be in place while the folder is still writable.
    QVERIFY(writeFile(slotPath(0), bigEndian(42), QDateTime::currentSecsSinceEpoch() - 3600));
    LoginObject login(nullptr, nullptr);
    GuestSlotsTestAccess guest(&login);
    QCOMPARE(guest.lastUsedUid(), quint64(42));
    QVERIFY(guest.holdsLock());

    QVERIFY(setFolderWritable(false));
    // The folder's mode does not stop an existing file from being written in place, so the
    // expected failure shows that writeUidFile() needs to change the folder itself.
    QVERIFY(!guest.writeUidFile(slotPath(0), 7));
    QCOMPARE(contents(slotPath(0)), bigEndian(42));
    QCOMPARE(warnings(kWriteFailed), 1);
}

// Root writes into read-only folders: without these capabilities the
// folder's mode holds for this process as for any user's.
void dropFolderOverride()
{
    // Process id 0 means the caller. This version of the interface passes the capability sets as
    // two 32-bit words each, hence the array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The current sets are read first so that the other capabilities stay as they are. A failure
    // is left to readOnlyFolderStopsWrites(), which tries the effect out.
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    syscall(SYS_capset, &header, data);
}

int main(int argc, char** argv)
{
    // Checked before anything else, so the helper neither creates an application object nor hands
    // its arguments to Qt Test.
    if (argc == 3 && qstrcmp(argv[1], kHoldArgument) == 0)
        return holdSlot(argv[2]);
    // Capabilities belong to a thread and are inherited by threads it starts, so they are dropped
    // before Qt can start any.
    dropFolderOverride();
    QCoreApplication app(argc, argv);
    TestGuestSlots test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guest_slots.moc"
