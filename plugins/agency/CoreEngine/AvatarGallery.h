#pragma once

#include <QString>

#include "zolcoreengine_export.h"

namespace ZolEngine {

// Avatar pictures kept as PNG files in the product data folder: one file per
// user ("<folder>/avatar/<uid>.png") and one per group
// ("<folder>/group_avatar/<gid>.png"). Any thread may call these; two saves of
// the same id at once write the same file, so callers serialise those.
class ZOLCOREENGINE_EXPORT AvatarGallery
{
public:
    AvatarGallery() = delete;

    // "<product data folder>/avatar"
    static QString getAvatarDir();
    // "<uid>.png"
    static QString makeAvatarFileName(quint64 uid);
    // Decodes len bytes at data (a raster picture, at most 4096 pixels on a
    // side) and saves them as the user's PNG file. False, with an existing file
    // kept as it was, when the bytes do not decode or the file cannot be written.
    static bool saveAvatar(quint64 uid, uchar* data, uint len);
    static bool checkAvatarExist(quint64 uid);
    // As saveAvatar, for PNG bytes only.
    static bool saveGroupAvatar(quint64 gid, uchar* data, uint len);
    static bool checkGroupAvatarExist(quint64 gid);
};

} // namespace ZolEngine
