#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Test videos made with FFmpeg's own encoders: 64x48 (so swapped width and
// height show), 10 frames a second, each frame one solid colour that encodes
// its index.
namespace fixturevideo {

enum class Kind {
    Mpeg4Mp4,  // MPEG-4 Part 2 in MP4
    Ffv1Mkv,   // FFV1 in Matroska
    MjpegAvi,  // Motion JPEG in AVI
    TheoraOgg, // Theora in Ogg
    Mpeg2Ts,   // MPEG-2 video in an MPEG transport stream
    Vp8Webm,   // VP8 in WebM
};

// The file name extension that suits the kind ("mp4", "mkv", ...).
const char* extensionOf(Kind kind);

struct Options
{
    int frames = 129;
    int keyInterval = 10; // a key frame every this many frames
    bool audio = false;   // an MP2 tone beside the video (MP4 and Matroska only)
    Kind kind = Kind::Mpeg4Mp4;
    int firstIndex = 0; // colour index of the first frame
};

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFps = 10;

// Writes the video; empty on success, otherwise what failed.
QString make(const QString& path, const Options& options = {});

// The colour of the frame with that index (216 distinct colours).
QColor colourOf(int index);
// The colour at the centre of an image.
QColor centreOf(const QImage& image);
// Number of video and audio streams of a media file; -1 each when unreadable.
struct Streams
{
    int video = -1;
    int audio = -1;
};
Streams streamsOf(const QString& path);

// Each channel within `tolerance`.
bool near(const QColor& a, const QColor& b, int tolerance = 12);

} // namespace fixturevideo
