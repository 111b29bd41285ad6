#include "mediacheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaCheck {

namespace {

using ReaderProtocol::Answer;

constexpr int IoBufferSize = 64 * 1024;
// The last frames are looked for from this far before the end the header
// gives, and a search for the end of a cut-off file stops this close to it.
constexpr double TailSeconds = 1.0;
// Demuxers that report "try again" on a plain file: how often in a row.
constexpr int AgainLimit = 100;

const char* const NotReadable = "The output is not a readable video file.";
const char* const NoVideo = "The output has no video stream.";
const char* const NoPicture = "The output has no picture.";
const char* const TooLate = "The video could not be read in time.";

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string format(const char* pattern, double a, double b)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// The file, read by the library only through these callbacks: no name is
// ever opened by the library, so a name cannot pick a protocol or device,
// and the deadline is looked at on every read.
struct Source {
    int fd = -1;
    Clock::time_point deadline;
    bool timedOut = false;

    bool late()
    {
        if (!timedOut && Clock::now() >= deadline)
            timedOut = true;
        return timedOut;
    }
};

int readSource(void* opaque, uint8_t* buffer, int size)
{
    auto* source = static_cast<Source*>(opaque);
    if (source->late())
        return AVERROR_EXIT;
    for (;;) {
        const ssize_t n = ::read(source->fd, buffer, size_t(size));
        if (n > 0)
            return int(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekSource(void* opaque, int64_t offset, int whence)
{
    auto* source = static_cast<Source*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st = {};
        return ::fstat(source->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(source->fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

int interrupted(void* opaque)
{
    return static_cast<Source*>(opaque)->late() ? 1 : 0;
}

// Playlists, references and concatenations would have the library open
// other files by name (a FIFO among them would block): refused.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { close(); }

    // 0, or the library's error code; notRegular when the name is no
    // regular file (it is then not read at all).
    int open(const std::string& path, Clock::time_point deadline)
    {
        close();
        m_path = path;
        m_source.deadline = deadline;
        // Non-blocking so that a FIFO or device is never waited on: it is
        // only looked at.
        m_source.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_source.fd < 0)
            return AVERROR(errno);
        struct stat st = {};
        if (::fstat(m_source.fd, &st) != 0)
            return AVERROR(errno);
        if (!S_ISREG(st.st_mode)) {
            notRegular = true;
            return AVERROR(EINVAL);
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferSize));
        if (!buffer)
            return AVERROR(ENOMEM);
        m_io = avio_alloc_context(buffer, IoBufferSize, 0, &m_source, readSource, nullptr, seekSource);
        if (!m_io) {
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        fmt = avformat_alloc_context();
        if (!fmt)
            return AVERROR(ENOMEM);
        fmt->pb = m_io;
        fmt->io_open = refuseOpen;
        fmt->interrupt_callback.callback = interrupted;
        fmt->interrupt_callback.opaque = &m_source;
        AVDictionary* options = nullptr;
        // Demuxers that open further inputs by themselves (a concatenation
        // list) get no protocol at all.
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        int ret = avformat_open_input(&fmt, path.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (ret < 0)
            return ret; // fmt is freed and null
        ret = avformat_find_stream_info(fmt, nullptr);
        return ret < 0 ? ret : 0;
    }

    // Opens the same file again, from its start.
    int reopen() { return open(std::string(m_path), m_source.deadline); }

    bool timedOut() { return m_source.late(); }

    void close()
    {
        if (fmt)
            avformat_close_input(&fmt);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        if (m_source.fd >= 0)
            ::close(m_source.fd);
        m_source.fd = -1;
        m_source.timedOut = false;
        notRegular = false;
    }

    AVFormatContext* fmt = nullptr;
    bool notRegular = false;

private:
    std::string m_path;
    Source m_source;
    AVIOContext* m_io = nullptr;
};

// The first video stream that is a moving picture (a cover picture is not),
// or -1.
int firstVideoStream(const AVFormatContext* fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

// Degrees clockwise, 0..359.
int rotationOf(const AVStream* st)
{
    double clockwise = 0;
    bool found = false;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* side = av_packet_side_data_get(
        st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    const uint8_t* data = side ? side->data : nullptr;
    const size_t size = side ? side->size : 0;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
    if (data && size >= 9 * sizeof(int32_t)) {
        int32_t matrix[9];
        std::memcpy(matrix, data, sizeof matrix);
        // The matrix turns counter-clockwise.
        const double counter = av_display_rotation_get(matrix);
        if (std::isfinite(counter)) {
            clockwise = -counter;
            found = true;
        }
    }
    if (!found) {
        if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
            char* end = nullptr;
            const double value = std::strtod(tag->value, &end);
            if (end != tag->value && std::isfinite(value))
                clockwise = value;
        }
    }
    long degrees = std::lround(std::fmod(clockwise, 360.0));
    if (degrees < 0)
        degrees += 360;
    return int(degrees % 360);
}

std::string tag(const AVStream* st, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(st->metadata, key, nullptr, 0);
    return entry ? ReaderProtocol::tagText(entry->value) : std::string();
}

// Every stream the demuxer offers, for the program to decide which tracks an
// output can keep.
void listStreams(const AVFormatContext* fmt, Answer& a)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        // The demuxer's own bookkeeping (an MP4's chapter track): its content
        // already is the file's chapters, and no program reads it as a track.
        if (st->discard == AVDISCARD_ALL)
            continue;
        ++a.streamCount;
        Answer::Stream s;
        s.index = int(i);
        const char* type = av_get_media_type_string(st->codecpar->codec_type);
        s.type = type ? type : "unknown";
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.language = tag(st, "language");
        s.title = tag(st, "title");
        s.attachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
        // Teletext is marked as both: its decoder gives pictures unless told
        // otherwise, so it counts as pictures.
        s.textSubtitle = st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && descriptor &&
                         (descriptor->props & AV_CODEC_PROP_TEXT_SUB) &&
                         !(descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
        a.streams.push_back(std::move(s));
    }
}

// Fills in what the header tells about the file and its first video stream.
void describe(AVFormatContext* fmt, int video, Answer& a)
{
    a.readable = true;
    listStreams(fmt, a);
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
        a.duration = double(fmt->duration) / AV_TIME_BASE;
        a.durationEstimated = fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    }
    if (video < 0)
        return;
    a.video = true;
    AVStream* st = fmt->streams[video];
    if (a.duration < 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0)
        a.duration = double(st->duration) * av_q2d(st->time_base);
    a.width = std::max(0, st->codecpar->width);
    a.height = std::max(0, st->codecpar->height);
    a.rotation = rotationOf(st);
    const bool sideways = (((a.rotation + 45) / 90) % 2) == 1;
    a.displayWidth = sideways ? a.height : a.width;
    a.displayHeight = sideways ? a.width : a.height;
    const AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
    if (rate.num > 0 && rate.den > 0)
        a.frameRate = av_q2d(rate);
}

// False when the value is no timestamp (a damaged file's duration can be
// anything).
bool toTimestamp(double value, int64_t& ts)
{
    if (!std::isfinite(value) || std::fabs(value) > 9e18)
        return false;
    ts = int64_t(std::llround(value));
    return true;
}

class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    bool open(const AVStream* st)
    {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return false;
        ctx = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!ctx || !frame || !packet || avcodec_parameters_to_context(ctx, st->codecpar) < 0)
            return false;
        ctx->pkt_timebase = st->time_base;
        AVDictionary* options = nullptr;
        // One thread, so that the priority the program gives this process
        // holds for all of its work.
        av_dict_set(&options, "threads", "1", 0);
        const int ret = avcodec_open2(ctx, codec, &options);
        av_dict_free(&options);
        return ret >= 0;
    }

    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// Reads packets and decodes the video stream's frames, keeping track of the
// first frame's time, the end of the last frame and the end of the last
// packet of any picture or sound stream read.
class Scan {
public:
    Scan(Input& input, int video, Decoder& decoder) : m_input(input), m_video(video), m_decoder(decoder) {}

    // After the file was opened again.
    void restart(int video)
    {
        m_video = video;
        avcodec_flush_buffers(m_decoder.ctx);
        m_sent = false;
    }

    // Reads on from where the file stands until a frame is decoded (with
    // untilFrame) or the data ends; the frames decoded.
    int run(bool untilFrame)
    {
        int frames = 0;
        int again = 0;
        AVFormatContext* fmt = m_input.fmt;
        AVPacket* packet = m_decoder.packet;
        for (;;) {
            if (m_input.timedOut())
                return frames;
            const int ret = av_read_frame(fmt, packet);
            if (ret == AVERROR(EAGAIN) && ++again < AgainLimit)
                continue;
            if (ret < 0)
                break; // the end of what can be read
            again = 0;
            notePacket(fmt->streams[packet->stream_index], packet);
            if (packet->stream_index == m_video) {
                // A packet the decoder refuses is skipped, as a player would.
                if (avcodec_send_packet(m_decoder.ctx, packet) >= 0)
                    m_sent = true;
                av_packet_unref(packet);
                frames += receive();
                if (untilFrame && frames > 0)
                    return frames;
            } else {
                av_packet_unref(packet);
            }
        }
        // The frames the decoder still holds.
        if (m_sent && avcodec_send_packet(m_decoder.ctx, nullptr) >= 0)
            frames += receive();
        return frames;
    }

    // Goes to the last key frame at or before the time (seconds on the
    // file's clock); false when the file cannot go there.
    bool seek(double seconds)
    {
        AVFormatContext* fmt = m_input.fmt;
        const AVStream* st = fmt->streams[m_video];
        const double tb = av_q2d(st->time_base);
        int64_t ts = 0;
        int64_t global = 0;
        if (!(tb > 0) || !toTimestamp(seconds / tb, ts) || !toTimestamp(seconds * AV_TIME_BASE, global))
            return false;
        int ret = av_seek_frame(fmt, m_video, ts, AVSEEK_FLAG_BACKWARD);
        if (ret < 0)
            ret = avformat_seek_file(fmt, -1, std::numeric_limits<int64_t>::min(), global, global, 0);
        avcodec_flush_buffers(m_decoder.ctx);
        m_sent = false;
        return ret >= 0;
    }

    bool haveFirstFrame() const { return !std::isnan(firstFrame); }

    double firstFrame = std::numeric_limits<double>::quiet_NaN();
    double lastFrameEnd = -std::numeric_limits<double>::infinity();
    double dataEnd = -std::numeric_limits<double>::infinity();

private:
    int receive()
    {
        int frames = 0;
        AVFrame* frame = m_decoder.frame;
        while (avcodec_receive_frame(m_decoder.ctx, frame) >= 0) {
            ++frames;
            noteFrame(frame);
            av_frame_unref(frame);
        }
        return frames;
    }

    void noteFrame(const AVFrame* frame)
    {
        const AVStream* st = m_input.fmt->streams[m_video];
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE)
            ts = frame->pts;
        if (ts == AV_NOPTS_VALUE)
            return;
        const double tb = av_q2d(st->time_base);
        const double at = double(ts) * tb;
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const int64_t length = frame->duration;
#else
        const int64_t length = frame->pkt_duration;
#endif
        double seconds = length > 0 ? double(length) * tb : 0;
        if (seconds <= 0) {
            const AVRational rate = av_guess_frame_rate(m_input.fmt, const_cast<AVStream*>(st), nullptr);
            if (rate.num > 0 && rate.den > 0)
                seconds = av_q2d(av_inv_q(rate));
        }
        if (std::isnan(firstFrame) || at < firstFrame)
            firstFrame = at;
        lastFrameEnd = std::max(lastFrameEnd, at + seconds);
    }

    void notePacket(const AVStream* st, const AVPacket* packet)
    {
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            return;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
            return;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts == AV_NOPTS_VALUE)
            return;
        // In floating point: a damaged file's numbers may be near the ends of
        // the integer range.
        const double tb = av_q2d(st->time_base);
        dataEnd = std::max(dataEnd, (double(ts) + double(std::max<int64_t>(packet->duration, 0))) * tb);
    }

    Input& m_input;
    int m_video;
    Decoder& m_decoder;
    bool m_sent = false;
};

Answer late(Answer a)
{
    a.verdict = Answer::Verdict::Unchecked;
    a.reason = TooLate;
    a.detail.clear();
    return a;
}

} // namespace

double tolerance(double seconds)
{
    return std::max(0.5, 0.02 * seconds);
}

Answer probe(const std::string& path, Clock::time_point deadline)
{
    Answer a;
    Input input;
    const int ret = input.open(path, deadline);
    if (input.timedOut())
        return late(a);
    if (input.notRegular) {
        a.verdict = Answer::Verdict::Failed;
        a.reason = "This is not a regular file.";
        return a;
    }
    if (ret < 0) {
        a.verdict = Answer::Verdict::Failed;
        a.reason = "This file is not a video file that can be read.";
        a.detail = errorText(ret);
        return a;
    }
    const int video = firstVideoStream(input.fmt);
    describe(input.fmt, video, a);
    if (video < 0) {
        a.verdict = Answer::Verdict::Failed;
        a.reason = "This file has no video stream.";
        return a;
    }
    a.verdict = Answer::Verdict::Ok;
    return a;
}

Answer check(const std::string& path, double expected, Clock::time_point deadline)
{
    Answer a;
    Input input;
    int ret = input.open(path, deadline);
    if (input.timedOut())
        return late(a);
    a.verdict = Answer::Verdict::Failed;
    if (ret < 0) {
        a.reason = NotReadable;
        a.detail = input.notRegular ? "not a regular file" : errorText(ret);
        return a;
    }
    int video = firstVideoStream(input.fmt);
    describe(input.fmt, video, a);
    if (video < 0) {
        a.reason = NoVideo;
        return a;
    }
    Decoder decoder;
    if (!decoder.open(input.fmt->streams[video])) {
        a.reason = NotReadable;
        a.detail = "no decoder for its video";
        return a;
    }

    Scan scan(input, video, decoder);
    if (scan.run(true) == 0 || !scan.haveFirstFrame()) {
        if (input.timedOut())
            return late(a);
        a.reason = NoPicture;
        return a;
    }

    // The last frames. Where the header's duration leaves more than the
    // tail, go there; when nothing decodes there the file stops short of
    // what its header says, and the last place from which frames still
    // decode is searched for by halving, so that a long cut-off file costs
    // a few seeks rather than decoding all of it.
    const double start = input.fmt->start_time != AV_NOPTS_VALUE
                             ? double(input.fmt->start_time) / AV_TIME_BASE
                             : scan.firstFrame;
    const double end = a.duration > 0 ? start + a.duration : -1;
    if (end < 0 || end - TailSeconds <= scan.firstFrame + TailSeconds) {
        scan.run(false); // short or of unknown length: read on to the end
    } else {
        double high = end - TailSeconds;
        if (!(scan.seek(high) && scan.run(false) > 0)) {
            double low = scan.firstFrame;
            for (int step = 0; step < 64 && high - low > TailSeconds && !input.timedOut(); ++step) {
                const double middle = (low + high) / 2;
                if (scan.seek(middle) && scan.run(true) > 0)
                    low = middle;
                else
                    high = middle;
            }
            if (!(low > scan.firstFrame && scan.seek(low) && scan.run(false) > 0)) {
                // Nothing decodes after going anywhere: read the whole file
                // from its start.
                if (!scan.seek(start)) {
                    ret = input.reopen();
                    video = ret < 0 ? -1 : firstVideoStream(input.fmt);
                    if (video >= 0)
                        scan.restart(video);
                }
                if (video >= 0)
                    scan.run(false);
            }
        }
    }
    if (input.timedOut())
        return late(a);

    const double last = std::max(scan.lastFrameEnd, scan.dataEnd);
    if (std::isfinite(last))
        a.measured = std::max(0.0, last - start);
    // Without timestamps to measure by, the header's word is all there is.
    const double length = a.measured >= 0 ? a.measured : a.durationEstimated ? -1 : a.duration;
    if (length >= 0 && expected > 0 && length < expected - tolerance(expected)) {
        a.reason = format("The output is shorter than the input: %.1f s of %.1f s.", length, expected);
        return a;
    }
    if (a.measured >= 0 && a.duration > 0 && !a.durationEstimated &&
        a.measured < a.duration - tolerance(a.duration)) {
        a.reason =
            format("The output is cut off: only %.1f s of its %.1f s can be read.", a.measured, a.duration);
        return a;
    }
    a.verdict = Answer::Verdict::Ok;
    return a;
}

} // namespace MediaCheck
