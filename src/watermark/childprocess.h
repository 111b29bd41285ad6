#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;

// How long a stopped child may take to end before its group is killed.
inline constexpr int StopGraceMilliseconds = 2000;

// The system's environment with "NAME=value" settings put on top; an entry
// without a name is left out.
QStringList MergedEnvironment(const QStringList& settings);

// Every child process the program starts, with the same rules for all:
//
// - It leads a process group of its own, so that it and whatever it starts
//   are stopped together: stop() sends TERM to the group and KILL when it has
//   not ended StopGraceMilliseconds later; a child that ends by itself takes
//   whatever it left running in its group with it.
// - The system kills it when this process dies, however it dies. That death
//   signal is tied to the thread that starts the child: start children on a
//   thread that lives as long as the process (the main thread).
// - It starts with the signals a program expects, whatever this process
//   catches, ignores or blocks.
// - Standard input is empty unless the owner writes to it (setInputOpen);
//   standard output and standard error share one pipe unless told apart, so
//   that their texts keep the order they were written in.
// - A time limit, where no person waits on it, kills the group when the
//   child runs longer.
//
// finished() comes once, from the event loop, whether the child ran or
// could not be started.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    // A child still running is killed with its whole group and reaped.
    ~ChildProcess() override;

    // Set before starting.
    void setWorkingFolder(const QString& folder) { m_workingFolder = folder; }
    // "NAME=value" entries set on top of this process's environment.
    void setEnvironment(const QStringList& settings) { m_environment = settings; }
    // Standard error apart from standard output (read with readAllErrors()).
    void setSeparateErrors(bool separate) { m_separateErrors = separate; }
    // Standard error goes to this process's own, not to the owner.
    void setErrorsForwarded(bool forwarded) { m_errorsForwarded = forwarded; }
    // Standard input is a pipe that write() fills, instead of empty.
    void setInputOpen(bool open) { m_inputOpen = open; }
    // Runs the child at a lower priority (a nice value, 1 to 19), so that it
    // takes only the processor time nothing else wants.
    void setNiceness(int niceness) { m_niceness = niceness; }
    // 0: none. Counted from the start; timedOut() tells afterwards.
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    // Runs a program directly, without a shell.
    void start(const QString& program, const QStringList& arguments);
    // Runs commandLine with "/bin/sh -c". With replaceShell the shell becomes
    // the command ("exec"), so that the command itself is the group's leader
    // and gets the death signal; commandLine must then be one simple command.
    void startShell(const QString& commandLine, bool replaceShell = false);

    // Changes the priority of the running child's whole group; false when
    // the system refused (raising a priority again takes a privilege).
    bool changeNiceness(int niceness);
    qint64 write(const QByteArray& data);

    // Asks the whole group to end (TERM), and kills it (KILL) when it has not
    // ended StopGraceMilliseconds later.
    void stop();
    // Kills the whole group at once.
    void kill();

    bool isRunning() const { return m_running; }
    bool wasStopped() const { return m_stopRequested; }
    bool timedOut() const { return m_timedOut; }
    // The child ran (it may have failed); false when it could not start.
    bool started() const { return m_started; }
    // -1 unless the child ended by exiting.
    int exitCode() const { return m_exitCode; }
    qint64 processId() const { return m_pid; }

    // What the child wrote (standard output, or both when they share a pipe)
    // and has not been read yet.
    qint64 bytesAvailable() const;
    qint64 read(char* data, qint64 size);
    QByteArray readAll();
    QByteArray readAllErrors();
    bool canReadLine() const;
    QByteArray readLine();
    // Takes in whatever output is waiting in the pipe now, without waiting.
    void takeWaitingOutput();

signals:
    // Something to read.
    void readyRead();
    // Once, when the child has ended or could not be started; the group is
    // gone by then, and what is left to read can still be read.
    void finished(bool started, int exitCode);

private:
    void prepare();
    void launch();
    void onFinished(int code, int status);
    void onError(int error);
    void end();
    void signalGroup(int signal);

    QProcess* m_process = nullptr;
    QTimer* m_killTimer = nullptr;
    QTimer* m_limitTimer = nullptr;
    QString m_workingFolder;
    QStringList m_environment;
    qint64 m_pid = 0;
    int m_exitCode = -1;
    int m_niceness = 0;
    int m_timeLimitMs = 0;
    bool m_separateErrors = false;
    bool m_errorsForwarded = false;
    bool m_inputOpen = false;
    bool m_running = false;
    bool m_started = false;
    bool m_stopRequested = false;
    bool m_timedOut = false;
};
