#pragma once

#include <QString>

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
