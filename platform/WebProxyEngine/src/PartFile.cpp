#include "PartFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDownloader.h"

namespace webproxy {

namespace {

// A part kept after a failed transfer: which file it is and what began it.
struct KeptPart
{
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray validator;
    qint64 totalLength = -1;
};

// Targets of the process's running file downloads, and the kept parts.
struct Claims
{
    QMutex lock; // guards targets and kept
    QSet<QString> targets;
    QHash<QString, KeptPart> kept;
};

Claims& claims()
{
    static Claims instance;
    return instance;
}

bool claim(const QString& key)
{
    Claims& all = claims();
    QMutexLocker locker(&all.lock);
    if (all.targets.contains(key))
        return false;
    all.targets.insert(key);
    return true;
}

QString targetKey(const QString& target)
{
    return QDir::cleanPath(QFileInfo(target).absoluteFilePath());
}

KeptPart takeKept(const QString& key)
{
    Claims& all = claims();
    QMutexLocker locker(&all.lock);
    return all.kept.take(key);
}

void unclaim(const QString& key)
{
    Claims& all = claims();
    QMutexLocker locker(&all.lock);
    all.targets.remove(key);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A part that another transfer renamed or removed between our open and
// our lock is opened again, this many times in all.
constexpr int kOpenAttempts = 3;

} // namespace

PartFile::~PartFile()
{
    discard(true);
}

bool PartFile::isOpen() const
{
    return m_file != nullptr;
}

int PartFile::open(const QString& target, bool resume, QString* text)
{
    discard(true);
    const QString key = targetKey(target);
    if (!claim(key)) {
        *text = QStringLiteral("download target in use: %1").arg(target);
        return FileDownloader::TargetInUseError;
    }
    m_claim = key;
    m_target = target;
    m_path = target + QStringLiteral(".part");
    const int code = openLocked(resume, text);
    if (code != 0)
        release();
    return code;
}

int PartFile::openLocked(bool resume, QString* text)
{
    struct stat status;
    if (::lstat(QFile::encodeName(m_target).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
        *text = QStringLiteral("download target is a symbolic link: %1").arg(m_target);
        return FileDownloader::SymbolicLinkError;
    }

    const QByteArray partName = QFile::encodeName(m_path);
    int fd = -1;
    for (int attempt = 0; attempt < kOpenAttempts && fd < 0; ++attempt) {
        // No O_TRUNC: the part may be another process's running transfer.
        // O_NONBLOCK: a FIFO planted there must not block the network thread.
        fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP) {
                *text = QStringLiteral("download part is a symbolic link: %1").arg(m_path);
                return FileDownloader::SymbolicLinkError;
            }
            *text = QStringLiteral("cannot write %1: %2").arg(m_path, systemError(error));
            return FileDownloader::FileWriteError;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            *text = QStringLiteral("download part is not a regular file: %1").arg(m_path);
            return FileDownloader::FileWriteError;
        }
        if (opened.st_nlink > 1) {
            ::close(fd);
            *text = QStringLiteral("download part is a hard link: %1").arg(m_path);
            return FileDownloader::SymbolicLinkError;
        }
        // Where the file system has no flock(2), the registry is the only guard.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            *text = QStringLiteral("download target in use by another process: %1").arg(m_target);
            return FileDownloader::TargetInUseError;
        }
        m_device = opened.st_dev;
        m_inode = opened.st_ino;
        m_resumed = resume ? qint64(opened.st_size) : 0;
        m_validator.clear();
        m_totalLength = -1;
        if (!stillOurs()) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        *text = QStringLiteral("download target in use by another process: %1").arg(m_target);
        return FileDownloader::TargetInUseError;
    }

    // Only a part this process kept, still the same file, is continued.
    const KeptPart kept = takeKept(m_claim);
    if (resume && m_resumed > 0 && !kept.validator.isEmpty() && kept.device == m_device && kept.inode == m_inode) {
        m_validator = kept.validator;
        m_totalLength = kept.totalLength;
    } else {
        resume = false;
    }
    if (!resume)
        m_resumed = 0;

    if ((!resume && ::ftruncate(fd, 0) != 0) || ::lseek(fd, 0, SEEK_END) < 0) {
        *text = QStringLiteral("cannot write %1: %2").arg(m_path, systemError(errno));
        ::close(fd);
        return FileDownloader::FileWriteError;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        *text = QStringLiteral("cannot write %1: %2").arg(m_path, file->errorString());
        ::close(fd);
        return FileDownloader::FileWriteError;
    }
    m_file = std::move(file);
    return 0;
}

int PartFile::commit(QString* text)
{
    if (!m_file)
        return 0;
    const bool written = m_file->flush() && m_file->error() == QFileDevice::NoError;
    if (!written) {
        *text = QStringLiteral("cannot write %1: %2").arg(m_path, m_file->errorString());
        discard(false);
        return FileDownloader::FileWriteError;
    }
    if (!stillOurs()) {
        // Whatever took the part's name is not ours to move or remove.
        *text = QStringLiteral("download part was replaced: %1").arg(m_path);
        discard(true);
        return FileDownloader::FileWriteError;
    }
    // rename(2) replaces the target in one step and never follows a link there.
    int code = 0;
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0) {
        *text = QStringLiteral("cannot replace %1: %2").arg(m_target, systemError(errno));
        code = FileDownloader::FileWriteError;
        ::unlink(QFile::encodeName(m_path).constData());
    }
    m_file->close();
    m_file.reset();
    m_validator.clear();
    m_totalLength = -1;
    release();
    return code;
}

void PartFile::discard(bool keep)
{
    if (m_file) {
        // A part that cannot be checked on continuation is of no use.
        keep = keep && !m_validator.isEmpty();
        const bool ours = stillOurs();
        // Removed while still locked, so no other transfer has taken it over.
        if (!keep && ours)
            ::unlink(QFile::encodeName(m_path).constData());
        if (keep && ours) {
            Claims& all = claims();
            QMutexLocker locker(&all.lock);
            all.kept.insert(m_claim, KeptPart{m_device, m_inode, m_validator, m_totalLength});
        }
        m_file->close();
        m_file.reset();
    }
    m_validator.clear();
    m_totalLength = -1;
    release();
}

bool PartFile::removeKept(const QString& target)
{
    const QString key = targetKey(target);
    if (!claim(key))
        return false; // a running transfer owns the part
    const KeptPart kept = takeKept(key);
    bool removed = false;
    if (!kept.validator.isEmpty()) {
        const QByteArray name = QFile::encodeName(target + QStringLiteral(".part"));
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat opened;
        struct stat current;
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == kept.device
            && opened.st_ino == kept.inode && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(name.constData(), &current) == 0 && current.st_dev == kept.device
            && current.st_ino == kept.inode)
            removed = ::unlink(name.constData()) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    unclaim(key);
    return removed;
}

bool PartFile::stillOurs() const
{
    struct stat status;
    return ::lstat(QFile::encodeName(m_path).constData(), &status) == 0 && S_ISREG(status.st_mode)
           && status.st_dev == m_device && status.st_ino == m_inode;
}

void PartFile::release()
{
    if (m_claim.isEmpty())
        return;
    unclaim(m_claim);
    m_claim.clear();
}

} // namespace webproxy
