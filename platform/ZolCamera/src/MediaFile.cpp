/*
 * Extracts frames from local media files and cuts or joins such files through FFmpeg. Both jobs
 * open their inputs with openInput() and report failures as a Status holding a code and a text.
 * FrameReader seeks to a point before the wanted position, decodes forward and converts the frame
 * it settles on. writePieces() resolves each piece to key frame bounds, then copies packets
 * through a Writer into a temporary file that takes the destination's name at the end. Nothing is
 * re-encoded, which is why cuts depend on key frames.
 */
#include "MediaFile.h"

#include "ZOLAVPlayerError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace zolmedia {

QString averrorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return QString::fromUtf8(text);
}

// The code comes from ZOLAVPlayerError when reading frames and from the Edit values when editing,
// so it only has meaning together with the operation that returned it.
Status Status::failure(int code, int averror)
{
    return failure(code, averrorText(averror));
}

Status Status::failure(int code, const QString& text)
{
    Status s;
    s.code = code;
    s.ffmpegText = text;
    return s;
}

// The pointer is a by-value copy, so FFmpeg's resetting it to null does not reach the owning smart
// pointer.
void InputDeleter::operator()(AVFormatContext* ctx) const
{
    avformat_close_input(&ctx);
}

namespace {

// The caller owns the dictionary and has to free it after the open call, which leaves the options
// it did not use in it.
AVDictionary* localFilesOnly()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// File times need not begin at 0, so positions counted from the beginning have this added before
// they are compared with packet times.
int64_t startOf(const AVFormatContext* ctx)
{
    return ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
}

// Streams an edit carries: video and audio; data tracks such as time codes
// belong to the container and are left to the muxer.
bool carried(const AVStream* stream)
{
    const AVMediaType type = stream->codecpar->codec_type;
    return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

// The pointers are borrowed from the context and are valid only while it stays open.
std::vector<const AVCodecParameters*> carriedStreams(const AVFormatContext* ctx)
{
    std::vector<const AVCodecParameters*> out;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (carried(ctx->streams[i]))
            out.push_back(ctx->streams[i]->codecpar);
    }
    return out;
}

// A joined output has one set of codec parameters per stream, taken from the first input. Packets
// of later inputs must be decodable with that same set, hence the byte-wise comparison of the
// extradata.
bool sameParameters(const AVCodecParameters* a, const AVCodecParameters* b)
{
    if (a->codec_type != b->codec_type || a->codec_id != b->codec_id || a->format != b->format)
        return false;
    if (a->codec_type == AVMEDIA_TYPE_VIDEO && (a->width != b->width || a->height != b->height))
        return false;
    if (a->codec_type == AVMEDIA_TYPE_AUDIO
        && (a->sample_rate != b->sample_rate || a->ch_layout.nb_channels != b->ch_layout.nb_channels))
        return false;
    return a->extradata_size == b->extradata_size
        && (a->extradata_size == 0 || std::equal(a->extradata, a->extradata + a->extradata_size, b->extradata));
}

// Streams are compared in file order, so the same streams in another order do not match. Inputs
// with neither video nor audio do not match either.
bool sameStreams(const AVFormatContext* a, const AVFormatContext* b)
{
    const auto sa = carriedStreams(a);
    const auto sb = carriedStreams(b);
    if (sa.size() != sb.size() || sa.empty())
        return false;
    for (size_t i = 0; i < sa.size(); ++i) {
        if (!sameParameters(sa[i], sb[i]))
            return false;
    }
    return true;
}

struct PacketPtr
{
    AVPacket* p = av_packet_alloc();
    ~PacketPtr() { av_packet_free(&p); }
};

struct FramePtr
{
    AVFrame* f = av_frame_alloc();
    ~FramePtr() { av_frame_free(&f); }
};

int64_t toMicros(int64_t ts, AVRational tb)
{
    return av_rescale_q(ts, tb, AV_TIME_BASE_Q);
}

// Rounds to the nearest microsecond: 1.5 s becomes 1500000.
int64_t secondsToMicros(double seconds)
{
    return static_cast<int64_t>(std::llround(seconds * AV_TIME_BASE));
}

} // namespace

Status openInput(const QString& path, InputPtr& out)
{
    // Closes whatever the caller had open, so after a failure `out` is empty and not left on the
    // old file.
    out.reset();
    if (path.isEmpty())
        return Status::failure(ZOLAVPlayerError::NoFileError, QString());
    AVDictionary* options = localFilesOnly();
    AVFormatContext* ctx = nullptr;
    // On failure FFmpeg frees the context itself, so `out` takes ownership only once the open has
    // succeeded.
    int rc = avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return Status::failure(ZOLAVPlayerError::OpenError, rc);
    out.reset(ctx);
    rc = avformat_find_stream_info(ctx, nullptr);
    if (rc < 0) {
        out.reset();
        return Status::failure(ZOLAVPlayerError::StreamInfoError, rc);
    }
    return {};
}

double containerDuration(const AVFormatContext* ctx)
{
    // An unknown duration counts as 0. FrameReader::frameAt() then refuses every position and
    // resolve() every cut, while a whole file can still be copied.
    return ctx->duration == AV_NOPTS_VALUE || ctx->duration < 0 ? 0.0 : double(ctx->duration) / AV_TIME_BASE;
}

// ---- frames

FrameReader::FrameReader() = default;

FrameReader::~FrameReader()
{
    avcodec_free_context(&m_decoder);
    sws_freeContext(m_scaler);
}

int FrameReader::width() const
{
    return m_decoder ? m_decoder->width : 0;
}

int FrameReader::height() const
{
    return m_decoder ? m_decoder->height : 0;
}

// Drops the previous video first and sets m_decoder only when every step has worked, so width()
// and height() give 0 after a failure.
Status FrameReader::open(const QString& path)
{
    avcodec_free_context(&m_decoder);
    m_stream = -1;
    m_duration = 0;
    Status s = openInput(path, m_input);
    if (!s.ok())
        return s;
    const AVCodec* codec = nullptr;
    // A non-negative result is the stream's index; a negative one tells a missing decoder from a
    // missing video stream.
    int rc = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (rc < 0) {
        m_input.reset();
        return Status::failure(rc == AVERROR_DECODER_NOT_FOUND ? ZOLAVPlayerError::DecoderError
                                                               : ZOLAVPlayerError::NoVideoStreamError,
                               rc);
    }
    const int stream = rc;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    rc = decoder ? avcodec_parameters_to_context(decoder, m_input->streams[stream]->codecpar) : AVERROR(ENOMEM);
    if (rc >= 0) {
        decoder->thread_count = 1;
        rc = avcodec_open2(decoder, codec, nullptr);
    }
    if (rc < 0) {
        avcodec_free_context(&decoder);
        m_input.reset();
        return Status::failure(ZOLAVPlayerError::DecoderError, rc);
    }
    m_decoder = decoder;
    m_stream = stream;
    m_duration = containerDuration(m_input.get());
    return {};
}

// What one decoding pass from a seek point found.
struct FrameReader::Pass
{
    bool any = false;    // a frame was decoded
    // Valid only when `any` is set; the frame it belongs to need not have been kept.
    int64_t firstPts = 0;
    bool haveBest = false;
    // Valid only when `haveBest` is set; in the stream's time base.
    int64_t bestPts = 0;
    bool reachedEnd = false; // the data ended before a frame past the target
};

namespace {

// May still be AV_NOPTS_VALUE; decodePass() skips such frames because they cannot be placed
// against the target.
int64_t frameTime(const AVFrame* f)
{
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

} // namespace

// Decodes from the current read position, starting at the first key frame,
// and keeps in `best` the last frame whose start is at or before `target`
// (stream time base). Stops at the first frame past the target; with
// `stopEarly`, already when the first frame decoded lies past it, since an
// earlier seek point is then needed.
Status FrameReader::decodePass(int64_t target, bool stopEarly, AVFrame* best, Pass& pass)
{
    PacketPtr packet;
    FramePtr frame;
    bool waitingForKey = true;
    bool draining = false;
    for (;;) {
        int rc = 0;
        if (!draining) {
            rc = av_read_frame(m_input.get(), packet.p);
            if (rc == AVERROR_EOF) {
                draining = true;
                // The null packet starts draining: the decoder hands out the frames it still holds
                // and then answers AVERROR_EOF, which ends the pass below.
                rc = avcodec_send_packet(m_decoder, nullptr);
            } else if (rc < 0) {
                return Status::failure(ZOLAVPlayerError::DecodeError, rc);
            } else if (packet.p->stream_index != m_stream
                       || (waitingForKey && !(packet.p->flags & AV_PKT_FLAG_KEY))) {
                // Frames before the first key frame after a seek lack their references.
                av_packet_unref(packet.p);
                continue;
            } else {
                waitingForKey = false;
                rc = avcodec_send_packet(m_decoder, packet.p);
                av_packet_unref(packet.p);
            }
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
                return Status::failure(ZOLAVPlayerError::DecodeError, rc);
        }
        while ((rc = avcodec_receive_frame(m_decoder, frame.f)) >= 0) {
            const int64_t pts = frameTime(frame.f);
            if (pts == AV_NOPTS_VALUE) {
                av_frame_unref(frame.f);
                continue;
            }
            const bool first = !pass.any;
            if (first) {
                pass.any = true;
                pass.firstPts = pts;
            }
            // With frames at 0, 40 and 80 and a target of 50, 0 and then 40 are kept and 80 ends
            // the pass. If 80 is the first frame decoded and `stopEarly` is set, the pass ends
            // with nothing kept and firstPts at 80, which tells frameAt() to seek further back.
            if (pts > target && (pass.haveBest || stopEarly)) {
                av_frame_unref(frame.f);
                return {};
            }
            // A frame past the target gets here only when nothing is kept and `stopEarly` is off.
            // Of two frames with the same start, the later one wins.
            if (pts > target || !pass.haveBest || pts >= pass.bestPts) {
                av_frame_unref(best);
                av_frame_move_ref(best, frame.f);
                pass.haveBest = true;
                pass.bestPts = pts;
                if (pts > target) // the video starts after the position: its first frame
                    return {};
            } else {
                av_frame_unref(frame.f);
            }
        }
        if (rc == AVERROR_EOF) {
            pass.reachedEnd = true;
            return {};
        }
        // AVERROR(EAGAIN) only means that the decoder wants another packet, so the outer loop
        // reads on.
        if (rc < 0 && rc != AVERROR(EAGAIN))
            return Status::failure(ZOLAVPlayerError::DecodeError, rc);
    }
}

// Clears both results first, so on every failure the image is null and framePosition is -1. It
// then seeks and decodes in growing steps back, checks that the data really reaches the position,
// and converts the frame.
Status FrameReader::frameAt(double seconds, QImage& image, double& framePosition)
{
    image = QImage();
    framePosition = -1;
    if (!isOpen())
        return Status::failure(ZOLAVPlayerError::NoFileError, QString());
    // Written as a negation so that NaN is refused along with negative values.
    if (!(seconds >= 0))
        return Status::failure(ZOLAVPlayerError::PositionError, AVERROR(EINVAL));
    // The duration itself is already outside: a 10 s video accepts 9.999 but not 10.
    if (seconds >= m_duration)
        return Status::failure(ZOLAVPlayerError::PositionError, AVERROR_EOF);

    AVStream* stream = m_input->streams[m_stream];
    // Stream times may begin above 0: with a start of 9000 in a 1/90000 time base, a position of 1
    // s gives a target of 99000.
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Rounded down: a position inside a frame belongs to that frame.
    const int64_t target = start
        + av_rescale_q_rnd(secondsToMicros(seconds), AV_TIME_BASE_Q, stream->time_base,
                           AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));

    // Some demuxers (a transport stream's, which searches by decode time)
    // land past the key frame a position needs. Step back further until the
    // first frame decoded starts at or before the position; a seek before the
    // start reads from the start, and the last resort is the first byte.
    FramePtr best;
    Pass pass;
    AVFormatContext* ctx = m_input.get();
    // One second in stream units, doubled after each attempt. The first eight attempts therefore
    // aim 0, 1, 3, 7, 15, 31, 63 and 127 seconds before the target, unless the start is passed
    // sooner.
    int64_t back = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, stream->time_base);
    int64_t seekTo = target;
    constexpr int kSteps = 8;
    bool found = false;
    for (int step = 0; step <= kSteps && !found; ++step) {
        const bool last = step == kSteps;
        int rc = 0;
        if (last) {
            // Demuxers that cannot seek by bytes, or fail to, go to the start time instead.
            rc = (ctx->iformat->flags & AVFMT_NO_BYTE_SEEK) ? -1 : av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
            if (rc < 0)
                rc = av_seek_frame(ctx, m_stream, start, AVSEEK_FLAG_BACKWARD);
        } else {
            rc = av_seek_frame(ctx, m_stream, seekTo, AVSEEK_FLAG_BACKWARD);
            if (rc < 0 && seekTo < start)
                rc = av_seek_frame(ctx, m_stream, start, AVSEEK_FLAG_BACKWARD);
        }
        if (rc < 0)
            return Status::failure(ZOLAVPlayerError::SeekError, rc);
        // The decoder still holds frames from the old position, and after draining it accepts no
        // packets until it is flushed.
        avcodec_flush_buffers(m_decoder);
        // The kept frame and the pass results belong together, so both are cleared before each
        // attempt.
        av_frame_unref(best.f);
        pass = Pass();
        // Only the last attempt may settle for a frame past the target, since there is nothing
        // earlier to seek to.
        Status s = decodePass(target, !last, best.f, pass);
        if (!s.ok())
            return s;
        found = last || (pass.any && pass.firstPts <= target) || (!pass.any && !pass.reachedEnd);
        // The loop's increment turns this into kSteps, the last attempt.
        if (!found && seekTo < start)
            step = kSteps - 1; // already before the start: only the first byte is left
        seekTo = (pass.any ? std::min(seekTo, pass.firstPts) : seekTo) - back;
        back *= 2;
    }
    if (!pass.haveBest)
        return Status::failure(ZOLAVPlayerError::DecodeError, AVERROR_EOF);
    // Example in milliseconds: the last frame starts at 9000 and lasts 40. A target of 9030 still
    // lies inside it and is served; 9100 lies past 9040 and fails.
    if (pass.reachedEnd && pass.bestPts < target) {
        // The data ended before the position: a file cut short of its stated duration.
        int64_t length = best.f->pkt_duration;
        // Without a stored length the average frame rate gives one: 25 frames per second is 40
        // units in a 1/1000 time base. If that is unknown too, the check below counts one unit.
        if (length <= 0 && stream->avg_frame_rate.num > 0)
            length = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
        if (pass.bestPts + std::max<int64_t>(length, 1) <= target)
            return Status::failure(ZOLAVPlayerError::DecodeError, AVERROR_EOF);
    }
    Status s = toImage(best.f, image);
    // Counted from the stream's start, like the position asked for, and therefore comparable with
    // it.
    if (s.ok())
        framePosition = double(toMicros(pass.bestPts - start, stream->time_base)) / AV_TIME_BASE;
    return s;
}

Status FrameReader::toImage(const AVFrame* frame, QImage& image)
{
    // Returns the same scaler while size and format stay the same, otherwise frees it and makes a
    // new one, so the old pointer must be overwritten with the result.
    m_scaler = sws_getCachedContext(m_scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                    frame->width, frame->height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
    if (!m_scaler)
        return Status::failure(ZOLAVPlayerError::ConvertError, AVERROR(EINVAL));
    QImage out(frame->width, frame->height, QImage::Format_RGB32);
    if (out.isNull())
        return Status::failure(ZOLAVPlayerError::ConvertError, AVERROR(ENOMEM));
    uint8_t* planes[4] = {out.bits(), nullptr, nullptr, nullptr};
    // QImage may pad its rows, so the stride comes from the image and not from the width.
    int strides[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    image = out;
    return {};
}

// ---- edits

QString temporaryBeside(const QString& destination)
{
    // The temporary file shares the destination's directory because a rename cannot cross file
    // systems.
    const QFileInfo info(destination);
    QTemporaryFile file(info.absolutePath() + "/." + info.fileName() + ".XXXXXX.part");
    // The file has to outlive this object; from here on whoever receives the name must rename or
    // remove it.
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    // QTemporaryFile creates files for the owner only, and a rename keeps the permissions, so the
    // finished output would otherwise be unreadable to others.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    return file.fileName();
}

// Uses up the temporary name either way: it becomes the destination or, if the rename fails, is
// removed.
bool commitTemporary(const QString& temporary, const QString& destination)
{
    // rename(2) replaces an existing destination in one step.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) == 0)
        return true;
    QFile::remove(temporary);
    return false;
}

namespace {

// Video key frame times of an input (microseconds, in file time), in order.
std::vector<int64_t> keyFrames(AVFormatContext* ctx, int video)
{
    // Reads the input to its end, so the caller must reopen it before copying packets.
    std::vector<int64_t> keys;
    PacketPtr packet;
    while (av_read_frame(ctx, packet.p) >= 0) {
        if (packet.p->stream_index == video && (packet.p->flags & AV_PKT_FLAG_KEY)
            && packet.p->pts != AV_NOPTS_VALUE)
            keys.push_back(toMicros(packet.p->pts, ctx->streams[video]->time_base));
        av_packet_unref(packet.p);
    }
    // keyAtOrBefore() does a binary search and needs ascending times.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// With keys at 0, 2 and 4 s, a time of 3 s gives 2 and 4 s gives 4. A time before the first key
// gives the first key, and without any keys the time comes back unchanged.
int64_t keyAtOrBefore(const std::vector<int64_t>& keys, int64_t t)
{
    auto it = std::upper_bound(keys.begin(), keys.end(), t);
    return it == keys.begin() ? (keys.empty() ? t : keys.front()) : *(it - 1);
}

// Marks a piece that is not cut at its beginning; writePieces() tests for this exact value.
constexpr int64_t kOpenStart = std::numeric_limits<int64_t>::min();
// Marks a piece that runs to the end of its file, so no packet is tested against an end time.
constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();

// One piece resolved against its file: the input and its bounds.
struct Resolved
{
    InputPtr input;
    // Negative when the input has no video; its cuts then fall on the exact times asked for.
    int video = -1;
    int64_t from = kOpenStart; // microseconds, file time
    int64_t to = kOpenEnd;
    int64_t base = 0;   // file time that becomes the piece's time 0
    int64_t length = 0; // expected length, for progress
};

// Key frame lists by file, so that an edit scans each input once.
using KeyCache = std::map<QString, std::vector<int64_t>>;

// Turns a piece into file times and leaves its input positioned for copying. With key frames at 0,
// 2, 4 and 6 s, a piece from 3 to 7 s becomes 2 to 6 s. A piece from 4.5 to 5.5 s has both bounds
// fall on 4 s and is refused as empty.
Status resolve(const Piece& piece, Resolved& r, KeyCache& cache)
{
    Status s = openInput(piece.file, r.input);
    if (!s.ok())
        return Status::failure(EditInputUnreadable, s.ffmpegText);
    r.video = av_find_best_stream(r.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int64_t start = startOf(r.input.get());
    const int64_t end = start + secondsToMicros(containerDuration(r.input.get()));
    // A negative `to` means up to the end. A whole file keeps the open bounds and needs no key
    // frame scan.
    const bool whole = piece.from <= 0 && piece.to < 0;
    if (whole) {
        r.base = start;
        r.length = end - start;
        return {};
    }
    if (piece.from < 0 || start + secondsToMicros(piece.from) >= end || (piece.to >= 0 && piece.to <= piece.from))
        return Status::failure(EditEmptyRange, AVERROR(EINVAL));
    static const std::vector<int64_t> none;
    const std::vector<int64_t>* keys = &none;
    if (r.video >= 0) {
        auto found = cache.find(piece.file);
        if (found == cache.end()) {
            // Stored by file name, so further pieces of the same file, and the second resolve() of
            // each piece, skip the scan.
            found = cache.emplace(piece.file, keyFrames(r.input.get(), r.video)).first;
            s = openInput(piece.file, r.input); // the scan read to the end
            if (!s.ok())
                return Status::failure(EditInputUnreadable, s.ffmpegText);
        }
        keys = &found->second;
    }
    r.from = keyAtOrBefore(*keys, start + secondsToMicros(piece.from));
    const int64_t to = start + secondsToMicros(piece.to);
    r.to = piece.to < 0 || to >= end ? kOpenEnd : keyAtOrBefore(*keys, to);
    if (r.to <= r.from)
        return Status::failure(EditEmptyRange, AVERROR(EINVAL));
    r.base = r.from;
    // `to` may be the open end marker, so the file's end limits the length.
    r.length = std::min(r.to, end) - r.from;
    // A piece that begins at the file's start needs no seek, as the input was just opened there.
    if (r.from > start) {
        const int seekStream = r.video >= 0 ? r.video : -1;
        // Seeking on a stream takes that stream's units; with stream -1 FFmpeg expects
        // microseconds.
        const AVRational tb = seekStream >= 0 ? r.input->streams[seekStream]->time_base : AV_TIME_BASE_Q;
        const int rc = av_seek_frame(r.input.get(), seekStream, av_rescale_q(r.from, AV_TIME_BASE_Q, tb),
                                     AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            return Status::failure(EditInputUnreadable, rc);
    }
    return {};
}

// Owns the output until finish() succeeds. Calls go open(), write() for each packet, then
// finish(); after a failure at any point the destructor closes and deletes the temporary file, so
// callers can simply return.
class Writer
{
public:
    ~Writer()
    {
        if (m_out) {
            // Freeing the context does not close the file behind it, so that comes first.
            if (m_out->pb)
                avio_closep(&m_out->pb);
            avformat_free_context(m_out);
        }
        if (!m_temporary.isEmpty())
            QFile::remove(m_temporary);
    }

    // Copies the stream layout and codec parameters of `model`, which may be closed afterwards.
    Status open(const QString& destination, const AVFormatContext* model)
    {
        const QByteArray name = QFile::encodeName(destination);
        // The format follows the destination's name, because the temporary name ends in ".part".
        const AVOutputFormat* format = av_guess_format(nullptr, name.constData(), nullptr);
        if (!format)
            return Status::failure(EditOutputFailed, AVERROR_MUXER_NOT_FOUND);
        m_temporary = temporaryBeside(destination);
        if (m_temporary.isEmpty())
            return Status::failure(EditOutputFailed, AVERROR(EACCES));
        const QByteArray temporary = QFile::encodeName(m_temporary);
        int rc = avformat_alloc_output_context2(&m_out, format, nullptr, temporary.constData());
        if (rc < 0)
            return Status::failure(EditOutputFailed, rc);
        for (unsigned i = 0; i < model->nb_streams; ++i) {
            const AVStream* in = model->streams[i];
            if (!carried(in)) {
                // Keeps one entry per input stream, so that input indexes can be used directly in
                // outputOf().
                m_map.push_back(-1);
                continue;
            }
            AVStream* out = avformat_new_stream(m_out, nullptr);
            if (!out)
                return Status::failure(EditOutputFailed, AVERROR(ENOMEM));
            rc = avcodec_parameters_copy(out->codecpar, in->codecpar);
            if (rc < 0)
                return Status::failure(EditOutputFailed, rc);
            // A tag from the input's container may not be valid in the output's; 0 lets the muxer
            // choose.
            out->codecpar->codec_tag = 0;
            // Only a wish: writing the header may change it, so write() reads the stream's time
            // base again.
            out->time_base = in->time_base;
            m_map.push_back(out->index);
        }
        AVDictionary* options = localFilesOnly();
        rc = avio_open2(&m_out->pb, temporary.constData(), AVIO_FLAG_WRITE, nullptr, &options);
        av_dict_free(&options);
        if (rc < 0)
            return Status::failure(EditOutputFailed, rc);
        rc = avformat_write_header(m_out, nullptr);
        if (rc < 0)
            return Status::failure(EditOutputFailed, rc);
        m_lastDts.assign(m_out->nb_streams, AV_NOPTS_VALUE);
        return {};
    }

    // Output stream of an input stream (same layout for every piece), or -1.
    int outputOf(int inputStream) const
    {
        return inputStream >= 0 && size_t(inputStream) < m_map.size() ? m_map[size_t(inputStream)] : -1;
    }

    // Takes over the packet's data and leaves it blank, so the caller must read what it needs
    // beforehand.
    Status write(AVPacket* packet, AVRational from, int outputStream)
    {
        const AVRational to = m_out->streams[outputStream]->time_base;
        av_packet_rescale_ts(packet, from, to);
        packet->stream_index = outputStream;
        packet->pos = -1;
        // Example: after a decode time of 100, another packet at 100 is moved to 101, and a
        // presentation time of 100 moves along with it, since a frame cannot be shown before it is
        // decoded.
        int64_t& last = m_lastDts[size_t(outputStream)];
        if (packet->dts != AV_NOPTS_VALUE) {
            // Joins may round two decode times together; the muxer needs them rising.
            if (last != AV_NOPTS_VALUE && packet->dts <= last)
                packet->dts = last + 1;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts)
                packet->pts = packet->dts;
            last = packet->dts;
        }
        const int rc = av_interleaved_write_frame(m_out, packet);
        return rc < 0 ? Status::failure(EditOutputFailed, rc) : Status();
    }

    Status finish(const QString& destination, QString* uncommitted)
    {
        int rc = av_write_trailer(m_out);
        // Closing flushes buffered data, so a late write error shows up here, before the file gets
        // its final name.
        if (rc >= 0)
            rc = avio_closep(&m_out->pb);
        if (rc < 0)
            return Status::failure(EditOutputFailed, rc);
        const QString temporary = m_temporary;
        // Ownership ends here; otherwise the destructor would delete the finished file.
        m_temporary.clear();
        // With `uncommitted` set, the destination is left alone and the caller has to commit or
        // remove the temporary file.
        if (uncommitted) {
            *uncommitted = temporary;
            return {};
        }
        if (!commitTemporary(temporary, destination))
            return Status::failure(EditOutputFailed, AVERROR(errno));
        return {};
    }

private:
    AVFormatContext* m_out = nullptr;
    QString m_temporary;
    std::vector<int> m_map;
    std::vector<int64_t> m_lastDts;
};

} // namespace

// Runs over the pieces twice: first to resolve and compare them all, then to copy them one by one.
// Progress only rises, and 100 is reported only after the output is finished.
Status writePieces(const std::vector<Piece>& pieces, const QString& destination, const EditHooks& hooks,
                   QString* uncommitted)
{
    if (pieces.empty() || destination.isEmpty())
        return Status::failure(EditNoInput, AVERROR(EINVAL));

    // Every input is checked before anything is written.
    KeyCache keys;
    InputPtr first;
    std::vector<int64_t> lengths;
    for (const Piece& piece : pieces) {
        Resolved r;
        Status s = resolve(piece, r, keys);
        if (!s.ok())
            return s;
        // The first input stays open as the model for the output streams; the others are closed as
        // soon as they are checked.
        if (!first)
            first = std::move(r.input);
        else if (!sameStreams(first.get(), r.input.get()))
            return Status::failure(EditStreamsMismatch, AVERROR(EINVAL));
        lengths.push_back(r.length);
    }
    int64_t total = 0;
    for (int64_t l : lengths)
        total += std::max<int64_t>(l, 0);

    Writer writer;
    Status s = writer.open(destination, first.get());
    first.reset();
    if (!s.ok())
        return s;

    int lastPercent = -1;
    // Passes on rising values only, so repeated percentages do not reach the hook.
    auto report = [&](int percent) {
        if (hooks.progress && percent > lastPercent) {
            lastPercent = percent;
            hooks.progress(percent);
        }
    };
    report(0);

    int64_t offset = 0; // microseconds of output written by earlier pieces
    PacketPtr packet;
    for (const Piece& piece : pieces) {
        Resolved r;
        s = resolve(piece, r, keys);
        if (!s.ok())
            return s;
        AVFormatContext* in = r.input.get();
        // Moves file times to output times: with 5 s already written and a piece starting at file
        // time 2 s, the shift is 3 s and a packet at 2.5 s lands at 5.5 s.
        const int64_t shift = offset - r.base;
        const bool cut = r.from != kOpenStart;
        bool videoStarted = r.video < 0 || !cut;
        bool videoEnded = false;
        // Streams are interleaved, so one may still have packets before the cut when another is
        // past it. Reading stops only when every carried stream has passed the end.
        std::vector<bool> pastEnd(in->nb_streams, false);
        size_t streamsPastEnd = 0;
        size_t streamsCarried = 0;
        for (unsigned i = 0; i < in->nb_streams; ++i)
            streamsCarried += writer.outputOf(int(i)) >= 0 ? 1 : 0;
        int64_t pieceEnd = 0;
        bool wroteAny = false;

        while (av_read_frame(in, packet.p) >= 0) {
            if (hooks.cancelled && hooks.cancelled())
                return Status::failure(EditCancelled, AVERROR_EXIT);
            AVPacket* p = packet.p;
            const int stream = p->stream_index;
            const int out = writer.outputOf(stream);
            const AVRational tb = in->streams[stream]->time_base;
            const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            // A packet without any time counts as lying at the piece's start.
            const int64_t at = ts == AV_NOPTS_VALUE ? r.base : toMicros(ts, tb);
            bool take = out >= 0;
            // Video is switched on and off at key frames instead of being tested packet by packet:
            // packets come in decode order, so their display times jump back and forth between key
            // frames.
            if (take && stream == r.video) {
                const bool key = p->flags & AV_PKT_FLAG_KEY;
                if (!videoStarted && key && at >= r.from)
                    videoStarted = true;
                if (videoStarted && !videoEnded && key && at >= r.to && r.to != kOpenEnd)
                    videoEnded = true;
                take = videoStarted && !videoEnded;
            } else if (take && cut) {
                // Audio packets stand on their own and are picked by time, the end excluded.
                take = at >= r.from && at < r.to;
            }
            if (out >= 0 && r.to != kOpenEnd && at >= r.to && !pastEnd[size_t(stream)]) {
                pastEnd[size_t(stream)] = true;
                ++streamsPastEnd;
            }
            if (take) {
                // The shift is added in the stream's own units, before write() converts to the
                // output's.
                const int64_t step = av_rescale_q(shift, AV_TIME_BASE_Q, tb);
                if (p->pts != AV_NOPTS_VALUE)
                    p->pts += step;
                if (p->dts != AV_NOPTS_VALUE)
                    p->dts += step;
                // Has to be worked out before write(), which changes and then empties the packet.
                const int64_t local = at - r.base;
                pieceEnd = std::max(pieceEnd, local + toMicros(p->duration, tb));
                s = writer.write(p, tb, out);
                if (!s.ok())
                    return s;
                wroteAny = true;
                // With two pieces of 10 s, halfway through the second gives (10 + 5) * 100 / 20 =
                // 75. The cap of 99 keeps 100 for the finished file.
                if (total > 0)
                    report(int(std::min<int64_t>(99, (offset + std::max<int64_t>(local, 0)) * 100 / total)));
            }
            av_packet_unref(p);
            if (streamsCarried > 0 && streamsPastEnd == streamsCarried)
                break;
        }
        av_packet_unref(packet.p);
        // A piece that yields no packet fails the whole edit, so it is not silently left out of
        // the output.
        if (!wroteAny)
            return Status::failure(EditEmptyRange, AVERROR(EINVAL));
        // Audio running past a cut does not push the next piece later.
        if (r.to != kOpenEnd)
            pieceEnd = std::min(pieceEnd, r.to - r.base);
        // Uses the end actually reached and not the expected length, so the next piece follows on
        // from what was written.
        offset += pieceEnd;
    }
    // The last point at which a cancel still prevents the destination from appearing.
    if (hooks.cancelled && hooks.cancelled())
        return Status::failure(EditCancelled, AVERROR_EXIT);
    s = writer.finish(destination, uncommitted);
    if (s.ok())
        report(100);
    return s;
}

} // namespace zolmedia
