#include "applock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

QString AppLock::pathFor(const QString& name)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

AppLock::AppLock(const QString& name) : m_lock(std::make_unique<QLockFile>(pathFor(name)))
{
    // The result does not matter: a second copy simply runs without the lock.
    m_lock->setStaleLockTime(0);
    (void)m_lock->tryLock(0);
}

AppLock::~AppLock() = default;

bool AppLock::held() const
{
    return m_lock->isLocked();
}
