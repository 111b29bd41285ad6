#include "commandline.h"

#include "quality.h"
#include "trackplan.h"

#include "platform/failure.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

bool isBlank(QChar c)
{
    // The blanks the encoder's option parser trims from a value's ends.
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}

// The encoder's option parser (key=value pairs split at ":") takes "\", "'"
// and ":" as special and trims unescaped blanks at both ends of a value.
QString escapeOptionLevel(const QString& s)
{
    qsizetype first = 0;
    while (first < s.size() && isBlank(s[first]))
        ++first;
    qsizetype last = s.size();
    while (last > first && isBlank(s[last - 1]))
        --last;
    QString out;
    out.reserve(s.size() + 8);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\\' || c == u'\'' || c == u':' || i < first || i >= last)
            out += u'\\';
        out += c;
    }
    return out;
}

// drawtext's expansion reads "\" as an escape and "%" as the start of a
// function; escaped, both stand for themselves.
QString escapeExpansionLevel(const QString& s)
{
    QString out;
    out.reserve(s.size() + 8);
    for (const QChar c : s) {
        if (c == u'\\' || c == u'%')
            out += u'\\';
        out += c;
    }
    return out;
}

QString textEnding(Corner corner)
{
    switch (corner) {
    case Corner::TopLeft:
        return QStringLiteral("':x=1:y=1");
    case Corner::TopRight:
        return QStringLiteral("':x=(w-text_w):y=1");
    case Corner::BottomLeft:
        return QStringLiteral("':x=1:y=(h-text_h)");
    case Corner::BottomRight:
        return QStringLiteral("':x=(w-text_w):y=(h-text_h)");
    }
    return {};
}

QString imageFilter(Corner corner)
{
    switch (corner) {
    case Corner::TopLeft:
        return QStringLiteral("overlay=10:10");
    case Corner::TopRight:
        return QStringLiteral("overlay=W-w-10:10");
    case Corner::BottomLeft:
        return QStringLiteral("overlay=10:H-h-10");
    case Corner::BottomRight:
        return QStringLiteral("overlay=W-w-10:H-h-10");
    }
    return {};
}

// The encoder takes an image name holding one "%d" (with optional digits)
// as the pattern of an image sequence, and then finds no such file.
bool readAsImageSequence(const QString& path)
{
    int patterns = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] != u'%')
            continue;
        qsizetype j = i + 1;
        if (j < path.size() && path[j] == u'%') {
            i = j;
            continue;
        }
        while (j < path.size() && path[j] >= u'0' && path[j] <= u'9')
            ++j;
        if (j >= path.size() || path[j] != u'd')
            return false;
        ++patterns;
        i = j;
    }
    return patterns == 1;
}

// The encoder also takes an image name as a glob pattern when a "%" that is
// not doubled is followed by one of *?[]{}, and, when the name holds "*", "?"
// or "{" anywhere, reads it as a pattern in which "%%" stands for "%": either
// way it may open a different file than the one named.
bool readAsPattern(const QString& path)
{
    const QString globCharacters = QStringLiteral("*?[]{}");
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        if (path[i] != u'%')
            continue;
        if (path[i + 1] == u'%')
            ++i;
        else if (globCharacters.contains(path[i + 1]))
            return true;
    }
    return path.contains(u'%') && (path.contains(u'*') || path.contains(u'?') || path.contains(u'{'));
}

namespace Escape {

// For the inside of shell double quotes: $ ` " \ get a backslash.
QString shellDoubleQuoted(const QString& s)
{
    QString out;
    out.reserve(s.size() + 8);
    for (const QChar c : s) {
        if (c == u'$' || c == u'`' || c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

QString mediaPath(const QString& path)
{
    // The encoder runs in the work folder, while the file was looked for (and
    // the destination made) from the current folder; and a name that is not
    // absolute could be read as an option ("-x.mp4") or a protocol
    // ("concat:a|b"). Absolute, it is only ever a file's name.
    if (path.startsWith(u'/'))
        return path;
    return QDir::current().absoluteFilePath(path);
}

QString drawtextText(const QString& text)
{
    // Inside the quotes the filter graph parser takes everything literally
    // but the quote itself, which is closed, escaped and reopened.
    const QString optionLevel = escapeOptionLevel(escapeExpansionLevel(text));
    QString out;
    out.reserve(optionLevel.size() + 8);
    for (const QChar c : optionLevel) {
        if (c == u'\'')
            out += QStringLiteral("'\\''");
        else
            out += c;
    }
    return out;
}

QString filterOptionValue(const QString& value)
{
    // Unquoted, the filter graph parser unescapes "\" and "'" and ends the
    // filter at "[", "]", "," or ";".
    const QString optionLevel = escapeOptionLevel(value);
    QString out;
    out.reserve(optionLevel.size() + 8);
    for (const QChar c : optionLevel) {
        if (c == u'\\' || c == u'\'' || c == u'[' || c == u']' || c == u',' || c == u';')
            out += u'\\';
        out += c;
    }
    return out;
}

} // namespace Escape

QString quoted(const QString& s)
{
    return QLatin1Char('"') + Escape::shellDoubleQuoted(s) + QLatin1Char('"');
}

// An encoder option or value as one shell word: as it is when it holds only
// characters the shell takes literally, quoted otherwise.
QString shellWord(const QString& s)
{
    if (s.isEmpty())
        return quoted(s);
    for (const QChar c : s) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || c == u':' || c == u'.';
        if (!plain)
            return quoted(s);
    }
    return s;
}

// The first video track that is not a cover picture: an input's cover may
// come first, and the encoder's own choice goes by the track marked to play
// and by picture size.
const QString FirstVideoTrack = QStringLiteral("[0:V:0]");
const QString StampedLabel = QStringLiteral("[stamped]");

} // namespace

QString TextFilter(const WatermarkOptions& options)
{
    return QStringLiteral("drawtext=fontsize=") + QString::number(options.fontSize) +
           QStringLiteral(":box=1:fontfile=") + Escape::filterOptionValue(options.fontFile) +
           QStringLiteral(":text='") + Escape::drawtextText(options.text) + textEnding(options.textCorner);
}

QString LocalEncoder(const QString& programFolder)
{
    const QFileInfo local(programFolder + QStringLiteral("/ffmpeg"));
    if (!local.isFile() || !local.isExecutable())
        return {};
    return local.absoluteFilePath();
}

QString EncoderProgram(const QString& programFolder, const QString& workingFolder)
{
    const QString local = LocalEncoder(programFolder);
    if (local.isEmpty())
        return QStringLiteral("ffmpeg");
    if (QFileInfo(programFolder) == QFileInfo(workingFolder))
        return QStringLiteral("./ffmpeg");
    return quoted(local);
}

QString ProberBeside(const QString& encoderPath)
{
    if (encoderPath.isEmpty())
        return {};
    const QFileInfo probe(QFileInfo(encoderPath).absolutePath() + QStringLiteral("/ffprobe"));
    return probe.isFile() && probe.isExecutable() ? probe.absoluteFilePath() : QString();
}

QString ProbeProgram(const QString& programFolder)
{
    QString encoder = LocalEncoder(programFolder);
    if (encoder.isEmpty())
        encoder = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return ProberBeside(encoder);
}

bool ProberMissing(const QString& programFolder)
{
    const bool encoder = !LocalEncoder(programFolder).isEmpty() ||
                         !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    return encoder && ProbeProgram(programFolder).isEmpty();
}

WatermarkFilter BuildWatermarkFilter(const WatermarkOptions& options)
{
    WatermarkFilter result;
    bool useImage = false;
    if (options.imagePath != QStringLiteral("[None]") && !options.imagePath.isEmpty()) {
        if (QFileInfo(options.imagePath).isFile())
            useImage = true;
        else
            result.imageMissing = true;
    }
    if (useImage) {
        // Only where the name is read as a pattern: the reader that plain
        // names get rejects the option.
        if (readAsImageSequence(options.imagePath) || readAsPattern(options.imagePath))
            result.imageInputOptions = {QStringLiteral("-pattern_type"), QStringLiteral("none")};
        result.imagePath = Escape::mediaPath(options.imagePath);
        result.filterOption = QStringLiteral("-filter_complex");
        result.filterGraph = imageFilter(options.imageCorner) + QLatin1Char(',') + TextFilter(options);
    } else {
        result.filterOption = QStringLiteral("-filter:v");
        result.filterGraph = TextFilter(options);
    }
    if (options.keepTracks) {
        // Every input named: unnamed, the overlay would take the next video
        // stream of the first input (a cover picture) rather than the image.
        result.filterOption = QStringLiteral("-filter_complex");
        result.filterGraph = FirstVideoTrack + (useImage ? QStringLiteral("[1:v:0]") : QString()) +
                             result.filterGraph + StampedLabel;
        result.outputLabel = StampedLabel;
    }
    return result;
}

QString AbsoluteMediaPath(const QString& path)
{
    return Escape::mediaPath(path);
}

CommandLine BuildCommandLine(const QString& inputPath, const QString& outputPath,
                             const WatermarkOptions& options, const QString& encoderProgram,
                             const TrackPlan* tracks)
{
    WatermarkOptions drawn = options;
    drawn.keepTracks = options.keepTracks && tracks && tracks->keepAll;
    const WatermarkFilter filter = BuildWatermarkFilter(drawn);
    CommandLine result;
    result.imageMissing = filter.imageMissing;
    if (options.keepTracks && tracks)
        result.note = tracks->note;

    QString& line = result.text;
    line = encoderProgram + QStringLiteral(" -y ");
    line += QStringLiteral("-i ") + quoted(Escape::mediaPath(inputPath));
    if (!filter.imagePath.isEmpty()) {
        for (const QString& option : filter.imageInputOptions)
            line += QLatin1Char(' ') + option;
        line += QStringLiteral(" -i ") + quoted(filter.imagePath);
    }
    line += QLatin1Char(' ') + filter.filterOption + QLatin1Char(' ') + quoted(filter.filterGraph);
    if (drawn.keepTracks) {
        line += QStringLiteral(" -map ") + quoted(filter.outputLabel);
        for (const QString& argument : tracks->arguments)
            line += QLatin1Char(' ') + shellWord(argument);
    }
    if (options.encoder == EncoderChoice::OpenH264)
        line += QStringLiteral(" -vcodec libopenh264");
    for (const QString& argument : QualityArguments(options.format, options.encoder, options.quality))
        line += QLatin1Char(' ') + shellWord(argument);
    line += QLatin1Char(' ') + quoted(Escape::mediaPath(outputPath));
    return result;
}

QStringList EncoderEnvironment()
{
    // A font configuration that knows no fonts: without it the encoder falls
    // back to some installed font when the font file cannot be loaded.
    // Written once per process and removed when it ends.
    static QTemporaryFile file(QDir::tempPath() + QStringLiteral("/stampreel-fonts-XXXXXX.conf"));
    if (file.fileName().isEmpty()) {
        if (!file.open() || file.write("<?xml version=\"1.0\"?><fontconfig></fontconfig>\n") < 0 ||
            !file.flush())
            throw Failure(QStringLiteral("Cannot write a font configuration file in ") + QDir::tempPath());
    }
    return {QStringLiteral("FONTCONFIG_FILE=") + file.fileName()};
}
