#include "batchengine.h"

#include "outputnames.h"
#include "progressparser.h"
#include "consolechild.h"
#include "mediareader.h"
#include "commandline.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QThread>

namespace {

const QString NoSpaceLeft = QStringLiteral("No space left on device");

// Low enough to leave the encoder the processor, high enough that a check
// still gets about a tenth of a busy core and ends well within its time-out.
constexpr int CheckNiceness = 10;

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

// Why an output could not be checked, said of the output.
QString uncheckedText(const QString& readerReason)
{
    if (readerReason == QStringLiteral("The video could not be read in time."))
        return QStringLiteral("The output could not be read back in time to check it.");
    QString why = readerReason;
    for (const QString& prefix :
         {QStringLiteral("The video could not be checked: "), QStringLiteral("The video could not be read: ")}) {
        if (why.startsWith(prefix)) {
            why = why.mid(prefix.size());
            break;
        }
    }
    return QStringLiteral("The output could not be checked: ") + why;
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
    enum class Stage { Preparing, ProbingInput, Encoding, WaitingToCheck, Checking, Done };
    Stage stage = Stage::Preparing;
    VideoOutcome outcome;
    ProgressParser progress;
    ConsoleChild* encoder = nullptr;
    quint64 inputRequest = 0; // the reader's request for the input's length
    bool inputKnown = false;
    double inputSeconds = -1; // below 0: not known
    quint64 checkRequest = 0;
    QElapsedTimer clock; // since the video was started

    // Lets go of the encoder; one still running is killed with its group.
    void dropChildren()
    {
        if (!encoder)
            return;
        encoder->disconnect();
        if (encoder->isRunning())
            delete encoder; // kills and reaps
        else
            encoder->deleteLater(); // may be inside its own signal
        encoder = nullptr;
    }
};

BatchEngine::BatchEngine(BatchSource source, BatchTools tools, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_tools(std::move(tools)), m_reader(new MediaReader(this))
{
    m_reader->setProgram(m_tools.reader);
    m_reader->setTimeLimit(m_tools.checkTimeoutMs);
    connect(m_reader, &MediaReader::answered, this, &BatchEngine::readerAnswered);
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
    m_havePeeked = false;
    // With one encoder at a time the checks run beside the next video's
    // encoder on the processor time it leaves, rather than slowing it down;
    // when no encoder runs, they have the processor to themselves all the
    // same. Several encoders leave none: there a starved check would only
    // hold its video's line back.
    m_reader->setNiceness(m_jobs == 1 ? CheckNiceness : 0);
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
    }
    // Outputs are not checked any more.
    m_reader->stop();

    // Ends the batch when nothing runs; a handler that is showing a box
    // ends it when it returns.
    QTimer::singleShot(0, this, &BatchEngine::pump);
}

void BatchEngine::hold()
{
    ++m_held;
}

void BatchEngine::release()
{
    if (m_held == 0)
        return;
    if (--m_held == 0)
        QTimer::singleShot(0, this, &BatchEngine::pump);
}

int UsableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return qMax(1, QThread::idealThreadCount());
}

int BatchEngine::encoding() const
{
    int n = 0;
    for (const Job* job : m_active)
        n += job->stage == Job::Stage::Preparing || job->stage == Job::Stage::ProbingInput ||
                     job->stage == Job::Stage::Encoding
                 ? 1
                 : 0;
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
        while (m_stopRequested) {
            const auto checking = std::find_if(m_active.begin(), m_active.end(), [](const Job* job) {
                return job->stage == Job::Stage::ProbingInput || job->stage == Job::Stage::WaitingToCheck ||
                       job->stage == Job::Stage::Checking;
            });
            if (checking == m_active.end())
                break;
            (*checking)->outcome.status = VideoOutcome::Status::Stopped;
            complete(*checking);
        }
        while (!m_stopRequested && m_held == 0 && encoding() < m_jobs &&
               (m_overlapChecks || m_active.size() < m_jobs) && peekNext()) {
            const BatchItem item = *m_peeked;
            m_havePeeked = false;
            startNext(item);
        }
        if (m_active.isEmpty() && (m_stopRequested || (m_held == 0 && !peekNext()))) {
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
    job->clock.start();
    o.index = item.index;
    o.id = item.id;
    if (!m_source.next)
        ++m_next;
    try {
        o.inputPath = m_source.next ? item.path : m_source.path(o.index);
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
        // The input is looked at before the encoder runs: an empty file or
        // one without a picture would otherwise fail with whatever the
        // encoder happens to say, which depends on the other options (an
        // image gives the output a picture of its own).
        const QFileInfo input(o.inputPath);
        if (input.isFile() && input.size() == 0) {
            o.status = VideoOutcome::Status::Failed;
            o.message = QStringLiteral("The file is empty.");
            o.log.addLine(o.message);
            complete(job);
            return;
        }
        // Only a regular file: a pipe's data belongs to the encoder.
        if (input.isFile()) {
            job->stage = Job::Stage::ProbingInput;
            job->inputRequest = m_reader->probe(o.inputPath);
            return;
        }
        job->inputKnown = true;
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
        if (job->progress.time() != before) {
            emit progress(job->outcome.index, job->progress.time(), job->progress.duration());
            emit videoProgress(job->outcome.id, job->outcome.index, job->progress.time(),
                               job->progress.duration());
        }
    });
    // Queued, so that whatever the handlers do (a box with its own event
    // loop) happens outside the child's own signal.
    connect(
        job->encoder, &ConsoleChild::finished, this, [this, job] { encoderDone(job); }, Qt::QueuedConnection);
    job->encoder->startShell(job->outcome.commandLine, m_tools.workFolder, environment, true);
}

void BatchEngine::inputProbed(Job* job, const MediaReading& reading)
{
    VideoOutcome& o = job->outcome;
    // Only a file the reader opened and found no picture in fails here; one
    // it could not read at all, or not in time, goes to the encoder, whose
    // words then say what is wrong.
    if (reading.verdict != MediaReading::Verdict::Unchecked && reading.readable && !reading.hasVideo) {
        o.status = VideoOutcome::Status::Failed;
        o.message = QStringLiteral("The input has no video stream.");
        o.log.addLine(o.message);
        complete(job);
        return;
    }
    emit videoStarted(o.index, o.inputPath, o.outputPath, o.commandLine);
    startEncoder(job);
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
        job->stage = Job::Stage::WaitingToCheck;
        if (job->inputKnown)
            startCheck(job);
        // With overlapping checks the next encoder may start now.
        pump();
        return;
    }
    complete(job);
}

void BatchEngine::startCheck(Job* job)
{
    job->stage = Job::Stage::Checking;
    job->checkRequest = m_reader->check(job->outcome.outputPath, job->inputSeconds);
}

void BatchEngine::readerAnswered(quint64 id, const MediaReading& reading)
{
    for (Job* job : std::as_const(m_active)) {
        if (job->inputRequest == id) {
            job->inputRequest = 0;
            job->inputKnown = true;
            // A length the reader could not vouch for is not held against
            // the output.
            if (reading.verdict != MediaReading::Verdict::Unchecked)
                job->inputSeconds = reading.trustedDuration();
            if (job->stage == Job::Stage::ProbingInput)
                inputProbed(job, reading);
            else if (job->stage == Job::Stage::WaitingToCheck)
                startCheck(job);
            return;
        }
        if (job->checkRequest == id && job->stage == Job::Stage::Checking) {
            job->checkRequest = 0;
            checkDone(job, reading);
            return;
        }
    }
}

void BatchEngine::checkDone(Job* job, const MediaReading& reading)
{
    VideoOutcome& o = job->outcome;
    o.status = VideoOutcome::Status::Failed;
    o.check.ran = true;
    o.check.timedOut = reading.verdict == MediaReading::Verdict::Unchecked &&
                       reading.reason == QStringLiteral("The video could not be read in time.");
    o.check.verdict = reading.verdict == MediaReading::Verdict::OK       ? QStringLiteral("ok")
                      : reading.verdict == MediaReading::Verdict::Failed ? QStringLiteral("failed")
                                                                         : QStringLiteral("unchecked");
    o.check.readable = reading.readable;
    o.check.hasVideo = reading.hasVideo;
    o.check.seconds = reading.measured;
    o.check.expectedSeconds = job->inputSeconds;
    if (m_stopRequested)
        o.status = VideoOutcome::Status::Stopped;
    else if (reading.verdict == MediaReading::Verdict::OK)
        o.status = VideoOutcome::Status::OK;
    else if (reading.verdict == MediaReading::Verdict::Unchecked)
        o.message = uncheckedText(reading.reason);
    else if (!reading.readable)
        o.message = QStringLiteral("The output is not a readable video file.");
    else if (!reading.hasVideo)
        o.message = QStringLiteral("The input has no video stream.");
    else
        o.message = reading.reason;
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
    if (job->inputRequest)
        m_reader->cancel(job->inputRequest);
    if (job->checkRequest)
        m_reader->cancel(job->checkRequest);
    m_active.removeOne(job);
    const VideoOutcome outcome = std::move(job->outcome);
    delete job;
    emit videoFinished(outcome);
    pump();
}
