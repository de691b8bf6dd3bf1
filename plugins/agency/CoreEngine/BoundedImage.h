#pragma once

#include <QByteArray>
#include <QImage>

#include "zolcoreengine_export.h"

namespace ZolEngine::detail {

// Largest side of a picture that is decoded at all.
constexpr int kMaxPictureSide = 4096;

// Decodes bytes as a raster picture (PNG, JPEG, GIF, BMP or WebP; format
// detected from the data when format is null). Vector formats are refused.
// The header's size is read first: a picture of unknown size or above
// kMaxPictureSide on a side is refused without being decoded, since a small
// file can otherwise claim gigabytes. False and image untouched on refusal.
ZOLCOREENGINE_EXPORT bool decodeBoundedImage(const QByteArray& bytes, const char* format, QImage& image);

} // namespace ZolEngine::detail
