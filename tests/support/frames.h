#pragma once
// Looking into what the encoder wrote: decoded frames and their colours.

#include "support/clips.h"

#include <QImage>

namespace Clips {

// The first frame of a video, decoded.
inline QImage firstFrame(const QString& video, const QString& scratchFolder)
{
    const QString png = scratchFolder + QStringLiteral("/frame-probe.png");
    QFile::remove(png);
    if (run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
             QStringLiteral("file:") + video, QStringLiteral("-frames:v"), QStringLiteral("1"),
             QStringLiteral("-update"), QStringLiteral("1"), QStringLiteral("file:") + png}) != 0)
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Mostly white (the text box) around a point.
inline bool whiteish(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}
inline bool near(QRgb c, QRgb want, int tolerance = 40)
{
    return qAbs(qRed(c) - qRed(want)) <= tolerance && qAbs(qGreen(c) - qGreen(want)) <= tolerance &&
           qAbs(qBlue(c) - qBlue(want)) <= tolerance;
}

} // namespace Clips
