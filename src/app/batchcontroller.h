#pragma once

#include <QObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BatchEngine;
class BatchEstimate;
class ConsoleLog;
class Desktop;
class OptionsPanel;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QWidget;
class VideoList;
struct VideoOutcome;

// What the batch shows itself in and takes its work from: the main window's
// parts, handed in so that the batch needs no window of its own.
struct BatchViews {
    QWidget* window = nullptr;              // parent of the batch's boxes
    OptionsPanel* options = nullptr;        // the options, START and the destination
    VideoList* videos = nullptr;            // the rows the batch works through
    QPlainTextEdit* logPane = nullptr;      // the latest encoder run's record
    QProgressBar* progressBar = nullptr;    // shown only while a batch runs
    QAction* stopAction = nullptr;          // enabled only while a batch runs
    // Enabled while no batch runs and, after a batch, some row is not OK.
    QAction* resumeAction = nullptr;
    std::function<void(const QString&)> setStatusText;
    // Whether a failed video holds the batch with a box of its own (none
    // given: it does). Asked at each failure.
    std::function<bool()> pauseOnFailures;
    // How many videos to encode at once (none given: one), read at START.
    std::function<int()> videosAtOnce;
};

// Runs the batch for the main window: START's checks, the busy state, the
// engine, the percentage and time left in the progress bar, the failure
// boxes, Stop, and the program's end after a running batch.
class BatchController : public QObject {
    Q_OBJECT
public:
    BatchController(Desktop& desktop, BatchViews views, QObject* parent = nullptr);
    // A batch still running ends here: its encoder is killed and its
    // unfinished output removed.
    ~BatchController() override;

    bool isRunning() const { return m_running; }
    // The record of the latest encoder run (the log pane shows the same text).
    ConsoleLog& log();

    // Ends the program, after the running batch: played out to its end
    // (Exit, the close box), or stopped first (stopBatch: a termination
    // signal), in which case the program ends within 3 s.
    void terminateProgram(bool stopBatch);

public slots:
    // START: runs the batch over the list.
    void startBatch();
    // Resume Batch: runs the batch over the rows that are not OK, with the
    // options as they stand now.
    void resumeBatch();
    // Stops the running batch.
    void stopBatch();

private:
    // Every row, or only those that are not OK.
    void runBatch(bool resume);
    void updateResumeAction();
    void enterBusyState();
    void leaveBusyState();
    void videoFinished(const VideoOutcome& outcome);
    // A failure box of the batch; the batch goes on when it is closed.
    void showBatchBox(const QString& text);
    // The one box at the end of a batch that did not pause on its failures.
    void showFailureSummary();
    // What the batch came to, for the status bar: "Done: 3 OK, 1 Failed".
    QString summaryText() const;

    Desktop& m_desktop;
    BatchViews m_views;
    std::shared_ptr<ConsoleLog> m_log;
    bool m_running = false;
    BatchEngine* m_engine = nullptr;     // the running batch
    BatchEstimate* m_estimate = nullptr; // its percentage and time left, in the bar's text
    bool m_exitAfterBatch = false;
    bool m_batchEnded = false; // a batch has run in this window
    int m_openBoxes = 0; // batch boxes open now
    // Failure boxes waiting for the open one to close: one box at a time.
    QStringList m_waitingBoxes;
    // The failures that showed no box of their own: each video's path and
    // its reason, in the order they failed.
    QList<QPair<QString, QString>> m_unshownFailures;
    // How many videos of the batch ended OK, Failed, Error and Stopped.
    int m_ended[4] = {};
};
