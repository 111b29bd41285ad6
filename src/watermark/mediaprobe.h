#pragma once

#include <QString>
#include <QStringList>

// The encoder's (or ffprobe's) output as trimmed, non-empty lines.
QStringList EncoderOutputLines(const QString& output);
// The words after "path: " of the first line that complains about that file.
QString EncoderComplaintAbout(const QStringList& lines, const QString& path);
// "This file is not a video the encoder can read: ..." with the encoder's words.
QString NotAVideoText(const QString& path, const QString& words);

// ffprobe of the installation the encoder program comes from: beside it when
// it is a path, beside the "ffmpeg" found on PATH otherwise.
QString ProberFor(const QString& encoderProgram);

// What ffprobe found out about a file.
struct MediaProbe {
    bool readable = false; // ffprobe could open it
    bool hasVideo = false; // it has a video stream
    double duration = -1;  // seconds; below 0 when not known
    QString reason;        // when not readable or without video: why, in plain words
};
// Reads "-show_entries stream=codec_type:format=duration" output in the
// default form without wrappers.
MediaProbe ParseMediaProbe(const QString& probeOutput);
