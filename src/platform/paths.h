#pragma once

#include <QString>

namespace Paths {

// The folder of the running executable (no trailing separator).
QString programFolder();

// The user's Desktop folder; the home folder when the desktop has none.
QString desktopFolder();

} // namespace Paths
