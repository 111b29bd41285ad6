#pragma once

#include "watermarkoptions.h"

#include <QString>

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

// The prober of the same installation as the encoder EncoderProgram picks:
// "ffprobe" beside the program's own "ffmpeg", else beside the "ffmpeg" found
// on PATH; empty when there is none.
QString ProbeProgram(const QString& programFolder);

// Builds the command line. Every value is escaped for each level that reads
// it, so that file names only name files and the text is drawn as typed;
// values without special characters appear unchanged.
CommandLine BuildCommandLine(const QString& inputPath, const QString& outputPath,
                             const WatermarkOptions& options,
                             const QString& encoderProgram = QStringLiteral("ffmpeg"));

// The drawtext filter, before shell quoting.
QString TextFilter(const WatermarkOptions& options);
