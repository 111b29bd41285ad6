#pragma once

#include <QString>
#include <QStringList>

// The encoder's output as trimmed, non-empty lines.
QStringList EncoderOutputLines(const QString& output);
// The words after "path: " of the first line that complains about that file.
QString EncoderComplaintAbout(const QStringList& lines, const QString& path);
// "This file is not a video the encoder can read: ..." with the encoder's words.
QString NotAVideoText(const QString& path, const QString& words);

// What the media reader found out about an input.
struct MediaProbe {
    bool readable = false; // it opened as a media file
    bool hasVideo = false; // it has a video stream
    double duration = -1;  // seconds; below 0 when not known (or only guessed)
    int displayWidth = 0;  // the first video stream's picture as shown, after its rotation
    int displayHeight = 0;
    QString reason; // when not readable or without video: why, in plain words
};
