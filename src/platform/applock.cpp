#include "applock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString AppLock::pathFor(const QString& name)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

AppLock::AppLock(const QString& name)
{
    // Not inherited by the programs this one starts: the encoder must not
    // keep the lock after the program has ended.
    m_fd = ::open(QFile::encodeName(pathFor(name)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return; // ignored: the program runs without the lock
    // Never waits: while someone tests for the lock exclusively, the copy
    // starting at that moment simply runs without it.
    m_held = ::flock(m_fd, LOCK_SH | LOCK_NB) == 0;
}

AppLock::~AppLock()
{
    // Closing gives up this copy's share; the file stays for the others.
    if (m_fd >= 0)
        ::close(m_fd);
}
