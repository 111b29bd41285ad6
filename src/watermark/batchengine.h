#pragma once

#include "consolelog.h"
#include "watermarkoptions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ConsoleChild;
class MediaReader;
class QTimer;
struct MediaReading;
struct TrackPlan;

// What became of one video.
struct VideoOutcome {
    enum class Status { OK, Failed, Error, Stopped };
    Status status = Status::Error;
    int index = -1; // the video's position when it was started
    quint64 id = 0; // the video's identity in its source (its position when the source gives none)
    QString inputPath;
    QString outputPath;
    QString commandLine;
    // Failed: the cause in plain words, or the encoder's last output line;
    // Error: the error's text.
    QString message;
    bool fontMissing = false;
    bool leftover = false; // something is left at the output name of a video that is not OK
    QString fontPath; // where the font was looked for
    ConsoleLog log;   // the record of this video's run
};
QString StatusText(VideoOutcome::Status status); // "OK", "Failed", "Error", "Stopped"

// One video a batch is to run: where it stands in the list now, its path,
// and an identity that outlives changes of the list.
struct BatchItem {
    int index = -1;
    QString path;
    quint64 id = 0;
};

// The videos a batch works through and the options for each. The engine
// asks for the next video before each one and options() at the start of
// each video, so rows and options changed during a batch apply from the
// next video. A list that changes while the batch runs gives next(); a fixed
// one may give count() and path() instead, its positions being identities.
struct BatchSource {
    std::function<int()> count;
    std::function<QString(int index)> path;
    std::function<WatermarkOptions()> options;
    // The next video, or none when the batch has run out of videos.
    std::function<std::optional<BatchItem>()> next;
};

// The tools a batch runs.
struct BatchTools {
    QString workFolder; // where the encoder runs and the font lies
    QString encoder;    // the encoder as the command line names it
    QString probe;      // the prober of the same installation (its path)
    int probeTimeoutMs = 10000;
};

// Runs a batch of videos through the encoder, driven by the event loop: start()
// returns at once, and the engine reports through its signals.
//
// For each video, in list order: derive the output name and claim it with an
// empty file, build the command line, run the encoder as a ConsoleChild
// ("exec" by the shell, so that the encoder itself leads its process group
// and dies with this process), follow its progress, then judge the output.
// A video is OK only when the encoder exited with 0 without reporting a full
// disk, the output is not empty, it could be flushed to disk, and the prober
// reads it back as a container with at least one video stream. Whatever is
// left at the output name of a video that is not OK is removed.
//
// Handlers of imageMissing() and videoFinished() may open modal boxes: the
// engine goes on only when they return, so the next video starts after the
// box is closed. Up to jobs() encoders run at once (1 by default), and up to
// as many checks, but no more than there are processors; with overlapChecks, the next encoder starts while the
// previous output is being read back. Start the engine on the main thread (see ConsoleChild).
class BatchEngine : public QObject {
    Q_OBJECT
public:
    BatchEngine(BatchSource source, BatchTools tools, QObject* parent = nullptr);
    ~BatchEngine() override; // stops and kills whatever still runs

    void setJobs(int jobs) { m_jobs = qMax(1, jobs); }
    int jobs() const { return m_jobs; }
    void setOverlapChecks(bool overlap) { m_overlapChecks = overlap; }
    // The reader that lists an input's tracks before its command line is
    // built, when every track is to be kept (default: stampreel-reader in
    // the program's folder). Set before start().
    void setReaderProgram(const QString& program) { m_readerProgram = program; }

    // Begins with the video at position 0; nothing happens while a batch runs.
    void start();
    // Stops every running encoder's whole group (TERM, KILL after
    // StopGraceMilliseconds), marks those videos Stopped, starts no further
    // video and then ends the batch; finished() follows.
    void stop();

    bool isRunning() const { return m_running; }
    bool stopRequested() const { return m_stopRequested; }

signals:
    // The image option names no file: the video goes on with the text only.
    void imageMissing(int index, const QString& imagePath);
    // The encoder is about to start for this video.
    void videoStarted(int index, const QString& inputPath, const QString& outputPath,
                      const QString& commandLine);
    // Media seconds done of this video and its length (0 while unknown).
    void progress(int index, double doneSeconds, double durationSeconds);
    // One video is over; the outcome's output is gone unless it is OK.
    void videoFinished(const VideoOutcome& outcome);
    // The batch is over: every video done, or stopped.
    void finished(bool stopped);

private:
    class Job;
    void pump();
    void startNext(const BatchItem& item);
    // With every track kept: the input's tracks are read first.
    void readTracks(Job* job);
    void tracksRead(quint64 request, const MediaReading& reading);
    // Builds the command line (with the plan for the input's tracks, when
    // every track is kept) and starts the encoder.
    void prepareEncoder(Job* job, const TrackPlan* tracks);
    // The next video of the source, asked for once and kept until started.
    const std::optional<BatchItem>& peekNext();
    void startEncoder(Job* job);
    void encoderDone(Job* job);
    void startWaitingChecks();
    void startCheck(Job* job);
    void checkDone(Job* job);
    void complete(Job* job);
    int encoding() const;

    BatchSource m_source;
    BatchTools m_tools;
    QString m_readerProgram;
    MediaReader* m_trackReader = nullptr; // made when first needed
    QList<Job*> m_active;
    QList<Job*> m_waitingToCheck; // in the order their encoders ended
    int m_next = 0; // the next position, for a source without next()
    std::optional<BatchItem> m_peeked;
    bool m_havePeeked = false;
    int m_jobs = 1;
    bool m_overlapChecks = false;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_pumping = false;
    bool m_pumpAgain = false;
};
