#pragma once

#include "childprocess.h"
#include "utf8streamdecoder.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class ConsoleLog;

inline constexpr char CommencingLine[] = "Commencing processing...";
inline constexpr char CompletedLine[] = "Processing completed successfully.";
inline constexpr char StarsLine[] = "**********************************";

// One child process (a ChildProcess, with its rules) driven by the event
// loop, its output captured into a log framed by the banner line and the
// three closing lines (so the log's line at lineCount() - 4 is the child's
// last output line, or the banner). Standard output and standard error share
// the log, in the order they were written.
class ConsoleChild : public QObject {
    Q_OBJECT
public:
    // log must outlive the child.
    explicit ConsoleChild(ConsoleLog& log, QObject* parent = nullptr);
    // A child still running is killed with its whole group.
    ~ConsoleChild() override;

    // Runs commandLine with "/bin/sh -c". With replaceShell the shell becomes
    // the command ("exec"), so that the command itself is the group's leader
    // and gets the death signal; commandLine must then be one simple command.
    // environment: "NAME=value" entries set on top of this process's.
    void startShell(const QString& commandLine, const QString& workingFolder,
                    const QStringList& environment = {}, bool replaceShell = false);
    // Runs a program directly, without a shell.
    void startProgram(const QString& program, const QStringList& arguments, const QString& workingFolder);

    // Asks the whole group to end (TERM) and kills it (KILL) when it has not
    // ended StopGraceMilliseconds later. finished() follows as usual.
    void stop();

    // Runs the child at a lower priority (a nice value, 1 to 19), so that it
    // takes only the processor time nothing else wants. Set before starting.
    void setNiceness(int niceness) { m_niceness = niceness; }

    bool isRunning() const { return m_running; }
    bool wasStopped() const { return m_stopRequested; }
    bool started() const { return m_started; }
    int exitCode() const { return m_exitCode; }
    qint64 reads() const { return m_reads; }

signals:
    // A piece of decoded output, after it is in the log. Only made when
    // something listens.
    void output(const QString& text);
    // Once, when the child has ended or could not be started; the closing
    // lines are in the log by then. exitCode is -1 unless the child exited.
    void finished(bool started, int exitCode);

private:
    void begin();
    void readOutput();
    void onFinished(bool started, int exitCode);

    ConsoleLog& m_log;
    ChildProcess* m_child = nullptr;
    Utf8StreamDecoder m_decoder;
    qint64 m_reads = 0;
    int m_exitCode = -1;
    bool m_running = false;
    bool m_started = false;
    bool m_stopRequested = false;
    int m_niceness = 0;
};

struct RunHooks {
    // Each piece of decoded output, as it arrives (after it is in the log).
    std::function<void(const QString& text)> output;
    // Called every few tens of milliseconds while the child runs.
    std::function<void()> idle;
};

struct RunResult {
    bool started = false;
    int exitCode = -1; // -1 when the child did not end by exiting
    qint64 reads = 0;  // reads that brought bytes
};

// Runs the command line with "/bin/sh -c" in the working folder as a
// ConsoleChild and waits for it in an event loop of its own. When a hook
// throws, the child's whole group is stopped before the error goes on.
RunResult RunConsoleCommand(const QString& commandLine, const QString& workingFolder, ConsoleLog& log,
                            const RunHooks& hooks = {}, const QStringList& environment = {});
