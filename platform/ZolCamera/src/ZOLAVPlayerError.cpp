#include "ZOLAVPlayerError.h"

ZOLAVPlayerError::ZOLAVPlayerError(Error error, const QString& ffmpegErrorString)
    : m_error(error)
    , m_ffmpegErrorString(ffmpegErrorString)
{
}

ZOLAVPlayerError::Error ZOLAVPlayerError::error() const
{
    return m_error;
}

QString ZOLAVPlayerError::ffmpegErrorString() const
{
    return m_ffmpegErrorString;
}

namespace {
// Registered when the library loads, so queued connections carry it from the start.
const int registered = qRegisterMetaType<ZOLAVPlayerError>("ZOLAVPlayerError");
} // namespace
