#pragma once

#include <QString>
#include <QStringList>

// The extensions of the files taken as videos, lower case with the dot.
const QStringList& VideoExtensions();

// True when the name's extension (from the last "." of its file name, ASCII
// capitals lowered) is one of VideoExtensions().
bool HasVideoExtension(const QString& fileName);

// Appends to found the full path of every regular video file under folder, depth
// first in the order the system lists entries, hidden entries included; a
// sub-folder's videos come where the sub-folder was met. Links are followed
// like folders, so a folder reached along two ways is scanned twice; only a
// link back to a folder on the way down to it is not entered, which ends
// every cycle. Folders that cannot be listed are skipped silently.
void ScanFolder(const QString& folder, QStringList& found);
