#include "AvatarGallery.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <limits>
#include <mutex>

#include "BoundedImage.h"
#include "ZolBaseUtils.h"
#include "ZolSafeFile.h"

namespace ZolEngine {

namespace {

// Kept for the process once known; computed again only while empty.
QString productFolder()
{
    // The lock covers both the computation and the copy returned, since threads share the static
    // text.
    static std::mutex lock;
    static QString folder;
    std::lock_guard<std::mutex> guard(lock);
    if (folder.isEmpty())
        folder = ZolBaseUtils::productDataFolder();
    return folder;
}

QString groupAvatarDir()
{
    return QStringLiteral("%1/group_avatar").arg(productFolder());
}

QString groupAvatarPath(quint64 gid)
{
    return QStringLiteral("%1/%2.png").arg(groupAvatarDir()).arg(gid);
}

QString userAvatarPath(quint64 uid)
{
    return QStringLiteral("%1/%2").arg(AvatarGallery::getAvatarDir(), AvatarGallery::makeAvatarFileName(uid));
}

// Decodes, then replaces the file only once the whole PNG is written.
bool savePicture(const QString& folder, const QString& path, const uchar* data, uint len, const char* format)
{
    if (!data || len == 0 || len > uint(std::numeric_limits<int>::max()))
        return false;
    QImage image;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(len));
    if (!detail::decodeBoundedImage(bytes, format, image))
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    if (!QDir().mkpath(folder))
        return false;
    return ZolSafeFile::write(path, png);
}

} // namespace

QString AvatarGallery::getAvatarDir()
{
    return QStringLiteral("%1/avatar").arg(productFolder());
}

QString AvatarGallery::makeAvatarFileName(quint64 uid)
{
    return QStringLiteral("%1.png").arg(uid);
}

bool AvatarGallery::saveAvatar(quint64 uid, uchar* data, uint len)
{
    return savePicture(getAvatarDir(), userAvatarPath(uid), data, len, nullptr);
}

bool AvatarGallery::checkAvatarExist(quint64 uid)
{
    return QFileInfo::exists(userAvatarPath(uid));
}

bool AvatarGallery::saveGroupAvatar(quint64 gid, uchar* data, uint len)
{
    return savePicture(groupAvatarDir(), groupAvatarPath(gid), data, len, "PNG");
}

bool AvatarGallery::checkGroupAvatarExist(quint64 gid)
{
    return QFileInfo::exists(groupAvatarPath(gid));
}

} // namespace ZolEngine
