#pragma once

#include <QStringList>

class QMimeData;

// The paths of the files on this machine that a drop names (its
// text/uri-list), in the drop's order, each taken whole. Only "file:"
// addresses count, without a host or with one that names this machine
// ("localhost" or its own name); of those, only whole paths from the root:
// one holding a NUL, or a relative one, is left out.
QStringList DroppedPaths(const QMimeData* data);
