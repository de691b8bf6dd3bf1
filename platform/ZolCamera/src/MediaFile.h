#pragma once

// FFmpeg plumbing shared by the media manager and the player. Internal to the
// library: nothing here is exported.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zolmedia {

// The outcome of one FFmpeg step: a code of ours and FFmpeg's text for the
// failing call (empty on success).
struct Status
{
    int code = 0;
    QString ffmpegText;
    bool ok() const { return code == 0; }
    static Status failure(int code, int averror);
    static Status failure(int code, const QString& text);
};

QString averrorText(int averror);

// Inputs and outputs are local files only: every open runs with the protocol
// whitelist "file", so a network address or device name is refused by FFmpeg.
struct InputDeleter
{
    void operator()(AVFormatContext* ctx) const;
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// Opens and probes a local file; failure codes are the player error codes.
Status openInput(const QString& path, InputPtr& out);

// Duration of an opened input in seconds; 0 when the container gives none.
double containerDuration(const AVFormatContext* ctx);

// Decodes frames of the first video stream of one file.
class FrameReader
{
public:
    FrameReader();
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    Status open(const QString& path);
    bool isOpen() const { return m_decoder != nullptr; }
    double duration() const { return m_duration; }
    int width() const;
    int height() const;

    // The frame shown at `seconds` (the last frame starting at or before it)
    // and that frame's own position in seconds.
    Status frameAt(double seconds, QImage& image, double& framePosition);

private:
    struct Pass;
    Status decodePass(int64_t target, bool stopEarly, AVFrame* best, Pass& pass);
    Status toImage(const AVFrame* frame, QImage& image);

    InputPtr m_input;
    AVCodecContext* m_decoder = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_stream = -1;
    double m_duration = 0;
};

// One stretch of an input file for an edit: [from, to) in seconds, cut on the
// video key frame at or before each bound; a negative `to` means the end.
struct Piece
{
    QString file;
    double from = 0;
    double to = -1;
};

// Writes the pieces one after another into `destination` by stream copy,
// every stream of the input carried. Written to a temporary file beside the
// destination and renamed on success; on failure or cancel nothing is left.
// `cancelled` is polled per packet; `progress` gets 0..100 as data is copied.
struct EditHooks
{
    std::function<bool()> cancelled;
    std::function<void(int)> progress;
};
// With `uncommitted`, the finished temporary is handed back there instead
// of being renamed; the caller commits or removes it.
Status writePieces(const std::vector<Piece>& pieces, const QString& destination, const EditHooks& hooks,
                   QString* uncommitted = nullptr);

// Edit failure codes (also the merge error codes of the manager).
enum EditError {
    EditNoInput = 1,
    EditInputUnreadable = 2,
    EditStreamsMismatch = 3,
    EditOutputFailed = 4,
    EditEmptyRange = 5,
    EditCancelled = 6,
};

// The temporary file beside `destination` and its commit (which removes the
// temporary when the rename fails).
QString temporaryBeside(const QString& destination);
bool commitTemporary(const QString& temporary, const QString& destination);

} // namespace zolmedia
