#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The corner a watermark is placed in; the values are the radio buttons' ids.
enum class Corner { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

// The output container, in the order of the format list.
enum class OutputFormat { MP4 = 0, MKV, FLV, MOV, AVI, MPEG, WMV, F4V };

enum class EncoderChoice { Mpeg4, OpenH264 };

// How hard the video encoder works for the picture. EncoderDefault leaves the
// encoder to its own settings (which aim at a low bit rate); High asks each
// output format's encoder for a picture that looks like the input.
enum class Quality { EncoderDefault, High };

// The user's choices for one video. The font is a bare file name looked up in
// the encoder's working folder.
struct WatermarkOptions {
    QString text;
    QString fontFile = QStringLiteral("Font.ttf");
    int fontSize = 24;
    Corner textCorner = Corner::TopLeft;
    QString imagePath = QStringLiteral("[None]");
    Corner imageCorner = Corner::TopLeft;
    OutputFormat format = OutputFormat::MP4;
    QString destination;
    EncoderChoice encoder = EncoderChoice::Mpeg4;
    // Every audio and subtitle track, the chapters and the metadata go into
    // the output too, instead of the encoder's choice of one of each.
    bool keepTracks = false;
    Quality quality = Quality::EncoderDefault;
};

// "Top - Left", ...
QString CornerCaption(Corner corner);

// "MP4", "MKV", ... in list order.
const QStringList& OutputFormatLabels();
QString OutputFormatLabel(OutputFormat format);
// The label in lower case (ASCII letters only): "mp4", "mpeg", ...
QString OutputFormatExtension(OutputFormat format);
// By label or extension, any letter case.
std::optional<OutputFormat> OutputFormatFromName(const QString& name);

// "default" or "high", as stampreel-batch names them; and back, in any
// letter case.
QString QualityName(Quality quality);
std::optional<Quality> QualityFromName(const QString& name);

// The font size box's text: a whole decimal number, anything else reads as 1.
// Not clamped; ClampFontSize does what losing the focus does.
qint64 ReadFontSize(const QString& text);
int ClampFontSize(qint64 size);

inline constexpr int MinFontSize = 1;
inline constexpr int MaxFontSize = 9999;
