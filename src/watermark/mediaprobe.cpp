#include "mediaprobe.h"
#include "commandline.h"
#include "timeleft.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

QStringList EncoderOutputLines(const QString& output)
{
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

// The encoder's words after "name: ", for its complaint about one file.
QString EncoderComplaintAbout(const QStringList& lines, const QString& path)
{
    const QString prefix = path + QStringLiteral(": ");
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

QString NotAVideoText(const QString& path, const QString& words)
{
    QString text = QStringLiteral("This file is not a video the encoder can read:\n") + path;
    if (!words.isEmpty())
        text += QStringLiteral("\n(") + words + QLatin1Char(')');
    return text;
}

QString ProberFor(const QString& encoderProgram)
{
    const QString encoder = encoderProgram.contains(QLatin1Char('/'))
                                ? encoderProgram
                                : QStandardPaths::findExecutable(encoderProgram);
    const QString beside = ProberBeside(encoder);
    return beside.isEmpty() ? QStringLiteral("ffprobe") : beside;
}

MediaProbe ParseMediaProbe(const QString& probeOutput)
{
    MediaProbe probe;
    probe.readable = true;
    for (const QString& line : EncoderOutputLines(probeOutput)) {
        if (line == QStringLiteral("codec_type=video"))
            probe.hasVideo = true;
        else if (line.startsWith(QStringLiteral("duration="))) {
            bool ok = false;
            const double d = line.mid(9).toDouble(&ok);
            if (ok && std::isfinite(d) && d >= 0 && d <= MaxMediaSeconds)
                probe.duration = d;
        }
    }
    if (!probe.hasVideo)
        probe.reason = QStringLiteral("This file has no video stream.");
    return probe;
}
