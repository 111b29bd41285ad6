#pragma once

#include <QString>
#include <QStringList>

// The extensions of the files taken as videos, lower case with the dot.
const QStringList& VideoExtensions();

// True when the name's extension (from its last ".", lower-cased) is one of
// VideoExtensions().
bool HasVideoExtension(const QString& fileName);

// Appends to found the full path of every video file under folder, depth
// first in the order the system lists entries, hidden entries included.
void ScanFolder(const QString& folder, QStringList& found);
