#pragma once

#include <QString>
#include <memory>

class QLockFile;

// A named lock held for the life of the process, so that other processes can
// see that a copy runs. Failing to take it changes nothing: a second copy
// runs like the first.
class AppLock {
public:
    explicit AppLock(const QString& name);
    ~AppLock();
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

    bool held() const;
    static QString pathFor(const QString& name);

private:
    std::unique_ptr<QLockFile> m_lock;
};
