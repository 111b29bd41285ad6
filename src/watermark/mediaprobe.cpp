/*
 * Turns the encoder's error output into plain text for the user. The output is split into trimmed
 * lines, the line that names a given file is found, and its words go into the not-a-video message.
 */
#include "mediaprobe.h"
#include "commandline.h"

#include <QFileInfo>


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
    // The first matching line wins: for path /a.mp4, the line "/a.mp4: bad header" gives "bad
    // header".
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
