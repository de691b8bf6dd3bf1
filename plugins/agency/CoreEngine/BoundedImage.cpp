/*
 * Decodes picture bytes held in memory and applies the size limit twice, to the size QImageReader
 * reports beforehand and to the finished image.
 */
#include "BoundedImage.h"

#include <QBuffer>
#include <QImageReader>

namespace ZolEngine::detail {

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
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return false;
    QImage decoded = reader.read();
    // The reported size is not relied on alone. A side of 4096 passes, 4097 is refused, and image
    // is assigned only afterwards.
    if (decoded.isNull() || decoded.width() > kMaxPictureSide || decoded.height() > kMaxPictureSide)
        return false;
    image = std::move(decoded);
    return true;
}

} // namespace ZolEngine::detail
