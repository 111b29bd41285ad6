/*
 * Maps the watermark option enums to the captions, labels, file extensions and names the program
 * shows or reads, and maps names back. It also reads the font size box's text and bounds it. An
 * OutputFormat value is an index into the shared label list, so the enum and the list must keep
 * the same order.
 */
#include "watermarkoptions.h"

#include <algorithm>

QString CornerCaption(Corner corner)
{
    switch (corner) {
    case Corner::TopLeft:
        return QStringLiteral("Top - Left");
    case Corner::TopRight:
        return QStringLiteral("Top - Right");
    case Corner::BottomLeft:
        return QStringLiteral("Bottom - Left");
    case Corner::BottomRight:
        return QStringLiteral("Bottom - Right");
    }
    // This is reached only for a value outside the four enumerators, and it gives an empty
    // caption.
    return {};
}

const QStringList& OutputFormatLabels()
{
    static const QStringList labels = {QStringLiteral("MP4"), QStringLiteral("MKV"), QStringLiteral("FLV"),
                                       QStringLiteral("MOV"), QStringLiteral("AVI"), QStringLiteral("MPEG"),
                                       QStringLiteral("WMV"), QStringLiteral("F4V")};
    return labels;
}

QString OutputFormatLabel(OutputFormat format)
{
    // value() gives an empty string for an index outside the list, such as an OutputFormat cast
    // from 8.
    return OutputFormatLabels().value(int(format));
}

QString OutputFormatExtension(OutputFormat format)
{
    QString label = OutputFormatLabel(format);
    // Only A to Z are lowered, so "MPEG" becomes "mpeg" whatever the locale.
    for (QChar& c : label) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return label;
}

std::optional<OutputFormat> OutputFormatFromName(const QString& name)
{
    const QStringList& labels = OutputFormatLabels();
    for (int i = 0; i < labels.size(); ++i) {
        // The match ignores case, so "mkv", "MKV" and "Mkv" all give MKV; an extension matches
        // because it is the label lowered.
        if (labels[i].compare(name, Qt::CaseInsensitive) == 0)
            return OutputFormat(i);
    }
    return std::nullopt;
}

QString QualityName(Quality quality)
{
    return quality == Quality::High ? QStringLiteral("high") : QStringLiteral("default");
}

std::optional<Quality> QualityFromName(const QString& name)
{
    for (const Quality q : {Quality::EncoderDefault, Quality::High}) {
        if (QualityName(q).compare(name, Qt::CaseInsensitive) == 0)
            return q;
    }
    return std::nullopt;
}

qint64 ReadFontSize(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // "12pt" and "" fail to parse and read as 1, while "-5" reads as -5 and is left for
    // ClampFontSize.
    return ok ? value : 1;
}

int ClampFontSize(qint64 size)
{
    // For example, 20000 becomes 9999, and 0 or -5 become 1.
    return int(std::clamp<qint64>(size, MinFontSize, MaxFontSize));
}
