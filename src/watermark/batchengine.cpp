#include "batchengine.h"

#include "outputnames.h"
#include "progressparser.h"
#include "consolechild.h"
#include "commandline.h"
#include "mediareader.h"
#include "trackplan.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <utility>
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
    enum class Stage { Preparing, Encoding, WaitingToCheck, Checking, Done };
    Stage stage = Stage::Preparing;
    VideoOutcome outcome;
    WatermarkOptions options;  // as they were when the video started
    quint64 tracksRequest = 0; // the reader is listing the input's tracks
    ProgressParser progress;
    ConsoleChild* encoder = nullptr;
    ConsoleChild* probe = nullptr;
    ConsoleLog probeLog;
    QTimer* probeTimer = nullptr;
    bool probeTimedOut = false;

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
    : QObject(parent), m_source(std::move(source)), m_tools(std::move(tools)),
      m_readerProgram(MediaReader::defaultProgram())
{
}

BatchEngine::~BatchEngine()
{
    m_running = false;
    if (m_trackReader) {
        m_trackReader->disconnect(this);
        delete m_trackReader; // kills the reader
    }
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
    m_havePeeked = false;
    pump();
}

void BatchEngine::stop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    QList<Job*> readingTracks;
    for (Job* job : m_active) {
        if (job->encoder)
            job->encoder->stop();
        if (job->probe)
            job->probe->stop();
        if (job->tracksRequest)
            readingTracks << job;
    }
    // Nothing of theirs runs but the reader, which no video needs any more:
    // an input it hangs on holds nothing up.
    if (m_trackReader)
        m_trackReader->stop();
    for (Job* job : std::as_const(readingTracks)) {
        job->tracksRequest = 0;
        job->outcome.status = VideoOutcome::Status::Stopped;
        complete(job);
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
        // Outputs that wait for their check are not checked any more.
        while (m_stopRequested && !m_waitingToCheck.isEmpty()) {
            Job* job = m_waitingToCheck.takeFirst();
            job->outcome.status = VideoOutcome::Status::Stopped;
            complete(job);
        }
        while (!m_stopRequested && encoding() < m_jobs && (m_overlapChecks || m_active.size() < m_jobs) &&
               peekNext()) {
            const BatchItem item = *m_peeked;
            m_havePeeked = false;
            startNext(item);
        }
        if (m_active.isEmpty() && (m_stopRequested || !peekNext())) {
            m_running = false;
            m_pumping = false;
            emit finished(m_stopRequested);
            return;
        }
    } while (m_pumpAgain);
    m_pumping = false;
}

const std::optional<BatchItem>& BatchEngine::peekNext()
{
    // Asked again each time until a video is found: rows added meanwhile
    // join the batch. A failing source ends the batch as an Error outcome.
    if (m_havePeeked && m_peeked)
        return m_peeked;
    m_peeked.reset();
    if (m_source.next) {
        m_peeked = m_source.next();
    } else if (m_next < m_source.count()) {
        m_peeked = BatchItem{m_next, QString(), quint64(m_next)};
    }
    m_havePeeked = true;
    return m_peeked;
}

void BatchEngine::startNext(const BatchItem& item)
{
    auto* job = new Job;
    m_active << job;
    VideoOutcome& o = job->outcome;
    o.index = item.index;
    o.id = item.id;
    if (!m_source.next)
        ++m_next;
    try {
        o.inputPath = m_source.next ? item.path : m_source.path(o.index);
        job->options = m_source.options();
        const WatermarkOptions& options = job->options;
        o.outputPath = ClaimFreeName(OutputPathFor(o.inputPath, options.destination, options.format));
        if (options.keepTracks) {
            readTracks(job);
            return;
        }
    } catch (const std::exception& e) {
        o.status = VideoOutcome::Status::Error;
        o.message = QString::fromUtf8(e.what());
        complete(job);
        return;
    }
    prepareEncoder(job, nullptr);
}

void BatchEngine::readTracks(Job* job)
{
    if (!m_trackReader) {
        m_trackReader = new MediaReader(this);
        m_trackReader->setProgram(m_readerProgram);
        connect(m_trackReader, &MediaReader::answered, this, &BatchEngine::tracksRead);
    }
    job->tracksRequest = m_trackReader->probe(job->outcome.inputPath);
}

void BatchEngine::tracksRead(quint64 request, const MediaReading& reading)
{
    Job* job = nullptr;
    for (Job* j : std::as_const(m_active)) {
        if (j->tracksRequest == request)
            job = j;
    }
    if (!job)
        return; // its video was stopped meanwhile
    job->tracksRequest = 0;
    const TrackPlan plan = TrackPlanFor(reading, job->options.format);
    prepareEncoder(job, &plan);
}

void BatchEngine::prepareEncoder(Job* job, const TrackPlan* tracks)
{
    VideoOutcome& o = job->outcome;
    try {
        const WatermarkOptions& options = job->options;
        const CommandLine command =
            BuildCommandLine(o.inputPath, o.outputPath, options, m_tools.encoder, tracks);
        o.commandLine = command.text;
        o.log.addLine(command.text);
        if (!command.note.isEmpty()) {
            // Said with an OK as well: what the output lacks.
            o.message = command.note;
            o.log.addLine(command.note);
        }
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
        // Checks have a bound of their own, as large as the encoders': a
        // check that waited for its turn still has its whole time limit.
        job->stage = Job::Stage::WaitingToCheck;
        m_waitingToCheck << job;
        startWaitingChecks();
        // With overlapping checks the next encoder may start now.
        pump();
        return;
    }
    complete(job);
}

void BatchEngine::startWaitingChecks()
{
    int checking = 0;
    for (const Job* job : std::as_const(m_active))
        checking += job->stage == Job::Stage::Checking ? 1 : 0;
    // No more checks at once than encoders, nor than processors: a check
    // that shares one with many others could not end within its time limit.
    const int bound = qMax(1, qMin(m_jobs, QThread::idealThreadCount()));
    while (!m_waitingToCheck.isEmpty() && checking < bound) {
        startCheck(m_waitingToCheck.takeFirst());
        ++checking;
    }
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
    bool video = false;
    for (int i = 0; i < job->probeLog.lineCount(); ++i)
        video = video || job->probeLog.line(i).section(u',', 0, 0).trimmed() == QStringLiteral("video");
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
    // The name was free before this video, so unless it is OK whatever is
    // there now (the claim or what a failed or stopped run left) goes.
    if (o.status != VideoOutcome::Status::OK && !o.outputPath.isEmpty()) {
        QFileInfo output(o.outputPath);
        if ((output.exists() || output.isSymLink()) && !output.isDir())
            QFile::remove(o.outputPath);
        // Whatever could not be removed (a folder that became read-only, a
        // folder made in its place) is said, so that no one takes it for a
        // finished video.
        output.refresh();
        if (output.exists() || output.isSymLink()) {
            o.leftover = true;
            const QString note = QStringLiteral("The unfinished output could not be removed: ") + o.outputPath;
            o.message = o.message.isEmpty() ? note : o.message + QLatin1Char('\n') + note;
        }
    }
    m_active.removeOne(job);
    m_waitingToCheck.removeOne(job);
    const VideoOutcome outcome = std::move(job->outcome);
    delete job;
    startWaitingChecks();
    emit videoFinished(outcome);
    pump();
}
