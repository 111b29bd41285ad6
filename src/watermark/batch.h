#pragma once

#include "commandline.h"
#include "consolelog.h"
#include "watermarkoptions.h"

#include <QString>
#include <functional>

// destination + "/" + the input's name without its last extension + "." +
// the format's extension. A relative destination is taken from the current
// folder, since the encoder runs elsewhere.
QString OutputPathFor(const QString& inputPath, const QString& destination, OutputFormat format);

// The path itself, or with " (2)", " (3)", ... before the extension: the
// first at which nothing exists yet (a link, even a broken one, and a folder
// count as taken, so nothing is ever written through or over them).
// alsoTaken adds names that are spoken for without existing yet.
QString UniqueFileName(const QString& path, const std::function<bool(const QString&)>& alsoTaken = {});

// The encoder's working folder and where chosen fonts are kept: the program's
// folder, or when that cannot be written, a per-user data folder holding a
// copy of the default font. Without prepare, only the name is found and
// nothing is created.
QString WorkFolderFor(const QString& programFolder, bool prepare = true);

// Copies a chosen font into the work folder under its own name, replacing a
// file of that name; returns the name the options take. A failed copy is not
// reported (the batch then finds the font missing).
QString CopyFontFile(const QString& chosenFile, const QString& workFolder);

// True when "ffmpeg -encoders" output lists the OpenH264 encoder.
bool EncoderListHasOpenH264(const QString& encodersOutput);

// Follows the encoder's "Duration:" and "time=" output; fraction() is the part
// of the current video done, 0 until both are known.
class ProgressParser {
public:
    void feed(const QString& text);
    double fraction() const;

private:
    QString m_tail;
    double m_duration = 0;
    double m_time = 0;
};

struct VideoOutcome {
    enum class Status { OK, Failed, Error };
    Status status = Status::Error;
    QString outputPath;
    QString message; // the failure box's text for Failed, the error for Error
    bool fontMissing = false;
    QString fontPath; // where the font was looked for
};
QString StatusText(VideoOutcome::Status status); // "OK", "Failed", "Error"

struct VideoHooks {
    // Before the run, when the image names no file; the video then goes on
    // with the text only.
    std::function<void(const QString& imagePath)> imageMissing;
    // Once the command line is built, before it runs.
    std::function<void(const QString& commandLine)> commandLine;
    std::function<void(double fraction)> progress;
    std::function<void()> idle;
};

// Watermarks one video: derives the unique output path and claims it with an
// empty file (so that another run into the same folder takes another name),
// builds the command line, checks the font, runs the encoder into the log
// and judges the outcome. "OK" needs exit status 0 and a non-empty output
// file; unless the video is "OK", whatever is left at the output path is
// removed. The encoder sees no fonts but the one named, so a font file it
// cannot load makes it fail instead of drawing with another. Never throws.
VideoOutcome ProcessVideo(const QString& inputPath, const WatermarkOptions& options,
                          const QString& workFolder, const QString& encoderProgram, ConsoleLog& log,
                          const VideoHooks& hooks = {});
