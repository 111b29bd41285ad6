#pragma once

#include "watermarkoptions.h"

#include <QString>
#include <QStringList>

// The encoder command line for one video, as the shell reads it.
struct CommandLine {
    QString text;
    bool imageMissing = false; // the image box names no existing file
};

// The executable "ffmpeg" of the program's folder when one lies there (its
// absolute path), else empty: then "ffmpeg" is taken from PATH.
QString LocalEncoder(const QString& programFolder);

// The program the command line starts: "ffmpeg" from PATH, or the executable
// "ffmpeg" of the program's folder when one lies there (named so that the
// shell, working in workingFolder, finds that one).
QString EncoderProgram(const QString& programFolder, const QString& workingFolder);

// The watermark as the encoder draws it: the inputs it needs beside the video
// and the filter description. The batch's command line and the preview both
// take it from here, so that they draw the same.
struct WatermarkFilter {
    bool imageMissing = false;     // the image box names no existing file
    QString imagePath;             // the image input, absolute; empty when none is used
    QStringList imageInputOptions; // placed before the image's "-i"
    QString filterOption;          // "-filter:v", or "-filter_complex" with an image
    QString filterGraph;           // the filter description, before shell quoting
};
WatermarkFilter BuildWatermarkFilter(const WatermarkOptions& options);

// A media file's name as the encoder is given it: absolute, so that it can
// only name a file.
QString AbsoluteMediaPath(const QString& path);

// Builds the command line. Every value is escaped for each level that reads
// it, so that file names only name files and the text is drawn as typed;
// values without special characters appear unchanged.
CommandLine BuildCommandLine(const QString& inputPath, const QString& outputPath,
                             const WatermarkOptions& options,
                             const QString& encoderProgram = QStringLiteral("ffmpeg"));

// The drawtext filter, before shell quoting.
QString TextFilter(const WatermarkOptions& options);

// "NAME=value" settings the encoder runs with: it sees no fonts but the one
// named, so that a font file it cannot load makes it fail instead of drawing
// with another. Throws Failure when they cannot be prepared.
QStringList EncoderEnvironment();
