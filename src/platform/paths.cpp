#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Paths {

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString desktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return QDir::toNativeSeparators(desktop);
    // A desktop without a Desktop folder: the home folder is where a user
    // would look for the output next.
    return QDir::toNativeSeparators(QDir::homePath());
}

} // namespace Paths
