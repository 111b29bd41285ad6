#pragma once

#include <QString>

// A named lock held for the life of the process, so that other processes can
// see that a copy runs: a shared lock on a file in the runtime folder, taken
// by every copy. The file is never removed, so the lock stays held until the
// last copy ends, and another process can test for it by asking for the lock
// exclusively. Failing to take it changes nothing: the copy runs all the same.
class AppLock {
public:
    explicit AppLock(const QString& name);
    ~AppLock();
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

    bool held() const { return m_held; }
    static QString pathFor(const QString& name);

private:
    int m_fd = -1;
    bool m_held = false;
};
