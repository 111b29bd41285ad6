#include "trackplan.h"

#include "mediareader.h"

#include <QSet>

#include <algorithm>

namespace {

// What an output container holds, as the encoder writes it and players read
// it back. Codecs not named here are left to the encoder's usual codec for
// the container (audio) or left out (the rest): a codec a container merely
// accepts is not one every player of that container plays.
struct Container {
    QSet<QString> audioCopy = {};
    int maxAudio = -1; // -1: any number
    // Subtitles: copied when named here, else converted to textFormat when
    // they are text, else left out.
    QSet<QString> subtitleCopy = {};
    QString textFormat = {}; // empty: no text subtitles at all
    QSet<QString> coverCopy = {};
    QSet<QString> videoCopy = {}; // further video tracks
    bool attachments = false;
};

QSet<QString> set(std::initializer_list<const char*> names)
{
    QSet<QString> s;
    for (const char* n : names)
        s.insert(QString::fromLatin1(n));
    return s;
}

const Container& containerFor(OutputFormat format)
{
    static const Container mp4{
        .audioCopy = set({"aac", "mp3", "ac3", "eac3", "alac", "opus"}),
        .subtitleCopy = set({"mov_text", "dvd_subtitle"}),
        .textFormat = QStringLiteral("mov_text"),
        .coverCopy = set({"mjpeg", "png", "bmp"}),
        .videoCopy = set({"h264", "hevc", "mpeg4", "av1", "vp9"}),
    };
    static const Container mkv{
        .audioCopy =
            set({"aac", "mp3", "mp2", "ac3", "eac3", "dts", "truehd", "vorbis", "opus", "flac", "alac",
                 "wavpack", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_s16be"}),
        .subtitleCopy =
            set({"subrip", "ass", "ssa", "webvtt", "dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle"}),
        .textFormat = QStringLiteral("srt"),
        // No covers: the encoder writes one into MKV as a one-frame video
        // track, which players take for the film.
        .videoCopy = set({"h264", "hevc", "mpeg4", "av1", "vp8", "vp9", "mpeg1video", "mpeg2video", "theora",
                          "mjpeg", "ffv1", "prores", "msmpeg4v3", "wmv3", "vc1"}),
        .attachments = true,
    };
    static const Container flv{
        .audioCopy = set({"aac", "mp3"}),
        .maxAudio = 1,
    };
    static const Container mov{
        .audioCopy = set({"aac", "mp3", "ac3", "eac3", "alac", "pcm_s16le", "pcm_s16be", "pcm_s24le",
                          "pcm_s24be", "pcm_s32le", "pcm_s32be", "pcm_f32le", "pcm_f32be"}),
        .subtitleCopy = set({"mov_text"}),
        .textFormat = QStringLiteral("mov_text"),
        // No covers: the encoder's MOV writer drops them without a word.
        .videoCopy = set({"h264", "hevc", "mpeg4", "prores", "mjpeg"}),
    };
    static const Container avi{
        .audioCopy = set({"mp3", "mp2", "ac3", "pcm_s16le", "pcm_u8"}),
        .videoCopy = set({"mpeg4", "msmpeg4v3", "msmpeg4v2", "mjpeg", "h264"}),
    };
    static const Container mpeg{
        .audioCopy = set({"mp1", "mp2", "mp3", "ac3"}),
        .videoCopy = set({"mpeg1video", "mpeg2video"}),
    };
    static const Container wmv{
        .audioCopy = set({"wmav1", "wmav2", "wmapro", "mp3"}),
        .videoCopy = set({"wmv1", "wmv2", "wmv3", "vc1", "msmpeg4v3"}),
    };
    static const Container f4v{
        .audioCopy = set({"aac", "mp3"}),
        .coverCopy = set({"mjpeg", "png"}),
        .videoCopy = set({"h264"}),
    };
    switch (format) {
    case OutputFormat::MP4:
        return mp4;
    case OutputFormat::MKV:
        return mkv;
    case OutputFormat::FLV:
        return flv;
    case OutputFormat::MOV:
        return mov;
    case OutputFormat::AVI:
        return avi;
    case OutputFormat::MPEG:
        return mpeg;
    case OutputFormat::WMV:
        return wmv;
    case OutputFormat::F4V:
        return f4v;
    }
    return mp4;
}

QString kindOf(const MediaStream& s)
{
    switch (s.type) {
    case MediaStream::Type::Video:
        return s.attachedPicture ? QStringLiteral("cover picture") : QStringLiteral("video track");
    case MediaStream::Type::Audio:
        return QStringLiteral("audio track");
    case MediaStream::Type::Subtitle:
        return QStringLiteral("subtitle track");
    case MediaStream::Type::Data:
        return QStringLiteral("data track");
    case MediaStream::Type::Attachment:
        return QStringLiteral("attachment");
    case MediaStream::Type::Unknown:
        break;
    }
    return QStringLiteral("track");
}

// "subtitle track #3 (subrip, eng, "Signs")"
QString describe(const MediaStream& s)
{
    QStringList details{s.codec};
    if (!s.language.isEmpty())
        details << s.language;
    if (!s.title.isEmpty())
        details << QLatin1Char('"') + s.title + QLatin1Char('"');
    return kindOf(s) + QStringLiteral(" #") + QString::number(s.index) + QStringLiteral(" (") +
           details.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The watermarked track: the first moving picture.
bool isMainVideo(const MediaStream& s)
{
    return s.type == MediaStream::Type::Video && !s.attachedPicture;
}

} // namespace

TrackPlan PlanTracks(const QList<MediaStream>& streams, int streamCount, OutputFormat format)
{
    const Container& c = containerFor(format);
    const QString name = OutputFormatLabel(format);
    TrackPlan plan;
    plan.keepAll = true;
    QStringList leftOut;
    bool mainVideoSeen = false;
    int audioKept = 0;
    int output = 1; // the watermarked picture is output stream 0
    for (const MediaStream& s : streams) {
        if (!mainVideoSeen && isMainVideo(s)) {
            mainVideoSeen = true;
            continue;
        }
        QString codec;  // empty: the encoder's usual one for the container
        QString reason; // not empty: left out
        switch (s.type) {
        case MediaStream::Type::Video:
            if (s.attachedPicture) {
                if (c.coverCopy.contains(s.codec))
                    codec = QStringLiteral("copy");
                else
                    reason = c.coverCopy.isEmpty() ? name + QStringLiteral(" keeps no cover pictures")
                                                   : name + QStringLiteral(" keeps no ") + s.codec +
                                                         QStringLiteral(" cover pictures");
            } else if (c.videoCopy.contains(s.codec)) {
                // Copied: it is not the track the watermark goes on.
                codec = QStringLiteral("copy");
            } else {
                reason = c.videoCopy.isEmpty()
                             ? name + QStringLiteral(" holds one video track")
                             : name + QStringLiteral(" cannot hold ") + s.codec + QStringLiteral(" video");
            }
            break;
        case MediaStream::Type::Audio:
            if (c.maxAudio >= 0 && audioKept >= c.maxAudio) {
                reason = name + QStringLiteral(" holds one audio track");
            } else {
                ++audioKept;
                if (c.audioCopy.contains(s.codec))
                    codec = QStringLiteral("copy");
            }
            break;
        case MediaStream::Type::Subtitle:
            if (c.subtitleCopy.contains(s.codec))
                codec = QStringLiteral("copy");
            else if (!c.textFormat.isEmpty() && s.textSubtitle)
                codec = c.textFormat;
            else if (c.textFormat.isEmpty())
                reason = name + QStringLiteral(" holds no subtitles");
            else
                reason = name + QStringLiteral(" cannot hold these subtitles, which are pictures");
            break;
        case MediaStream::Type::Attachment:
            if (c.attachments)
                codec = QStringLiteral("copy");
            else
                reason = name + QStringLiteral(" holds no attachments");
            break;
        case MediaStream::Type::Data:
        case MediaStream::Type::Unknown:
            reason = name + QStringLiteral(" cannot hold it");
            break;
        }
        if (!reason.isEmpty()) {
            leftOut << describe(s) + QStringLiteral(": ") + reason;
            continue;
        }
        plan.arguments << QStringLiteral("-map") << QStringLiteral("0:") + QString::number(s.index);
        if (!codec.isEmpty())
            plan.arguments << QStringLiteral("-c:") + QString::number(output) << codec;
        ++output;
    }
    // The input's own metadata and chapters, not the image's.
    plan.arguments << QStringLiteral("-map_metadata") << QStringLiteral("0")
                   << QStringLiteral("-map_chapters") << QStringLiteral("0");
    const int unlisted = streamCount - int(streams.size());
    if (unlisted == 1)
        leftOut << QStringLiteral("1 more track, which could not be listed");
    else if (unlisted > 1)
        leftOut << QStringLiteral("%1 more tracks, which could not be listed").arg(unlisted);
    if (!leftOut.isEmpty())
        plan.note = QStringLiteral("Left out: ") + leftOut.join(QStringLiteral("; ")) + QLatin1Char('.');
    return plan;
}

TrackPlan UsualTracks(const QString& why)
{
    QString reason = why.trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    TrackPlan plan;
    plan.note = QStringLiteral("Not every track was kept: the input's tracks could not be read (") + reason +
                QStringLiteral("). The output has the encoder's usual choice of tracks.");
    return plan;
}

TrackPlan TrackPlanFor(const MediaReading& reading, OutputFormat format)
{
    // Without its list of streams the input is given the usual tracks rather
    // than none: an input the reader cannot judge may still encode.
    if (reading.verdict != MediaReading::Verdict::OK)
        return UsualTracks(reading.reason.isEmpty() ? QStringLiteral("the reader gave no reason")
                                                    : reading.reason);
    if (reading.streamCount < 0)
        return UsualTracks(QStringLiteral("no list of them came back"));
    // The track the watermark goes on must be among those listed: a plan
    // without it would leave the picture out.
    if (!std::any_of(reading.streams.begin(), reading.streams.end(), isMainVideo))
        return UsualTracks(QStringLiteral("the video track was not among those listed"));
    return PlanTracks(reading.streams, reading.streamCount, format);
}
