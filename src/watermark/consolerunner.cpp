#include "consolerunner.h"

#include "consolelog.h"

#include <QEventLoop>
#include <QMetaMethod>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <exception>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int IdleMilliseconds = 30;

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

ConsoleChild::ConsoleChild(ConsoleLog& log, QObject* parent) : QObject(parent), m_log(log) {}

ConsoleChild::~ConsoleChild()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    if (m_running && m_pid > 0)
        signalGroup(SIGKILL);
    // QProcess's own destructor kills and reaps the leader.
    delete m_process;
}

void ConsoleChild::begin()
{
    m_log.addLine(QString::fromLatin1(CommencingLine));
    m_running = true;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    const int niceness = m_niceness;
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
        // The child starts with the signals a program expects, whatever
        // this process catches, ignores or blocks.
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::sigaction(s, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ConsoleChild::readOutput);
    connect(m_process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { onFinished(code, int(status)); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) { onError(int(e)); });
}

void ConsoleChild::launch()
{
    m_process->start();
    // The group is known once the child exists; a start that failed reports
    // itself through errorOccurred.
    m_pid = m_process->processId();
}

void ConsoleChild::startShell(const QString& commandLine, const QString& workingFolder,
                              const QStringList& environment, bool replaceShell)
{
    begin();
    // A command that cannot be passed whole to the shell is not started.
    if (commandLine.contains(QChar(0))) {
        onError(int(QProcess::FailedToStart));
        return;
    }
    m_process->setProgram(QStringLiteral("/bin/sh"));
    m_process->setArguments(
        {QStringLiteral("-c"), replaceShell ? QStringLiteral("exec ") + commandLine : commandLine});
    m_process->setWorkingDirectory(workingFolder);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& setting : environment) {
            const qsizetype equals = setting.indexOf(u'=');
            if (equals > 0) // else it names no variable
                env.insert(setting.left(equals), setting.mid(equals + 1));
        }
        m_process->setProcessEnvironment(env);
    }
    launch();
}

void ConsoleChild::startProgram(const QString& program, const QStringList& arguments,
                                const QString& workingFolder)
{
    begin();
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setWorkingDirectory(workingFolder);
    launch();
}

void ConsoleChild::signalGroup(int signal)
{
    if (m_pid > 0)
        ::kill(-pid_t(m_pid), signal);
}

void ConsoleChild::stop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    if (m_pid <= 0)
        return; // never started: finished() is on its way
    signalGroup(SIGTERM);
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });
    m_killTimer->start(StopGraceMilliseconds);
}

void ConsoleChild::readOutput()
{
    // Straight from the process's buffer into the log, in pieces as large
    // as the pipe delivers.
    const qint64 available = m_process->bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype before = m_log.bytes().size();
    const qint64 got = m_process->read(m_log.beginAppend(available), available);
    m_log.commitAppend(got);
    if (got <= 0)
        return;
    ++m_reads;
    if (isSignalConnected(QMetaMethod::fromSignal(&ConsoleChild::output))) {
        const QString text = m_decoder.decode(m_log.bytes().constData() + before, got);
        if (!text.isEmpty())
            emit output(text);
    }
}

void ConsoleChild::onFinished(int code, int status)
{
    if (!m_running)
        return;
    m_started = true;
    readOutput();
    // An unfinished character at the very end stays in the log as it came
    // (it reads as U+FFFD there).
    const QString rest = m_decoder.finish();
    if (!rest.isEmpty())
        emit output(rest);
    m_exitCode = status == QProcess::NormalExit ? code : -1;
    // Whatever the child left running in its group ends with it.
    signalGroup(SIGKILL);
    end();
}

void ConsoleChild::onError(int error)
{
    if (error != QProcess::FailedToStart || !m_running)
        return; // the other errors come with finished()
    m_pid = 0;
    // Reported from the event loop, as every end is.
    QTimer::singleShot(0, this, [this] {
        if (m_running)
            end();
    });
}

void ConsoleChild::end()
{
    m_running = false;
    if (m_killTimer)
        m_killTimer->stop();
    addClosingLines(m_log);
    emit finished(m_started, m_exitCode);
}

RunResult RunConsoleCommand(const QString& commandLine, const QString& workingFolder, ConsoleLog& log,
                            const RunHooks& hooks, const QStringList& environment)
{
    ConsoleChild child(log);
    QEventLoop loop;
    std::exception_ptr error;
    // A hook's error stops the child; it goes on once the child has ended.
    auto guarded = [&](const std::function<void()>& hook) {
        if (error)
            return;
        try {
            hook();
        } catch (...) {
            error = std::current_exception();
            child.stop();
        }
    };
    if (hooks.output) {
        QObject::connect(&child, &ConsoleChild::output, &loop,
                         [&](const QString& text) { guarded([&] { hooks.output(text); }); });
    }
    QObject::connect(&child, &ConsoleChild::finished, &loop, &QEventLoop::quit);
    QTimer idle;
    if (hooks.idle) {
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] { guarded(hooks.idle); });
        idle.start(IdleMilliseconds);
    }
    child.startShell(commandLine, workingFolder, environment);
    if (child.isRunning())
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return {child.started(), child.exitCode(), child.reads()};
}
