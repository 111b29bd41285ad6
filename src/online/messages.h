#pragma once

#include <QString>

// One tagged value of a service answer line: the line must be exactly
// "<tag>value</tag>", the tag compared in lower case. Empty otherwise.
QString ExtractTag(const QString& line, const QString& tag);

// The one pass every text shown to the user takes. No translations are
// loaded, so a text comes back as it went in.
QString TranslateText(const QString& key);

// Blank means nothing but spaces and control characters, as a trim of the
// text would leave nothing.
bool IsBlankText(const QString& text);

// The record of the update check's failures. Written and read by the check's
// own thread while it runs, so it keeps no lock.
namespace ErrorLog {
// Appends a message unless it is blank (spaces and control characters only);
// entries are separated by two carriage returns.
void add(const QString& message);
void clear();
bool hasError();
QString text();
} // namespace ErrorLog
