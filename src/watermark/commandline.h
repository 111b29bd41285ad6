#pragma once

#include "watermarkoptions.h"

struct TrackPlan;

#include <QString>
#include <QStringList>

// The encoder command line for one video, as the shell reads it.
struct CommandLine {
    QString text;
    bool imageMissing = false; // the image box names no existing file
    // With every track kept: the tracks left out and why, or why the usual
    // tracks were taken instead; empty otherwise.
    QString note;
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
// The executable "ffprobe" in the folder of the encoder at encoderPath;
// empty when there is none.
QString ProberBeside(const QString& encoderPath);
QString ProbeProgram(const QString& programFolder);
// True when an encoder is installed but no prober lies beside it, so that no
// output of a batch could be checked. Without any encoder each video fails
// with the shell's own word on it, as the batch reports a missing encoder.
bool ProberMissing(const QString& programFolder);

// The watermark as the encoder draws it: the inputs it needs beside the video
// and the filter description. The batch's command line and the preview both
// take it from here, so that they draw the same.
struct WatermarkFilter {
    bool imageMissing = false;     // the image box names no existing file
    QString imagePath;             // the image input, absolute; empty when none is used
    QStringList imageInputOptions; // placed before the image's "-i"
    QString filterOption;          // "-filter:v", or "-filter_complex" with an image
    QString filterGraph;           // the filter description, before shell quoting
    // With keepTracks: the graph's result ("[stamped]"), for "-map"; the
    // graph then draws on the input's first video track that is not a cover
    // picture, whatever else the input holds. Empty otherwise.
    QString outputLabel;
};
WatermarkFilter BuildWatermarkFilter(const WatermarkOptions& options);

// A media file's name as the encoder is given it: absolute, so that it can
// only name a file.
QString AbsoluteMediaPath(const QString& path);

// Builds the command line. Every value is escaped for each level that reads
// it, so that file names only name files and the text is drawn as typed;
// values without special characters appear unchanged.
//
// With keepTracks the input's tracks decide the line: tracks is the plan for
// this input (PlanTracks, or UsualTracks when they could not be read), and
// its note comes back with the line. Without a plan the encoder's usual
// choice of tracks applies. Options at their defaults give the line the
// program has always given.
CommandLine BuildCommandLine(const QString& inputPath, const QString& outputPath,
                             const WatermarkOptions& options,
                             const QString& encoderProgram = QStringLiteral("ffmpeg"),
                             const TrackPlan* tracks = nullptr);

// The drawtext filter, before shell quoting.
QString TextFilter(const WatermarkOptions& options);

// "NAME=value" settings the encoder runs with: it sees no fonts but the one
// named, so that a font file it cannot load makes it fail instead of drawing
// with another. Throws Failure when they cannot be prepared.
QStringList EncoderEnvironment();
