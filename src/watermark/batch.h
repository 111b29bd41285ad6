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
// reported (the batch then finds the font missing). A font named like one of
// the program's own files (ProgramOwnFile) is refused with a Failure, unless
// it is that very file.
QString CopyFontFile(const QString& chosenFile, const QString& workFolder);

// True for the names of the files the program brings along: its executables,
// the licence, the default font and a bundled encoder.
bool ProgramOwnFile(const QString& fileName);

// Claims the first free name after path (as UniqueFileName finds it) with an
// empty file, so that no other run picks it meanwhile. When a name cannot be
// claimed for another reason than being taken (a folder that cannot be
// written or does not exist), it is used all the same and the encoder
// reports the problem.
QString ClaimFreeName(const QString& path);

// True when a path came from a name that is not valid UTF-8: decoding put
// U+FFFD in place of the bad bytes, so the text names another file.
bool LossyFileName(const QString& path);

// The name's bytes, with each byte outside printable ASCII written as \xNN.
QString EscapedName(const QByteArray& bytes);

// True when "ffmpeg -encoders" output lists the OpenH264 encoder.
bool EncoderListHasOpenH264(const QString& encodersOutput);

// Follows the encoder's "Duration:" and "time=" output; fraction() is the part
// of the current video done, 0 until both are known.
class ProgressParser {
public:
    void feed(const QString& text);
    double fraction() const;
    // Media seconds: the input's length (0 until known) and how far the
    // encoder has come.
    double duration() const { return m_duration; }
    double time() const { return m_time; }

private:
    QString m_tail;
    double m_duration = 0;
    double m_time = 0;
};
