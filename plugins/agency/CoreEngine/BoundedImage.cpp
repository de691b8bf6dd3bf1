#include "BoundedImage.h"

#include <QBuffer>
#include <QImageReader>

namespace ZolEngine::detail {

namespace {

// Raster formats only: a vector picture (SVG) costs what its drawing costs
// whatever its size, and may pull in files it names.
bool isRasterFormat(const QByteArray& format)
{
    const QByteArray name = format.toLower();
    return name == "png" || name == "jpeg" || name == "jpg" || name == "gif" || name == "bmp" || name == "webp";
}

} // namespace

bool decodeBoundedImage(const QByteArray& bytes, const char* format, QImage& image)
{
    if (bytes.isEmpty())
        return false;
    QByteArray data(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    reader.setDecideFormatFromContent(format == nullptr);
    // The format given, or the one the content names; nothing is decoded yet.
    if (!isRasterFormat(reader.format()))
        return false;
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return false;
    QImage decoded = reader.read();
    if (decoded.isNull() || decoded.width() > kMaxPictureSide || decoded.height() > kMaxPictureSide)
        return false;
    image = std::move(decoded);
    return true;
}

} // namespace ZolEngine::detail
