#include "consolerunner.h"

#include "consolelog.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

extern char** environ;

namespace {

constexpr int ReadSize = 255;
constexpr int IdleMilliseconds = 30;
constexpr qsizetype PendingLimit = 64 * 1024;
// How long a stopped child may take to end before it is killed outright.
constexpr int StopGraceMilliseconds = 2000;

// How many bytes of data form whole characters: an unfinished character at
// the end is left out, so that decoding can stop before it and take it up
// with the next read.
qsizetype completePrefix(const char* data, qsizetype size)
{
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(data[size - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        int need = 1;
        if ((c & 0xE0) == 0xC0)
            need = 2;
        else if ((c & 0xF0) == 0xE0)
            need = 3;
        else if ((c & 0xF8) == 0xF0)
            need = 4;
        return back < need ? size - back : size;
    }
    return size;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// This process's environment with the given "NAME=value" entries set.
std::vector<QByteArray> childEnvironment(const QStringList& settings)
{
    std::vector<QByteArray> entries;
    QList<QByteArray> names;
    for (const QString& setting : settings) {
        const QByteArray entry = setting.toLocal8Bit();
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue; // names no variable
        entries.push_back(entry);
        names << entry.left(equals + 1);
    }
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const bool replaced =
            std::any_of(names.begin(), names.end(), [&](const QByteArray& n) { return entry.startsWith(n); });
        if (!replaced)
            entries.push_back(entry);
    }
    return entries;
}

// Starts /bin/sh -c commandLine with its output into writeEnd, as the leader
// of a process group of its own, so that everything it starts can be stopped
// together; 0 or errno.
int spawnShell(const QByteArray& commandLine, const QByteArray& folder, int writeEnd,
               const QStringList& environment, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // The child starts with the signals a shell expects, whatever this
    // process ignores or blocks.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    QByteArray line = commandLine;
    char* argv[] = {sh, dashC, line.data(), nullptr};
    std::vector<QByteArray> entries;
    std::vector<char*> envp;
    if (!environment.isEmpty()) {
        entries = childEnvironment(environment);
        for (QByteArray& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    const int rc = posix_spawn(pid, sh, &actions, &attr, argv, envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

int waitForChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads and drops what comes until every holder of the write end has let
// go of it; false when that takes longer than the time given.
bool drainUntilEnd(int readEnd, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        if (n < 0) {
            pollfd p{readEnd, POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
    }
}

// Stops the child's whole process group (the shell does not pass a signal on
// to the program it runs) and waits until its members have ended; one that
// ignores the request is killed.
void stopChild(pid_t pid, int readEnd)
{
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    ::kill(-pid, SIGTERM);
    if (!drainUntilEnd(readEnd, StopGraceMilliseconds)) {
        ::kill(-pid, SIGKILL);
        drainUntilEnd(readEnd, StopGraceMilliseconds);
    }
}

void addClosingLines(ConsoleLog& log)
{
    log.addLine(QString::fromLatin1(CompletedLine));
    log.addLine(QString::fromLatin1(StarsLine));
    log.addLine(QString());
}

} // namespace

QString Utf8StreamDecoder::decode(const char* data, qsizetype size)
{
    if (!m_pending.isEmpty()) {
        m_pending.append(data, size);
        const QByteArray all = std::move(m_pending);
        m_pending.clear();
        return decode(all.constData(), all.size());
    }
    const qsizetype complete = completePrefix(data, size);
    if (complete < size)
        m_pending = QByteArray(data + complete, size - complete);
    return QString::fromUtf8(data, complete);
}

QString Utf8StreamDecoder::finish()
{
    const QString rest = QString::fromUtf8(m_pending);
    m_pending.clear();
    return rest;
}

RunResult RunConsoleCommand(const QString& commandLine, const QString& workingFolder, ConsoleLog& log,
                            const RunHooks& hooks, const QStringList& environment)
{
    RunResult result;
    log.addLine(QString::fromLatin1(CommencingLine));

    const QByteArray command = commandLine.toUtf8();
    int ends[2];
    // A command that cannot be passed whole to the shell is not started.
    if (command.contains('\0') || ::pipe2(ends, O_CLOEXEC) != 0) {
        addClosingLines(log);
        return result;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    pid_t pid = -1;
    const int rc = spawnShell(command, workingFolder.toUtf8(), writeEnd.get(), environment, &pid);
    // From here on only the child holds the write end, so the read ends when
    // the child and everything it started have ended.
    writeEnd.reset();
    if (rc != 0) {
        addClosingLines(log);
        return result;
    }
    result.started = true;

    try {
        Utf8StreamDecoder decoder;
        // What the reads brought since the log was last given text: decoding
        // and appending larger pieces costs far less than one per read.
        QByteArray pending;
        pending.reserve(PendingLimit + ReadSize);
        auto deliver = [&](const QString& text) {
            if (text.isEmpty())
                return;
            log.appendOutput(text);
            if (hooks.output)
                hooks.output(text);
        };
        auto flush = [&] {
            if (pending.isEmpty())
                return;
            deliver(decoder.decode(pending.constData(), pending.size()));
            pending.resize(0);
        };
        auto lastIdle = std::chrono::steady_clock::now();
        const auto idleEvery = std::chrono::milliseconds(IdleMilliseconds);
        // Non-blocking reads, so that poll is only asked when the pipe is dry.
        ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
        char buffer[ReadSize];
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buffer, ReadSize);
            if (n > 0) {
                ++result.reads;
                pending.append(buffer, n);
                if (pending.size() >= PendingLimit)
                    flush();
            } else if (n == 0) {
                break;
            } else if (errno == EAGAIN) {
                flush();
                pollfd p{readEnd.get(), POLLIN, 0};
                if (::poll(&p, 1, hooks.idle ? IdleMilliseconds : -1) < 0 && errno != EINTR)
                    break;
            } else if (errno != EINTR) {
                break;
            }
            if (hooks.idle && std::chrono::steady_clock::now() - lastIdle >= idleEvery) {
                flush();
                hooks.idle();
                lastIdle = std::chrono::steady_clock::now();
            }
        }
        flush();
        deliver(decoder.finish());
    } catch (...) {
        // The child must not outlive the run it belongs to.
        stopChild(pid, readEnd.get());
        readEnd.reset();
        waitForChild(pid);
        addClosingLines(log);
        throw;
    }
    readEnd.reset();
    result.exitCode = waitForChild(pid);
    addClosingLines(log);
    return result;
}
