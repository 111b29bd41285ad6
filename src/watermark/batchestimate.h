#pragma once

#include "timeleft.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <functional>

class DurationProber;
struct MediaProbe;

// A running batch's percentage and the time it has left ("42% - about 3 min
// left"), fed by the batch engine's reports, in the window and in
// stampreel-batch alike; several videos may run at once and end in any
// order. The durations of the videos
// still to come are found in the background, one file at a time so that the
// encoder keeps the processor, and only as far as the list goes: a list of a
// hundred thousand rows queues nothing up front. Each video weighs its
// displayed pixels times its duration (see TimeLeftEstimator); until every
// duration is known the estimate goes by the count of videos.
class BatchEstimate : public QObject {
    Q_OBJECT
public:
    // count and path read the batch's list as it stands now; rows are
    // addressed by position, as the batch addresses them.
    BatchEstimate(std::function<int()> count, std::function<QString(int)> path, QObject* parent = nullptr);
    ~BatchEstimate() override;

    // A batch begins; prober is the media reader that reads the durations (empty:
    // none, the estimate goes by count).
    void start(const QString& prober);
    // The video at index is under way.
    void videoStarted(int index);
    // Where the engine stands: the video at index has doneSeconds of
    // durationSeconds encoded (0: not known yet).
    void progress(int index, double doneSeconds, double durationSeconds);
    // The video at index is over.
    void videoFinished(int index);

    // The batch is over: no more probes.
    void stop();

    // ProgressText of the estimate now. The percentage shown never falls
    // during a batch: durations that arrive late, or rows added, may lower
    // the computed share, but a bar that runs backwards tells nothing.
    QString text() const;
    const TimeLeftEstimator& estimator() const { return m_estimator; }

signals:
    void changed(const QString& text);

private:
    void update();
    void probeMore();
    void probed(const QString& path, const MediaProbe& result);

    std::function<int()> m_count;
    std::function<QString(int)> m_path;
    DurationProber* m_prober = nullptr;
    TimeLeftEstimator m_estimator;
    QElapsedTimer m_clock;
    int m_nextToProbe = 0;
    mutable int m_highestPercent = 0;
    QHash<QString, int> m_probing; // path -> row, of the probe under way
    QList<int> m_finished;
    QSet<int> m_finishedSet;
    QHash<int, double> m_running; // media seconds done of each video under way
    int m_firstToCome = 0;        // no video before it is still to come
};
