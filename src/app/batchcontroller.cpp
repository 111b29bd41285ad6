#include "batchcontroller.h"

#include "application.h"
#include "optionspanel.h"

#include "online/messages.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "videolist/videolist.h"
#include "watermark/batchengine.h"
#include "watermark/batchestimate.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/mediareader.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {

// Progress bar steps per video, so that the bar also moves within one.
constexpr int StepsPerVideo = 100;

// After a termination signal the program ends within this time, even when the
// stopped encoder has not let go by then.
constexpr int TerminationGraceMilliseconds = 2700;

QString errorCaption()
{
    return TranslateText(QStringLiteral("ERROR"));
}

} // namespace

BatchController::BatchController(Desktop& desktop, BatchViews views, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_views(std::move(views))
{
    // Resume follows the rows: their statuses, and rows added or removed.
    VideoList* videos = m_views.videos;
    connect(videos, &QAbstractItemModel::dataChanged, this, &BatchController::updateResumeAction);
    connect(videos, &QAbstractItemModel::rowsInserted, this, &BatchController::updateResumeAction);
    connect(videos, &QAbstractItemModel::rowsRemoved, this, &BatchController::updateResumeAction);
    connect(videos, &QAbstractItemModel::modelReset, this, &BatchController::updateResumeAction);
    updateResumeAction();
}

void BatchController::updateResumeAction()
{
    if (!m_views.resumeAction)
        return;
    bool anyNotOK = false;
    if (!m_running && m_batchEnded) {
        for (int row = 0; row < m_views.videos->count() && !anyNotOK; ++row)
            anyNotOK = m_views.videos->status(row) != QStringLiteral("OK");
    }
    m_views.resumeAction->setEnabled(anyNotOK);
}

BatchController::~BatchController()
{
    delete m_engine;
    if (m_running)
        QApplication::restoreOverrideCursor();
}

ConsoleLog& BatchController::log()
{
    if (!m_log)
        m_log = std::make_shared<ConsoleLog>();
    return *m_log;
}

void BatchController::enterBusyState()
{
    m_running = true;
    m_views.stopAction->setEnabled(true);
    updateResumeAction();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_views.progressBar->setRange(0, m_views.videos->count() * StepsPerVideo);
    m_views.progressBar->setValue(0);
    m_views.progressBar->setFormat(QStringLiteral("0%"));
    m_views.progressBar->setTextVisible(true);
    m_views.progressBar->setVisible(true);
    m_views.setStatusText(QStringLiteral("Please wait..."));
    m_views.options->startButton->setEnabled(false);
}

void BatchController::leaveBusyState()
{
    m_views.setStatusText(summaryText());
    m_views.options->startButton->setEnabled(true);
    m_views.progressBar->setVisible(false);
    if (m_estimate)
        m_estimate->stop();
    QApplication::restoreOverrideCursor();
    m_running = false;
    m_batchEnded = true;
    m_views.stopAction->setEnabled(false);
    updateResumeAction();
    if (m_engine) {
        m_engine->deleteLater();
        m_engine = nullptr;
    }
    m_desktop.beep();
    showFailureSummary();
    if (m_exitAfterBatch)
        StampreelApplication::requestTerminate();
}

QString BatchController::summaryText() const
{
    QStringList parts;
    for (const auto status : {VideoOutcome::Status::OK, VideoOutcome::Status::Failed, VideoOutcome::Status::Error,
                              VideoOutcome::Status::Stopped}) {
        if (const int n = m_ended[int(status)]; n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(StatusText(status));
    }
    return parts.isEmpty() ? QStringLiteral("Done: no video ran")
                           : QStringLiteral("Done: ") + parts.join(QStringLiteral(", "));
}

void BatchController::showFailureSummary()
{
    if (m_unshownFailures.isEmpty())
        return;
    QStringList entries;
    for (const auto& [path, reason] : std::as_const(m_unshownFailures))
        entries << path + QStringLiteral("\r") + reason;
    m_unshownFailures.clear();
    const QString heading = entries.size() == 1 ? QStringLiteral("1 video failed:")
                                                : QStringLiteral("%1 videos failed:").arg(entries.size());
    m_desktop.messageBox(m_views.window, errorCaption(),
                         heading + QStringLiteral("\r\r") + entries.join(QStringLiteral("\r\r")),
                         Desktop::Icon::Error);
}

void BatchController::startBatch()
{
    runBatch(false);
}

void BatchController::resumeBatch()
{
    runBatch(true);
}

void BatchController::runBatch(bool resume)
{
    if (m_running)
        return;
    if (m_views.videos->count() == 0) {
        m_desktop.messageBox(m_views.window, TranslateText(QStringLiteral("WARNING")),
                             TranslateText(QStringLiteral("Add video files!")), Desktop::Icon::Warning);
        return;
    }
    // START takes the focus, so that the font size box settles its value.
    m_views.options->startButton->setFocus(Qt::OtherFocusReason);
    if (m_views.options->destinationEdit->text().trimmed().isEmpty()) {
        m_desktop.messageBox(m_views.window, errorCaption(),
                             TranslateText(QStringLiteral("Destination folder is empty.")),
                             Desktop::Icon::Error);
        return;
    }

    // Every output is read back before it counts as OK: without the reader
    // each video would be encoded only to be thrown away.
    if (ReaderMissing()) {
        m_desktop.messageBox(m_views.window, errorCaption(), TranslateText(ReaderMissingText()),
                             Desktop::Icon::Error);
        return;
    }

    enterBusyState();
    m_unshownFailures.clear();
    std::fill(std::begin(m_ended), std::end(m_ended), 0);
    // What is OK stays OK; every other row runs again from the start.
    const auto isOK = [this](int row) { return m_views.videos->status(row) == QStringLiteral("OK"); };
    if (resume) {
        for (int row = 0; row < m_views.videos->count(); ++row) {
            if (!isOK(row))
                m_views.videos->setStatus(row, QString());
        }
    } else {
        m_views.videos->clearStatuses();
    }
    // A folder that cannot be made shows up as each video's encoder failure.
    QDir().mkpath(m_views.options->destinationEdit->text());
    QCoreApplication::processEvents();
    if (!m_running)
        return; // ended while the busy state was drawn

    const QString work = m_views.options->workFolder();
    BatchSource source;
    // The batch follows the rows, not their positions: rows deleted or added
    // meanwhile neither shift an outcome onto another row nor run twice.
    if (resume)
        m_views.videos->startQueue([isOK](int row) { return isOK(row); });
    else
        m_views.videos->startQueue();
    source.next = [this]() -> std::optional<BatchItem> {
        VideoList& videos = *m_views.videos;
        const int row = videos.takeNextInQueue();
        if (row < 0)
            return std::nullopt;
        return BatchItem{row, videos.path(row), videos.id(row)};
    };
    source.options = [this] { return m_views.options->currentOptions(); };
    BatchTools tools{work, EncoderProgram(Paths::programFolder(), work), ReaderProgram()};
    m_engine = new BatchEngine(source, tools, this);
    m_engine->setJobs(m_views.videosAtOnce ? qMax(1, m_views.videosAtOnce()) : 1);
    connect(m_engine, &BatchEngine::imageMissing, this, [this](int, const QString& image) {
        showBatchBox(TranslateText(QStringLiteral("Image file not found!")) + QStringLiteral("\r\r") + image);
    });
    if (!m_estimate) {
        m_estimate = new BatchEstimate([this] { return m_views.videos->count(); },
                                       [this](int i) { return m_views.videos->path(i); }, this);
        connect(m_estimate, &BatchEstimate::changed, m_views.progressBar, &QProgressBar::setFormat);
    }
    connect(m_engine, &BatchEngine::videoStarted, m_estimate, [this](int index) { m_estimate->videoStarted(index); });
    connect(m_engine, &BatchEngine::progress, m_estimate, &BatchEstimate::progress);
    connect(m_engine, &BatchEngine::videoFinished, m_estimate,
            [this](const VideoOutcome& outcome) { m_estimate->videoFinished(outcome.index); });
    m_estimate->start(tools.reader);
    connect(m_engine, &BatchEngine::videoStarted, this,
            [this](int index, const QString&, const QString&, const QString& commandLine) {
                // Rows added meanwhile count too: the bar follows the list.
                m_views.progressBar->setMaximum(m_views.videos->count() * StepsPerVideo);
                m_views.progressBar->setValue(index * StepsPerVideo);
                m_views.logPane->setPlainText(commandLine);
            });
    connect(m_engine, &BatchEngine::progress, this, [this](int index, double done, double duration) {
        if (duration > 0)
            m_views.progressBar->setValue(index * StepsPerVideo +
                                          int(qBound(0.0, done / duration, 1.0) * (StepsPerVideo - 1)));
    });
    // The row of a video under way shows how far it is.
    connect(m_engine, &BatchEngine::videoProgress, this, [this](quint64 id, int index, double done, double duration) {
        const int row = m_views.videos->rowOf(id, index);
        if (row >= 0 && duration > 0)
            m_views.videos->setStatus(row, QStringLiteral("%1%").arg(int(qBound(0.0, done / duration, 1.0) * 100)));
    });
    connect(m_engine, &BatchEngine::videoFinished, this, &BatchController::videoFinished);
    connect(m_engine, &BatchEngine::finished, this, [this] { leaveBusyState(); });
    m_engine->start();
}

void BatchController::videoFinished(const VideoOutcome& outcome)
{
    log() = outcome.log;
    m_views.logPane->setPlainText(outcome.log.text());
    // The outcome belongs to the row of the video that ran, wherever it
    // stands now; to none when that row is gone.
    const int row = m_views.videos->rowOf(outcome.id, outcome.index);
    ++m_ended[int(outcome.status)];
    const QString text = outcome.fontMissing ? TranslateText(QStringLiteral("Font file not found!")) +
                                                   QStringLiteral("\r\r") + outcome.fontPath
                                             : outcome.message;
    if (row >= 0) {
        // The row keeps why it is not OK, to be read after the batch.
        const bool ok = outcome.status == VideoOutcome::Status::OK;
        QString reason = ok ? QString() : text;
        if (outcome.status == VideoOutcome::Status::Stopped && reason.isEmpty())
            reason = QStringLiteral("The batch was stopped before this video was done.");
        m_views.videos->setStatus(row, StatusText(outcome.status), reason.replace(QLatin1Char('\r'), QLatin1Char('\n')),
                                  ok ? outcome.outputPath : QString());
    }
    m_views.progressBar->setMaximum(m_views.videos->count() * StepsPerVideo);
    m_views.progressBar->setValue((outcome.index + 1) * StepsPerVideo);
    if (outcome.status == VideoOutcome::Status::Failed) {
        // Unattended, the batch goes on; the failures are told once, at its end.
        if (!m_views.pauseOnFailures || m_views.pauseOnFailures())
            showBatchBox(text);
        else
            m_unshownFailures.append({outcome.inputPath, text});
    }
}

void BatchController::showBatchBox(const QString& text)
{
    // With several videos at once another one may fail while a box is
    // open: its box follows once this one is closed, and meanwhile no
    // further video starts.
    if (m_openBoxes > 0) {
        m_waitingBoxes << text;
        return;
    }
    QPointer<BatchEngine> engine = m_engine;
    if (engine)
        engine->hold();
    ++m_openBoxes;
    m_desktop.messageBox(m_views.window, errorCaption(), text, Desktop::Icon::Error);
    while (!m_waitingBoxes.isEmpty())
        m_desktop.messageBox(m_views.window, errorCaption(), m_waitingBoxes.takeFirst(), Desktop::Icon::Error);
    --m_openBoxes;
    if (engine)
        engine->release();
}

void BatchController::stopBatch()
{
    if (!m_engine || !m_running)
        return;
    // The encoder may take a moment to let go: say at once that Stop was
    // heard.
    if (!m_engine->stopRequested())
        m_views.setStatusText(QStringLiteral("Stopping..."));
    m_engine->stop();
}

void BatchController::terminateProgram(bool stopBatch)
{
    if (!m_running) {
        StampreelApplication::requestTerminate();
        return;
    }
    // The batch ends first: played out to its last video, or stopped.
    m_exitAfterBatch = true;
    if (!stopBatch)
        return;
    if (m_engine)
        m_engine->stop();
    // The batch ends once the stopped encoder is gone. A box that is open
    // keeps it from ending: that box's event loop ends with the program's,
    // now, and so does any other after a while.
    if (m_openBoxes > 0)
        StampreelApplication::requestTerminate();
    else
        QTimer::singleShot(TerminationGraceMilliseconds, qApp, &StampreelApplication::requestTerminate);
}
