#include "batchengine.h"

#include "batch.h"
#include "commandline.h"
#include "consolerunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString NoSpaceLeft = QStringLiteral("No space left on device");

// Flushes the file to the disk; empty, or the system's reason why it failed.
// Some file systems report a full disk or a failing device only here.
QString flushToDisk(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QString error;
    if (::fsync(fd) != 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return error;
}

// The encoder line that says the end of the output could not be written,
// or empty. The encoder may still exit with 0 after such a line.
QString unfinishedOutputLine(const ConsoleLog& log)
{
    for (int i = log.lineCount() - 1; i >= 0; --i) {
        const QString line = log.line(i);
        if (line.contains(QStringLiteral("Error writing trailer")) ||
            line.contains(QStringLiteral("Error closing file")))
            return line.trimmed();
    }
    return {};
}

} // namespace

QString StatusText(VideoOutcome::Status status)
{
    switch (status) {
    case VideoOutcome::Status::OK:
        return QStringLiteral("OK");
    case VideoOutcome::Status::Failed:
        return QStringLiteral("Failed");
    case VideoOutcome::Status::Error:
        return QStringLiteral("Error");
    case VideoOutcome::Status::Stopped:
        return QStringLiteral("Stopped");
    }
    return {};
}

class BatchEngine::Job {
public:
    enum class Stage { Preparing, Encoding, Checking, Done };
    Stage stage = Stage::Preparing;
    VideoOutcome outcome;
    ProgressParser progress;
    ConsoleChild* encoder = nullptr;
    ConsoleChild* probe = nullptr;
    ConsoleLog probeLog;
    QTimer* probeTimer = nullptr;
    bool probeTimedOut = false;
    QElapsedTimer clock; // since the video was started

    // Lets go of the children; a child still running is killed with its group.
    void dropChildren()
    {
        for (ConsoleChild* child : {encoder, probe}) {
            if (!child)
                continue;
            child->disconnect();
            if (child->isRunning())
                delete child; // kills and reaps
            else
                child->deleteLater(); // may be inside its own signal
        }
        encoder = probe = nullptr;
        delete probeTimer;
        probeTimer = nullptr;
    }
};

BatchEngine::BatchEngine(BatchSource source, BatchTools tools, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_tools(std::move(tools))
{
}

BatchEngine::~BatchEngine()
{
    m_running = false;
    for (Job* job : m_active) {
        job->dropChildren();
        const QString& output = job->outcome.outputPath;
        if (!output.isEmpty() && QFileInfo(output).isFile())
            QFile::remove(output); // unfinished or unchecked
        delete job;
    }
}

void BatchEngine::start()
{
    if (m_running)
        return;
    m_running = true;
    m_stopRequested = false;
    m_next = 0;
    pump();
}

void BatchEngine::stop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    for (Job* job : m_active) {
        if (job->encoder)
            job->encoder->stop();
        if (job->probe)
            job->probe->stop();
    }
    // Ends the batch when nothing runs; a handler that is showing a box
    // ends it when it returns.
    QTimer::singleShot(0, this, &BatchEngine::pump);
}

int BatchEngine::encoding() const
{
    int n = 0;
    for (const Job* job : m_active)
        n += job->stage == Job::Stage::Preparing || job->stage == Job::Stage::Encoding ? 1 : 0;
    return n;
}

void BatchEngine::pump()
{
    if (!m_running)
        return;
    // A handler that shows a box runs a nested event loop; whatever asks for
    // the next step meanwhile is done once the current step is over.
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    do {
        m_pumpAgain = false;
        while (!m_stopRequested && encoding() < m_jobs && (m_overlapChecks || m_active.size() < m_jobs) &&
               m_next < m_source.count())
            startNext();
        if (m_active.isEmpty() && (m_stopRequested || m_next >= m_source.count())) {
            m_running = false;
            m_pumping = false;
            emit finished(m_stopRequested);
            return;
        }
    } while (m_pumpAgain);
    m_pumping = false;
}

void BatchEngine::startNext()
{
    auto* job = new Job;
    m_active << job;
    VideoOutcome& o = job->outcome;
    job->clock.start();
    o.index = m_next++;
    try {
        o.inputPath = m_source.path(o.index);
        const WatermarkOptions options = m_source.options();
        o.outputPath = ClaimFreeName(OutputPathFor(o.inputPath, options.destination, options.format));
        const CommandLine command = BuildCommandLine(o.inputPath, o.outputPath, options, m_tools.encoder);
        o.commandLine = command.text;
        o.log.addLine(command.text);
        if (command.imageMissing)
            emit imageMissing(o.index, options.imagePath);
        if (m_stopRequested) {
            o.status = VideoOutcome::Status::Stopped;
            complete(job);
            return;
        }
        // Without the font the encoder would quietly draw with another one.
        o.fontPath = m_tools.workFolder + QLatin1Char('/') + options.fontFile;
        if (options.fontFile.isEmpty() || !QFileInfo(o.fontPath).isFile()) {
            o.status = VideoOutcome::Status::Failed;
            o.fontMissing = true;
            o.message = QStringLiteral("Font file not found: ") + o.fontPath;
            o.log.addLine(o.message);
            complete(job);
            return;
        }
        emit videoStarted(o.index, o.inputPath, o.outputPath, o.commandLine);
        startEncoder(job);
    } catch (const std::exception& e) {
        o.status = VideoOutcome::Status::Error;
        o.message = QString::fromUtf8(e.what());
        complete(job);
    }
}

void BatchEngine::startEncoder(Job* job)
{
    const QStringList environment = EncoderEnvironment();
    job->stage = Job::Stage::Encoding;
    job->encoder = new ConsoleChild(job->outcome.log, this);
    connect(job->encoder, &ConsoleChild::output, this, [this, job](const QString& text) {
        const double before = job->progress.time();
        job->progress.feed(text);
        if (job->progress.time() != before)
            emit progress(job->outcome.index, job->progress.time(), job->progress.duration());
    });
    // Queued, so that whatever the handlers do (a box with its own event
    // loop) happens outside the child's own signal.
    connect(
        job->encoder, &ConsoleChild::finished, this, [this, job] { encoderDone(job); }, Qt::QueuedConnection);
    job->encoder->startShell(job->outcome.commandLine, m_tools.workFolder, environment, true);
}

void BatchEngine::encoderDone(Job* job)
{
    VideoOutcome& o = job->outcome;
    o.encoderExitCode = job->encoder->exitCode();
    if (job->encoder->wasStopped() || m_stopRequested) {
        o.status = VideoOutcome::Status::Stopped;
        complete(job);
        return;
    }
    const ConsoleLog& log = o.log;
    const QString lastLine = log.line(log.lineCount() - 4);
    const int exitCode = job->encoder->exitCode();
    o.status = VideoOutcome::Status::Failed;
    const QFileInfo output(o.outputPath);
    if (log.bytes().contains(NoSpaceLeft.toUtf8())) {
        o.message = NoSpaceLeft;
    } else if (exitCode != 0) {
        o.message = lastLine;
    } else if (const QString unfinished = unfinishedOutputLine(log); !unfinished.isEmpty()) {
        o.message = unfinished;
    } else if (!output.isFile() || output.size() == 0) {
        o.message = lastLine;
    } else if (const QString error = flushToDisk(o.outputPath); !error.isEmpty()) {
        o.message = error;
    } else {
        startCheck(job);
        // With overlapping checks the next encoder may start now.
        pump();
        return;
    }
    complete(job);
}

namespace {
// Low enough to leave the encoder the processor, high enough that a check
// still gets about a tenth of a busy core and ends well within its time-out.
constexpr int CheckNiceness = 10;
} // namespace

void BatchEngine::startCheck(Job* job)
{
    job->stage = Job::Stage::Checking;
    job->probe = new ConsoleChild(job->probeLog, this);
    // With one encoder at a time the check runs beside the next video's
    // encoder on the processor time it leaves, rather than slowing it down.
    // Several encoders leave none: there a starved check would only hold
    // its video's line back.
    if (m_jobs == 1)
        job->probe->setNiceness(CheckNiceness);
    connect(
        job->probe, &ConsoleChild::finished, this, [this, job] { checkDone(job); }, Qt::QueuedConnection);
    job->probeTimer = new QTimer;
    job->probeTimer->setSingleShot(true);
    connect(job->probeTimer, &QTimer::timeout, this, [job] {
        // The probe may have ended with its answer still on its way.
        if (!job->probe->isRunning())
            return;
        job->probeTimedOut = true;
        job->probe->stop();
    });
    job->probeTimer->start(m_tools.probeTimeoutMs);
    // "file:" so that the name is only ever a file's name.
    job->probe->startProgram(m_tools.probe,
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                              QStringLiteral("stream=codec_type"), QStringLiteral("-of"),
                              QStringLiteral("csv=p=0"), QStringLiteral("file:") + job->outcome.outputPath},
                             m_tools.workFolder);
}

void BatchEngine::checkDone(Job* job)
{
    VideoOutcome& o = job->outcome;
    o.status = VideoOutcome::Status::Failed;
    o.check.ran = job->probe->started();
    o.check.timedOut = job->probeTimedOut;
    o.check.exitCode = job->probe->exitCode();
    for (int i = 0; i < job->probeLog.lineCount(); ++i) {
        // The reader's own messages share the log: only a bare word is a kind.
        const QString kind = job->probeLog.line(i).section(u',', 0, 0).trimmed();
        if (!kind.isEmpty() &&
            std::all_of(kind.begin(), kind.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
            o.check.streams << kind;
    }
    const bool video = o.check.streams.contains(QStringLiteral("video"));
    if (m_stopRequested)
        o.status = VideoOutcome::Status::Stopped;
    else if (job->probeTimedOut)
        o.message = QStringLiteral("The output could not be read back in time to check it.");
    else if (!job->probe->started())
        o.message = QStringLiteral("The output could not be checked: ffprobe could not be started.");
    else if (job->probe->exitCode() != 0)
        o.message = QStringLiteral("The output is not a readable video file.");
    else if (!video)
        o.message = QStringLiteral("The input has no video stream.");
    else
        o.status = VideoOutcome::Status::OK;
    complete(job);
}

void BatchEngine::complete(Job* job)
{
    job->stage = Job::Stage::Done;
    job->dropChildren();
    VideoOutcome& o = job->outcome;
    o.seconds = job->clock.isValid() ? job->clock.nsecsElapsed() / 1e9 : 0;
    // The name was free before this video, so unless it is OK whatever is
    // there now (the claim or what a failed or stopped run left) goes.
    if (o.status != VideoOutcome::Status::OK && !o.outputPath.isEmpty()) {
        const QFileInfo output(o.outputPath);
        if ((output.exists() || output.isSymLink()) && !output.isDir())
            QFile::remove(o.outputPath);
    }
    m_active.removeOne(job);
    const VideoOutcome outcome = std::move(job->outcome);
    delete job;
    emit videoFinished(outcome);
    pump();
}
