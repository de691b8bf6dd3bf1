// Guest user ids: up to fifty slot files under the product data folder, each
// guarded by a lock file, so that two processes on one machine never share an
// id and one process keeps its id for a day.
#include "loginobject.h"
#include "loginobject_p.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include "EngineLog.h"
#include "ZolBaseUtils.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/loginobject_guest";
constexpr int kGuestSlots = 50;
constexpr int kLockWaitMs = 100;
constexpr qint64 kValidSecs = 86400;

// Kept for the process once known.
QString guestFolder()
{
    static QMutex mutex;
    static QString dataFolder;
    QMutexLocker lock(&mutex);
    if (dataFolder.isEmpty())
        dataFolder = ZolBaseUtils::productDataFolder();
    return dataFolder + QStringLiteral("/guest");
}

QString lockPathOf(const QString& slotPath)
{
    return slotPath + QStringLiteral(".lock");
}

} // namespace

quint64 LoginObject::getLastUsedUid()
{
    const quint64 stored = d->uid.load(std::memory_order_acquire);
    if (stored != 0)
        return stored;

    const QString folder = guestFolder();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);

    for (int slot = 0; slot < kGuestSlots; ++slot) {
        d->guestSlotPath = QStringLiteral("%1/uid-%2.data").arg(folder).arg(slot);
        d->guestSlotLock.reset(); // first: the slot let go may be this one
        d->guestSlotLock = std::make_unique<QLockFile>(lockPathOf(d->guestSlotPath));
        d->guestSlotLock->setStaleLockTime(0);
        d->guestSlotLock->tryLock(kLockWaitMs);
        const QLockFile::LockError error = d->guestSlotLock->error();
        switch (error) {
        case QLockFile::NoError:
            return readUidFile(d->guestSlotPath);
        case QLockFile::LockFailedError:
            continue; // another process holds it
        case QLockFile::PermissionError:
        case QLockFile::UnknownError:
            break;
        }
        ZOL_ENGINE_WARNING(kLogFile) << "lock guest uid file failed:" << d->guestSlotPath << int(error);
        return 0;
    }
    return 0;
}

quint64 LoginObject::readUidFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Whole seconds on both sides: an age of exactly one day is still valid.
    const qint64 age = QDateTime::currentSecsSinceEpoch() - QFileInfo(file).lastModified().toSecsSinceEpoch();
    if (age < 0 || age > kValidSecs)
        return 0;
    QDataStream in(&file);
    quint64 uid = 0;
    in >> uid;
    return in.status() == QDataStream::Ok ? uid : 0;
}

// Through a temporary file: a failed write leaves the old id in place (the
// file is dropped uncommitted).
bool LoginObject::writeUidFile(QString path, quint64 uid)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        QDataStream out(&file);
        out << uid;
        // flush() reports a short write, which commit() would let pass.
        if (out.status() == QDataStream::Ok && file.flush() && file.commit())
            return true;
    }
    ZOL_ENGINE_WARNING(kLogFile) << "write guest uid file failed:" << file.errorString();
    return false;
}

void LoginObject::setUid(quint64 uid)
{
    d->uid.store(uid, std::memory_order_release);
    ZOL_ENGINE_INFO(kLogFile) << "local id " << uid;
    emit signalUidChanged(uid);
    // A slot this object does not hold is another process's id.
    if (holdsGuestSlot())
        writeUidFile(d->guestSlotPath, uid);
    else
        ZOL_ENGINE_WARNING(kLogFile) << "write guest uid file failed:"
                                     << "guest slot not held" << d->guestSlotPath;
}

// The lock object is always made for the slot path set with it.
bool LoginObject::holdsGuestSlot() const
{
    return d->guestSlotLock && d->guestSlotLock->isLocked();
}

} // namespace ZolEngine
