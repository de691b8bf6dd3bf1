#include "ZolSafeFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <QDateTime>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How long a save waits for another process's save of the same file before it
// goes ahead without the lock file (and then leaves the copies alone).
constexpr int kLockWaitMs = 2000;
// A lock file this old is taken over even when its process seems alive (one
// that cannot be read, a hung holder): a save takes milliseconds.
constexpr int kStaleLockMs = 30000;
constexpr int kCopySuffixLength = 6;
// QIODevice counts in qint64; write in pieces well below any limit.
constexpr qint64 kWritePiece = qint64(1) << 30;

#if defined(Q_OS_UNIX)

// The lock file of QLockFile, same name, content and rules (created
// exclusively, flock-ed while held, stale once its process is gone or after
// the stale time), so that QLockFile users and this one keep each other out.
// Unlike QLockFile it is not synced to disk: it only guards running saves,
// and one left by a crash is stale anyway. The sync would cost every save a
// second journal commit.
class SaveLock
{
public:
    SaveLock(const QString& name, int staleMs) : m_name(QFile::encodeName(name)), m_staleMs(staleMs) {}
    ~SaveLock() { unlock(); }

    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    bool tryLock(int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        int pause = 5;
        for (;;) {
            if (create())
                return true;
            if (errno != EEXIST)
                return false;
            if (isStale() && removeStale())
                continue;
            if (waited.elapsed() >= timeoutMs)
                return false;
            QThread::msleep(ulong(pause));
            pause = std::min(pause * 2, 100);
        }
    }

    bool isLocked() const { return m_fd >= 0; }

private:
    // The process id, then what stays the same for the process. Never
    // destroyed: settings are still saved by exit handlers.
    static QByteArray content()
    {
        static const QByteArray* const rest = new QByteArray(
            processName(::getpid()).toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
            + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n');
        return QByteArray::number(qint64(::getpid())) + '\n' + *rest;
    }

    static QString processName(qint64 pid)
    {
        char target[4096];
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        const ssize_t n = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (n <= 0)
            return QString();
        QString name = QFileInfo(QFile::decodeName(QByteArray(target, int(n)))).fileName();
        const QString deleted = QStringLiteral(" (deleted)");
        if (name.endsWith(deleted))
            name.chop(deleted.size());
        return name;
    }

    bool create()
    {
        const int fd = ::open(m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const QByteArray text = content();
        qint64 written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || written != text.size()) {
            ::unlink(m_name.constData());
            ::close(fd);
            errno = EIO;
            return false;
        }
        m_fd = fd;
        return true;
    }

    // As QLockFile judges it: a holder on this machine whose process is gone
    // (or is another program now), or a file older than the stale time.
    bool isStale() const
    {
        QFile file(QFile::decodeName(m_name));
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = file.read(4096).split('\n');
            bool parsed = false;
            const qint64 pid = parts.size() >= 3 ? parts.at(0).toLongLong(&parsed) : 0;
            if (parsed && pid > 0) {
                const QString host = QString::fromUtf8(parts.at(2));
                const bool sameHost = host.isEmpty() || host == QSysInfo::machineHostName();
                const bool sameMachine =
                    parts.size() < 5 || (parts.at(3) == QSysInfo::machineUniqueId() && parts.at(4) == QSysInfo::bootUniqueId());
                if (sameHost && sameMachine) {
                    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                        return true;
                    const QString app = QString::fromUtf8(parts.at(1));
                    const QString running = processName(pid);
                    if (!app.isEmpty() && !running.isEmpty() && running != app)
                        return true;
                }
            }
        }
        struct stat status;
        if (::stat(m_name.constData(), &status) != 0)
            return true; // gone meanwhile: try again
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - qint64(status.st_mtime) * 1000;
        return m_staleMs > 0 && qAbs(age) > m_staleMs;
    }

    // Only while no one holds the file's flock, as QLockFile does.
    bool removeStale() const
    {
        const int fd = ::open(m_name.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT;
        const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(m_name.constData()) == 0;
        ::close(fd);
        return removed;
    }

    void unlock()
    {
        if (m_fd < 0)
            return;
        ::unlink(m_name.constData());
        ::close(m_fd);
        m_fd = -1;
    }

    const QByteArray m_name;
    const int m_staleMs;
    int m_fd = -1;
};

#else

class SaveLock : public QLockFile
{
public:
    SaveLock(const QString& name, int staleMs) : QLockFile(name) { setStaleLockTime(staleMs); }
};

#endif

struct FileMutex
{
    QMutex mutex;
    int users = 0;
};

QMutex& fileMutexesLock()
{
    static QMutex lock;
    return lock;
}

// The mutexes of the files that this process saves or cleans right now.
std::map<QString, std::unique_ptr<FileMutex>>& fileMutexes()
{
    static auto* map = new std::map<QString, std::unique_ptr<FileMutex>>();
    return *map;
}

// Keeps other saves of one file out: those of this process through a mutex,
// those of other processes through the lock file beside it.
class FileGuard
{
public:
    FileGuard(const QString& path, bool wait)
        : m_key(QFileInfo(path).absoluteFilePath())
    {
        {
            QMutexLocker locker(&fileMutexesLock());
            auto& slot = fileMutexes()[m_key];
            if (!slot)
                slot.reset(new FileMutex);
            m_entry = slot.get();
            ++m_entry->users;
        }
        if (wait)
            m_entry->mutex.lock();
        else if (!m_entry->mutex.tryLock())
            return;
        m_ownsMutex = true;
        m_lockFile.reset(new SaveLock(path + QStringLiteral(".lock"), kStaleLockMs));
        m_lockFile->tryLock(wait ? kLockWaitMs : 0);
    }

    ~FileGuard()
    {
        m_lockFile.reset();
        if (m_ownsMutex)
            m_entry->mutex.unlock();
        QMutexLocker locker(&fileMutexesLock());
        if (--m_entry->users == 0)
            fileMutexes().erase(m_key);
    }

    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    // No other save of the file runs, here or elsewhere.
    bool ownsFile() const { return m_ownsMutex && m_lockFile && m_lockFile->isLocked(); }

private:
    const QString m_key;
    FileMutex* m_entry = nullptr;
    bool m_ownsMutex = false;
    std::unique_ptr<SaveLock> m_lockFile;
};

QStringList temporaryCopies(const QString& path)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    QStringList copies;
    QDirIterator it(info.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        it.next();
        if (ZolSafeFile::isTemporaryCopyName(fileName, it.fileName()))
            copies.append(it.filePath());
    }
    return copies;
}

// Only while holding the file's guard.
void removeCopies(const QString& path)
{
    for (const QString& copy : temporaryCopies(path))
        QFile::remove(copy);
}

QString systemError(int code)
{
    return QString::fromStdString(std::generic_category().message(code));
}

#if defined(Q_OS_UNIX)

bool isSymbolicLink(const QByteArray& name)
{
    struct stat status;
    return ::lstat(name.constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Creates "<name>.XXXXXX" that did not exist, not following a link there.
int createCopy(const QByteArray& target, QByteArray& copy, QString& message)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        copy = target + '.';
        for (int i = 0; i < kCopySuffixLength; ++i)
            copy += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
        const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            message = systemError(errno);
            return -1;
        }
    }
    message = QStringLiteral("no free name for a temporary copy");
    return -1;
}

// The copy is written with plain system calls, every one checked, and
// renamed over the file: rename(2) replaces whatever bears the name and
// never writes through a link there.
bool replace(const QString& path, const ZolSafeFile::Producer& produce, QString& message)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat existing;
    const bool exists = ::lstat(target.constData(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        message = QStringLiteral("the file is a symbolic link; nothing is written through it");
        return false;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        message = QStringLiteral("the file name refers to a folder");
        return false;
    }
    if (exists && ::access(target.constData(), W_OK) != 0) {
        message = QStringLiteral("the file is not writable");
        return false;
    }

    QByteArray copy;
    const int fd = createCopy(target, copy, message);
    if (fd < 0)
        return false;
    auto abandon = [&](int error) {
        message = systemError(error);
        ::close(fd);
        ::unlink(copy.constData());
        return false;
    };
    // An existing file keeps its permissions.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return abandon(errno);
    int writeError = 0;
    const ZolSafeFile::Sink sink = [fd, &writeError](const char* data, qint64 size) {
        if (writeError)
            return false;
        if (size < 0 || (size > 0 && !data)) {
            writeError = EINVAL;
            return false;
        }
        qint64 written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd, data + written, size_t(std::min(size - written, kWritePiece)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeError = n < 0 ? errno : ENOSPC;
                return false;
            }
            written += n;
        }
        return true;
    };
    bool produced = false;
    try {
        produced = produce(sink);
    } catch (...) {
        abandon(0);
        throw;
    }
    if (writeError)
        return abandon(writeError);
    if (!produced) {
        abandon(0);
        message = QStringLiteral("the content could not be made");
        return false;
    }
    // Some file systems report a full disk or a failed device only here.
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // EINVAL and EROFS: a file that cannot be synced at all.
    if (rc != 0 && errno != EINVAL && errno != EROFS)
        return abandon(errno);
    if (::close(fd) != 0 && errno != EINTR) {
        message = systemError(errno);
        ::unlink(copy.constData());
        return false;
    }
    if (isSymbolicLink(target)) {
        ::unlink(copy.constData());
        message = QStringLiteral("the file is a symbolic link; nothing is written through it");
        return false;
    }
    if (::rename(copy.constData(), target.constData()) != 0) {
        message = systemError(errno);
        ::unlink(copy.constData());
        return false;
    }
    return true;
}

#else

bool fail(QSaveFile& file, QString& message)
{
    message = file.error() != QFileDevice::NoError ? file.errorString()
                                                   : QStringLiteral("the file could not be written whole");
    file.cancelWriting();
    return false;
}

bool replace(const QString& path, const ZolSafeFile::Producer& produce, QString& message)
{
    // QSaveFile would replace the file that a link names.
    if (QFileInfo(path).isSymLink()) {
        message = QStringLiteral("the file is a symbolic link; nothing is written through it");
        return false;
    }
    QSaveFile file(path);
    // Unbuffered: every write reaches the file at once and fails here, not in
    // the flush inside commit() whose failure commit() does not see.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        message = file.errorString();
        return false;
    }
    bool writeFailed = false;
    const ZolSafeFile::Sink sink = [&file, &writeFailed](const char* data, qint64 size) {
        if (writeFailed)
            return false;
        if (size < 0 || (size > 0 && !data)) {
            writeFailed = true;
            return false;
        }
        qint64 written = 0;
        while (written < size) {
            const qint64 n = file.write(data + written, std::min(size - written, kWritePiece));
            if (n <= 0) {
                writeFailed = true;
                return false;
            }
            written += n;
        }
        return true;
    };
    bool produced = false;
    try {
        produced = produce(sink);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    if (writeFailed)
        return fail(file, message);
    if (!produced) {
        file.cancelWriting();
        message = QStringLiteral("the content could not be made");
        return false;
    }
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return fail(file, message);
    if (!file.commit()) {
        message = file.errorString();
        return false;
    }
    return true;
}

#endif

} // namespace

namespace {
std::atomic<ZolSafeFile::WriteObserver> s_writeObserver{nullptr};
} // namespace

void ZolSafeFile::setWriteObserver(WriteObserver observer)
{
    s_writeObserver.store(observer);
}

bool ZolSafeFile::write(const QString& path, const Producer& produce, QString* error)
{
    if (const WriteObserver observer = s_writeObserver.load())
        observer(path);
    FileGuard guard(path, true);
    QString message;
    if (!produce) {
        message = QStringLiteral("nothing to write");
    } else if (replace(path, produce, message)) {
        if (guard.ownsFile())
            removeCopies(path);
        return true;
    }
    if (error)
        *error = message;
    return false;
}

bool ZolSafeFile::write(const QString& path, const char* data, qint64 size, QString* error)
{
    if (size < 0 || (size > 0 && !data)) {
        if (const WriteObserver observer = s_writeObserver.load())
            observer(path);
        if (error)
            *error = QStringLiteral("nothing to write");
        return false;
    }
    return write(path, [data, size](const Sink& sink) { return sink(data, size); }, error);
}

bool ZolSafeFile::write(const QString& path, const QByteArray& bytes, QString* error)
{
    return write(path, bytes.constData(), bytes.size(), error);
}

void ZolSafeFile::removeStaleCopies(const QString& path)
{
    // Most of the time there is nothing to remove and no lock file to make.
    if (temporaryCopies(path).isEmpty())
        return;
    FileGuard guard(path, false);
    if (guard.ownsFile())
        removeCopies(path);
}

bool ZolSafeFile::isTemporaryCopyName(const QString& fileName, const QString& name)
{
    if (fileName.isEmpty() || name.size() != fileName.size() + 1 + kCopySuffixLength
        || !name.startsWith(fileName) || name.at(fileName.size()) != QLatin1Char('.'))
        return false;
    for (int i = fileName.size() + 1; i < name.size(); ++i) {
        const ushort ch = name.at(i).unicode();
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum)
            return false;
    }
    return true;
}
