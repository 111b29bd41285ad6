/*
 * Wraps QProcess so that each child leads a process group of its own, which every signal then
 * reaches through the negative group id. prepare() reads the settings into a new QProcess and
 * installs a hook that runs in the child before exec; launch() starts it and may arm a time limit.
 * Both the normal end (onFinished) and a failed start (onError) lead to end(), which clears
 * m_running, stops the timers and emits finished. The m_running checks keep finished to one
 * emission. The setters only take effect when called before start() or startShell().
 */
#include "childprocess.h"

#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

QStringList MergedEnvironment(const QStringList& settings)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : settings) {
        // Only the first "=" splits, so "A=b=c" sets A to "b=c"; "=x" (index 0) and entries
        // without "=" (index -1) are skipped.
        const qsizetype equals = setting.indexOf(u'=');
        if (equals > 0) // else it names no variable
            env.insert(setting.left(equals), setting.mid(equals + 1));
    }
    return env.toStringList();
}

ChildProcess::ChildProcess(QObject* parent) : QObject(parent) {}

ChildProcess::~ChildProcess()
{
    if (!m_process)
        return;
    // Detached first, so killing and reaping below cannot call onFinished and emit finished from
    // an object being destroyed.
    m_process->disconnect(this);
    if (m_running && m_pid > 0) {
        signalGroup(SIGKILL);
        // A killed process ends at once; reaped here, so that none is left
        // behind as a zombie.
        m_process->waitForFinished(2000);
    }
    delete m_process;
}

void ChildProcess::prepare()
{
    m_running = true;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(m_errorsForwarded  ? QProcess::ForwardedErrorChannel
                                     : m_separateErrors ? QProcess::SeparateChannels
                                                        : QProcess::MergedChannels);
    if (!m_inputOpen)
        m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setWorkingDirectory(m_workingFolder);
    if (!m_environment.isEmpty())
        m_process->setEnvironment(MergedEnvironment(m_environment));
    // Taken before the fork, so the child can compare its parent against it.
    const pid_t parent = ::getpid();
    const int niceness = m_niceness;
    // setpgid(0, 0) makes the child the leader of a group whose id equals its pid; signalGroup and
    // changeNiceness rely on that.
    m_process->setChildProcessModifier([parent, niceness] {
        // Runs in the child between fork and exec: only calls that are safe
        // there.
        ::setpgid(0, 0);
        if (niceness > 0)
            ::setpriority(PRIO_PROCESS, 0, niceness);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
        // Ignored signals stay ignored across exec, and the mask is inherited, so both are reset
        // to the defaults here.
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::sigaction(s, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ChildProcess::readyRead);
    connect(m_process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { onFinished(code, int(status)); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) { onError(int(e)); });
}

void ChildProcess::launch()
{
    m_process->start();
    // The group is known once the child exists; a start that failed reports
    // itself through errorOccurred.
    m_pid = m_process->processId();
    // processId() is 0 after a failed start, so no limit timer is armed then; a limit of 0 arms
    // none either.
    if (m_pid > 0 && m_timeLimitMs > 0) {
        m_limitTimer = new QTimer(this);
        m_limitTimer->setSingleShot(true);
        m_limitTimer->setTimerType(Qt::PreciseTimer);
        connect(m_limitTimer, &QTimer::timeout, this, [this] {
            // Set before the kill, so timedOut() already answers true when finished arrives.
            m_timedOut = true;
            kill();
        });
        m_limitTimer->start(m_timeLimitMs);
    }
}

void ChildProcess::start(const QString& program, const QStringList& arguments)
{
    prepare();
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    launch();
}

void ChildProcess::startShell(const QString& commandLine, bool replaceShell)
{
    prepare();
    // A command that cannot be passed whole to the shell is not started.
    if (commandLine.contains(QChar(0))) {
        onError(int(QProcess::FailedToStart));
        return;
    }
    m_process->setProgram(QStringLiteral("/bin/sh"));
    m_process->setArguments(
        {QStringLiteral("-c"), replaceShell ? QStringLiteral("exec ") + commandLine : commandLine});
    launch();
}

void ChildProcess::signalGroup(int signal)
{
    // Without the guard, kill(-0, ...) would signal this process's own group.
    if (m_pid > 0)
        ::kill(-pid_t(m_pid), signal);
}

bool ChildProcess::changeNiceness(int niceness)
{
    m_niceness = niceness;
    // Before a start the value is only kept for prepare(); afterwards the child's pid is also its
    // group id.
    if (!m_running || m_pid <= 0)
        return true;
    return ::setpriority(PRIO_PGRP, id_t(m_pid), niceness) == 0;
}

qint64 ChildProcess::write(const QByteArray& data)
{
    return m_running && m_process ? m_process->write(data) : -1;
}

void ChildProcess::stop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    // m_stopRequested stays set, so wasStopped() still reports the request.
    if (m_pid <= 0)
        return; // never started: finished() is on its way
    signalGroup(SIGTERM);
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });
    m_killTimer->start(StopGraceMilliseconds);
}

void ChildProcess::kill()
{
    if (m_running)
        signalGroup(SIGKILL);
}

qint64 ChildProcess::bytesAvailable() const
{
    return m_process ? m_process->bytesAvailable() : 0;
}

qint64 ChildProcess::read(char* data, qint64 size)
{
    return m_process ? m_process->read(data, size) : -1;
}

QByteArray ChildProcess::readAll()
{
    return m_process ? m_process->readAll() : QByteArray();
}

QByteArray ChildProcess::readAllErrors()
{
    return m_process ? m_process->readAllStandardError() : QByteArray();
}

bool ChildProcess::canReadLine() const
{
    return m_process && m_process->canReadLine();
}

QByteArray ChildProcess::readLine()
{
    return m_process ? m_process->readLine() : QByteArray();
}

void ChildProcess::takeWaitingOutput()
{
    // A zero wait only polls the pipe and returns at once.
    if (m_process)
        m_process->waitForReadyRead(0);
}

void ChildProcess::onFinished(int code, int status)
{
    if (!m_running)
        return;
    m_started = true;
    // A crash or kill gives -1 rather than QProcess's code.
    m_exitCode = status == QProcess::NormalExit ? code : -1;
    // Whatever the child left running in its group ends with it.
    signalGroup(SIGKILL);
    end();
}

void ChildProcess::onError(int error)
{
    if (error != QProcess::FailedToStart || !m_running)
        return; // the other errors come with finished()
    // A zero pid keeps signalGroup from sending anything for this never-started child.
    m_pid = 0;
    // Reported from the event loop, as every end is.
    QTimer::singleShot(0, this, [this] {
        if (m_running)
            end();
    });
}

void ChildProcess::end()
{
    m_running = false;
    if (m_killTimer)
        m_killTimer->stop();
    if (m_limitTimer)
        m_limitTimer->stop();
    emit finished(m_started, m_exitCode);
}
