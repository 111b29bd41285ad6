#include "quality.h"

QStringList QualityArguments(OutputFormat format, EncoderChoice encoder, Quality quality)
{
    if (quality == Quality::EncoderDefault)
        return {};
    if (encoder == EncoderChoice::OpenH264) {
        // OpenH264 has no constant-quality mode; in its quality mode a cap on
        // the quantiser keeps every frame at least this good, whatever the
        // bit rate it aims at (which would starve a large picture).
        return {QStringLiteral("-rc_mode"), QStringLiteral("quality"), QStringLiteral("-qmax"),
                QStringLiteral("20")};
    }
    switch (format) {
    case OutputFormat::MP4:
    case OutputFormat::MKV:
    case OutputFormat::MOV:
    case OutputFormat::F4V:
        // H.264 (libx264): 18 is where its constant quality looks like the
        // input; the default, 23, smears fine texture.
        return {QStringLiteral("-crf"), QStringLiteral("18")};
    case OutputFormat::AVI: // MPEG-4 Visual
    case OutputFormat::WMV: // Microsoft MPEG-4 v3
    case OutputFormat::FLV: // Sorenson H.263
        // These older encoders only reach the look of H.264 at 18 with the
        // finest quantiser, which their default lower limit (2) rules out;
        // at 2 fine texture still comes out visibly flattened.
        return {QStringLiteral("-q:v"), QStringLiteral("1"), QStringLiteral("-qmin"), QStringLiteral("1")};
    case OutputFormat::MPEG:
        // MPEG-1 likewise. The system stream's muxer assumes a decoder buffer
        // of 230 KB unless the encoder states one, and frames this good are
        // larger: it would report every packet as too large. A buffer needs a
        // peak rate beside it; this one, near the most MPEG-1 can state, lies
        // far above what the quantiser gives at 1080p and so does not hold it
        // back.
        return {QStringLiteral("-q:v"),     QStringLiteral("1"),        QStringLiteral("-qmin"),
                QStringLiteral("1"),        QStringLiteral("-bufsize"), QStringLiteral("16M"),
                QStringLiteral("-maxrate"), QStringLiteral("100M")};
    }
    return {};
}
