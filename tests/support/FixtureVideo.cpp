/*
 * Encodes short test videos whose every frame is one flat colour derived from its index, so that a
 * test can tell which frame a player or decoder shows by looking at a single pixel. A Maker, good
 * for one run, opens the muxer and encoders, writes the header, feeds video and audio frames in
 * time order, flushes the encoders and writes the trailer. Errors travel back as text, with an
 * empty string for success. Colour helpers compare decoded pictures with the expected colour, and
 * a probe counts the streams of a finished file.
 */
#include "FixtureVideo.h"

#include <QFile>

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace fixturevideo {

// Treats the index as a three-digit base-6 number with red as the lowest digit, giving 216 colours
// in steps of 36 from 30 to 210 per channel. Index 43 has the digits 1, 1, 1 and gives (66, 66,
// 66). Frames 216 apart share a colour.
QColor colourOf(int index)
{
    // The second modulo brings negative indexes into range, since % keeps the sign in C++: -1
    // becomes 215, which is (210, 210, 210).
    const int i = ((index % 216) + 216) % 216;
    return QColor(30 + (i % 6) * 36, 30 + ((i / 6) % 6) * 36, 30 + ((i / 36) % 6) * 36);
}

// A null image yields an invalid colour, which near() rejects at any tolerance, so a missing
// picture cannot pass for black.
QColor centreOf(const QImage& image)
{
    return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
}

// The tolerance is inclusive and applies to each channel separately; it absorbs the loss from
// encoding and colour conversion. Neighbouring colours differ by 36 in a channel, so keep it well
// below that.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance
        && std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

const char* extensionOf(Kind kind)
{
    switch (kind) {
    case Kind::Mpeg4Mp4: return "mp4";
    case Kind::Ffv1Mkv: return "mkv";
    case Kind::MjpegAvi: return "avi";
    case Kind::TheoraOgg: return "ogg";
    case Kind::Mpeg2Ts: return "ts";
    case Kind::Vp8Webm: return "webm";
    }
    return "";
}

namespace {

const char* muxerOf(Kind kind)
{
    switch (kind) {
    case Kind::Mpeg4Mp4: return "mp4";
    case Kind::Ffv1Mkv: return "matroska";
    case Kind::MjpegAvi: return "avi";
    case Kind::TheoraOgg: return "ogg";
    case Kind::Mpeg2Ts: return "mpegts";
    case Kind::Vp8Webm: return "webm";
    }
    return nullptr;
}

// Theora and VP8 are looked up by library name because FFmpeg encodes them only through external
// libraries. The result is null when FFmpeg was built without the encoder, and openVideo() reports
// that.
const AVCodec* encoderOf(Kind kind)
{
    switch (kind) {
    case Kind::Mpeg4Mp4: return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    case Kind::Ffv1Mkv: return avcodec_find_encoder(AV_CODEC_ID_FFV1);
    case Kind::MjpegAvi: return avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    case Kind::TheoraOgg: return avcodec_find_encoder_by_name("libtheora");
    case Kind::Mpeg2Ts: return avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    case Kind::Vp8Webm: return avcodec_find_encoder_by_name("libvpx");
    }
    return nullptr;
}

// Encoders that take a fixed quantiser; the others are given a bit rate.
bool quantised(Kind kind)
{
    return kind == Kind::Mpeg4Mp4 || kind == Kind::MjpegAvi || kind == Kind::TheoraOgg || kind == Kind::Mpeg2Ts;
}

QString text(const char* what, int rc)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return QString("%1: %2").arg(what, buf);
}

// Owns the codec context but not the stream, which belongs to the format context. Freeing a null
// context is harmless, so the audio encoder may stay unused.
struct Encoder
{
    AVCodecContext* ctx = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&ctx); }
};

// BT.601 limited range, as the decoders read it back.
void fill(AVFrame* frame, const QColor& c)
{
    // Greys come out with neutral chroma: (30, 30, 30) gives y = 42 and u = v = 128.
    const double r = c.red(), g = c.green(), b = c.blue();
    const int y = int(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
    const int u = int(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
    const int v = int(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    // Rows are addressed through linesize, as a row may be padded beyond the visible width.
    for (int row = 0; row < frame->height; ++row)
        memset(frame->data[0] + row * frame->linesize[0], y, size_t(frame->width));
    // 4:2:0 chroma planes have half the width and half the height of the luma plane.
    for (int row = 0; row < frame->height / 2; ++row) {
        memset(frame->data[1] + row * frame->linesize[1], u, size_t(frame->width / 2));
        memset(frame->data[2] + row * frame->linesize[2], v, size_t(frame->width / 2));
    }
}

class Maker
{
public:
    // Runs after early error returns too, so each pointer may still be null. The output file is
    // closed before its context goes; the encoder contexts follow as members, after this body.
    ~Maker()
    {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        if (m_out) {
            if (m_out->pb)
                avio_closep(&m_out->pb);
            avformat_free_context(m_out);
        }
    }

    QString run(const QString& path, const Options& o)
    {
        const QByteArray name = QFile::encodeName(path);
        if (o.audio && o.kind != Kind::Mpeg4Mp4 && o.kind != Kind::Ffv1Mkv)
            return "audio only in mp4 and matroska";
        int rc = avformat_alloc_output_context2(&m_out, nullptr, muxerOf(o.kind), name.constData());
        if (rc < 0)
            return text("output", rc);
        QString err = openVideo(o);
        if (err.isEmpty() && o.audio)
            err = openAudio();
        if (!err.isEmpty())
            return err;
        // Both streams must exist by now, because the header describes them. From here on a
        // failure leaves a partial file at the path.
        if ((rc = avio_open(&m_out->pb, name.constData(), AVIO_FLAG_WRITE)) < 0)
            return text("open", rc);
        if ((rc = avformat_write_header(m_out, nullptr)) < 0)
            return text("header", rc);

        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        const int64_t samples = int64_t(o.frames) * 44100 / kFps;
        // Only whole audio frames are written, and frame_size is known only once openAudio() has
        // opened the encoder. One second is 44100 samples, or 38 MP2 frames of 1152, so the sound
        // ends slightly before the picture.
        const int64_t audioFrames = o.audio ? samples / m_audio.ctx->frame_size : 0;
        int videoDone = 0;
        int64_t audioDone = 0;
        // Interleaved by time: the stream whose next frame starts earlier goes first.
        while (videoDone < o.frames || audioDone < audioFrames) {
            // A finished stream gets a time beyond any real one, so the other is always chosen. On
            // a tie video goes first.
            const double vt = videoDone < o.frames ? double(videoDone) / kFps : 1e18;
            const double at = audioDone < audioFrames ? double(audioDone * m_audio.ctx->frame_size) / 44100 : 1e18;
            err = vt <= at ? videoFrame(o, videoDone++) : audioFrame(audioDone++);
            if (!err.isEmpty())
                return err;
        }
        // A null frame tells the encoder that input has ended and releases the packets it still
        // holds. Both encoders must be drained before the trailer.
        if (!(err = drain(m_video, nullptr)).isEmpty())
            return err;
        if (o.audio && !(err = drain(m_audio, nullptr)).isEmpty())
            return err;
        if ((rc = av_write_trailer(m_out)) < 0)
            return text("trailer", rc);
        return QString();
    }

private:
    QString openVideo(const Options& o)
    {
        const AVCodec* codec = encoderOf(o.kind);
        if (!codec)
            return QString("no video encoder for %1").arg(extensionOf(o.kind));
        AVCodecContext* c = m_video.ctx = avcodec_alloc_context3(codec);
        c->width = kWidth;
        c->height = kHeight;
        c->time_base = AVRational{1, kFps};
        c->framerate = AVRational{kFps, 1};
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->gop_size = o.keyInterval;
        // Without B-frames, packets leave the encoder in display order.
        c->max_b_frames = 0;
        c->thread_count = 1;
        if (quantised(o.kind)) {
            // The flag makes the encoder work from a quality instead of a bit rate. The value is
            // in lambda units, 118 per step: 236 for quantiser 2, 1180 for Theora's 10.
            c->flags |= AV_CODEC_FLAG_QSCALE;
            // libtheora reads the quality on its own 0..10 scale, 10 the best.
            c->global_quality = FF_QP2LAMBDA * (o.kind == Kind::TheoraOgg ? 10 : 2);
        }
        if (o.kind == Kind::Mpeg4Mp4 || o.kind == Kind::Mpeg2Ts) {
            // Every frame is a new colour: no key frames beyond the interval.
            av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
        }
        if (o.kind == Kind::MjpegAvi)
            c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL; // limited-range YUV, as the others
        if (o.kind == Kind::Vp8Webm) {
            c->bit_rate = 2000000;
            c->qmin = 4;
            c->qmax = 10;
            // No hidden reference frames and no look-ahead: one packet per frame, in order.
            av_opt_set_int(c->priv_data, "auto-alt-ref", 0, 0);
            av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
            av_opt_set(c->priv_data, "deadline", "realtime", 0);
        }
        return openStream(m_video);
    }

    QString openAudio()
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (!codec)
            return "no audio encoder";
        AVCodecContext* c = m_audio.ctx = avcodec_alloc_context3(codec);
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->sample_rate = 44100;
        c->bit_rate = 64000;
        c->time_base = AVRational{1, 44100};
        av_channel_layout_default(&c->ch_layout, 1);
        return openStream(m_audio);
    }

    QString openStream(Encoder& e)
    {
        // Must be set before the encoder opens: containers such as mp4 keep the codec headers
        // once, in the file header, and the parameters copied below carry them there.
        if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
            e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(e.ctx, e.ctx->codec, nullptr);
        if (rc < 0)
            return text("encoder", rc);
        e.stream = avformat_new_stream(m_out, nullptr);
        // Only a request: writing the file header may replace it, which is why drain() rescales
        // every packet.
        e.stream->time_base = e.ctx->time_base;
        if ((rc = avcodec_parameters_from_context(e.stream->codecpar, e.ctx)) < 0)
            return text("parameters", rc);
        return QString();
    }

    QString videoFrame(const Options& o, int index)
    {
        // The one frame serves video and audio in turn. Unref clears all its fields, and a new
        // buffer is allocated each time because the encoder may still hold a reference to the last
        // one.
        av_frame_unref(m_frame);
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = kWidth;
        m_frame->height = kHeight;
        int rc = av_frame_get_buffer(m_frame, 0);
        if (rc < 0)
            return text("frame", rc);
        fill(m_frame, colourOf(o.firstIndex + index));
        m_frame->pts = index;
        // With an interval of 10, frames 0, 10 and 20 are forced to be key frames. make() has
        // ruled out an interval of zero.
        const bool key = index % o.keyInterval == 0;
        m_frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        m_frame->key_frame = key;
        // Unref has reset the quality, so it is set again for each frame.
        if (quantised(o.kind))
            m_frame->quality = m_video.ctx->global_quality;
        return drain(m_video, m_frame);
    }

    QString audioFrame(int64_t index)
    {
        av_frame_unref(m_frame);
        AVCodecContext* c = m_audio.ctx;
        m_frame->format = c->sample_fmt;
        m_frame->nb_samples = c->frame_size;
        m_frame->sample_rate = c->sample_rate;
        av_channel_layout_copy(&m_frame->ch_layout, &c->ch_layout);
        int rc = av_frame_get_buffer(m_frame, 0);
        if (rc < 0)
            return text("audio frame", rc);
        auto* samples = reinterpret_cast<int16_t*>(m_frame->data[0]);
        // Counting from the start of the stream keeps the 440 Hz tone continuous across frames;
        // frame 2 starts at sample 2304.
        const int64_t first = index * c->frame_size;
        for (int i = 0; i < c->frame_size; ++i)
            samples[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(first + i) / 44100));
        m_frame->pts = first;
        return drain(m_audio, m_frame);
    }

    // Sends one frame, or null to flush, then writes every packet that is ready. Emptying the
    // encoder on each call leaves it able to accept the next frame.
    QString drain(Encoder& e, AVFrame* frame)
    {
        int rc = avcodec_send_frame(e.ctx, frame);
        if (rc < 0)
            return text("send", rc);
        while ((rc = avcodec_receive_packet(e.ctx, m_packet)) >= 0) {
            if (e.ctx->codec_type == AVMEDIA_TYPE_VIDEO)
                m_packet->duration = 1; // one frame, so the last frame counts in the duration
            // Duration and timestamps are converted together, so the duration has to be set first,
            // in encoder ticks. The muxer then takes over the packet's data and leaves it blank
            // for reuse.
            av_packet_rescale_ts(m_packet, e.ctx->time_base, e.stream->time_base);
            m_packet->stream_index = e.stream->index;
            if ((rc = av_interleaved_write_frame(m_out, m_packet)) < 0)
                return text("write", rc);
        }
        // EAGAIN means the encoder wants more input and EOF that it is fully flushed; both are
        // normal ends of the loop.
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? QString() : text("receive", rc);
    }

    AVFormatContext* m_out = nullptr;
    Encoder m_video;
    Encoder m_audio;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

} // namespace

// The counts become numbers found in the file only after its stream information has been read;
// otherwise they keep the defaults of Streams. A failed open frees the context itself, so
// returning early leaks nothing.
Streams streamsOf(const QString& path)
{
    Streams out;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        out.video = out.audio = 0;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            out.video += ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : 0;
            out.audio += ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
        }
    }
    avformat_close_input(&ctx);
    return out;
}

// Returns an empty string on success, otherwise the reason. The Maker is local, so the file is
// closed by the time the caller sees the result.
QString make(const QString& path, const Options& options)
{
    if (options.frames <= 0 || options.keyInterval <= 0)
        return "bad options";
    Maker maker;
    return maker.run(path, options);
}

} // namespace fixturevideo
