/*
 * Runs one ChildProcess and copies its output into a ConsoleLog as it arrives. begin() writes the
 * banner and wires the child's signals to readOutput() and onFinished(), which fill the log, emit
 * output() and add the closing lines. The start functions then configure the child and start it.
 * RunConsoleCommand waits for the child in an event loop of its own and turns a hook's error into
 * a stop.
 */
#include "consolechild.h"

#include "consolelog.h"

#include <QEventLoop>
#include <QMetaMethod>
#include <QTimer>

#include <exception>

namespace {

constexpr int IdleMilliseconds = 30;

void addClosingLines(ConsoleLog& log)
{
    log.addLine(QString::fromLatin1(CompletedLine));
    log.addLine(QString::fromLatin1(StarsLine));
    log.addLine(QString());
}

} // namespace

ConsoleChild::ConsoleChild(ConsoleLog& log, QObject* parent) : QObject(parent), m_log(log) {}

ConsoleChild::~ConsoleChild() = default; // the child's own destructor kills its group

void ConsoleChild::begin()
{
    m_log.addLine(QString::fromLatin1(CommencingLine));
    // Set before starting, so isRunning() holds when the start call returns and onFinished()
    // accepts the end.
    m_running = true;
    m_child = new ChildProcess(this);
    m_child->setNiceness(m_niceness);
    connect(m_child, &ChildProcess::readyRead, this, &ConsoleChild::readOutput);
    connect(m_child, &ChildProcess::finished, this, &ConsoleChild::onFinished);
}

void ConsoleChild::startShell(const QString& commandLine, const QString& workingFolder,
                              const QStringList& environment, bool replaceShell)
{
    begin();
    m_child->setWorkingFolder(workingFolder);
    m_child->setEnvironment(environment);
    m_child->startShell(commandLine, replaceShell);
}

void ConsoleChild::startProgram(const QString& program, const QStringList& arguments,
                                const QString& workingFolder)
{
    begin();
    m_child->setWorkingFolder(workingFolder);
    m_child->start(program, arguments);
}

void ConsoleChild::stop()
{
    // Once only: a second call, or a call after the end, does nothing.
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    m_child->stop();
}

void ConsoleChild::readOutput()
{
    // Straight from the process's buffer into the log, in pieces as large
    // as the pipe delivers.
    const qint64 available = m_child->bytesAvailable();
    if (available <= 0)
        return;
    // Where this piece will begin in the log, so the decoder is fed exactly the bytes just
    // appended.
    const qsizetype before = m_log.bytes().size();
    // The child writes straight into room reserved at the log's end; a failed read (-1) commits
    // nothing.
    const qint64 got = m_child->read(m_log.beginAppend(available), available);
    m_log.commitAppend(got);
    if (got <= 0)
        return;
    ++m_reads;
    // Decoding is skipped when nothing listens; the log holds the bytes either way.
    if (isSignalConnected(QMetaMethod::fromSignal(&ConsoleChild::output))) {
        const QString text = m_decoder.decode(m_log.bytes().constData() + before, got);
        if (!text.isEmpty())
            emit output(text);
    }
}

void ConsoleChild::onFinished(bool started, int exitCode)
{
    // Makes finished() one-shot: any end reported after the first is ignored.
    if (!m_running)
        return;
    m_started = started;
    // Drains what is still buffered first, so the child's last output comes before the closing
    // lines.
    readOutput();
    // An unfinished character at the very end stays in the log as it came
    // (it reads as U+FFFD there).
    const QString rest = m_decoder.finish();
    if (!rest.isEmpty())
        emit output(rest);
    m_exitCode = exitCode;
    m_running = false;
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
        // After the first error no further hook runs; only that error is kept and rethrown.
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
    // Waits only while finished(), which quits the loop, is still to come.
    if (child.isRunning())
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return {child.started(), child.exitCode(), child.reads()};
}
