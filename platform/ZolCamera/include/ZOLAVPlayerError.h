#pragma once

#include <QMetaType>
#include <QString>

#include "zolcamera_export.h"

// Why a player's load or frame extraction failed: a code of ours and FFmpeg's
// text for the call that failed (empty where no FFmpeg call was involved).
class ZOLCAMERA_EXPORT ZOLAVPlayerError
{
public:
    enum Error {
        NoError = 0,
        NoFileError = 1,        // no file set
        OpenError = 2,          // the file cannot be opened or is no media file
        StreamInfoError = 3,    // its streams cannot be read
        NoVideoStreamError = 4, // it holds no video stream
        DecoderError = 5,       // no usable decoder for its video
        SeekError = 6,
        DecodeError = 7,        // reading or decoding failed (e.g. a truncated file)
        PositionError = 8,      // the position lies outside the video
        ConvertError = 9,       // the frame cannot be turned into an image
    };

    ZOLAVPlayerError() = default;
    ZOLAVPlayerError(Error error, const QString& ffmpegErrorString);

    Error error() const;
    QString ffmpegErrorString() const;

private:
    Error m_error = NoError;
    QString m_ffmpegErrorString;
};

Q_DECLARE_METATYPE(ZOLAVPlayerError)
