#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The longest media duration taken as real: about four months. A file or an
// encoder line that claims more is broken or hostile, and its number is
// treated as unknown rather than let loose on the estimate.
inline constexpr double MaxMediaSeconds = 1e7;

// "about 45 s left", "about 3 min left", "about 2 h 5 min left": seconds
// under a minute, minutes under two hours, then hours and minutes.
QString TimeLeftText(double seconds);

// "42% - about 3 min left", or "42%" alone without an estimate.
QString ProgressText(int percent, std::optional<double> secondsLeft);

// Estimates how much of a batch is done and how long the rest will take,
// from the encoding speed so far and the work of the videos still to come.
// A video's work is its displayed pixels times its duration: a 2160p second
// costs the encoder about 36 times a 360p one. Until every video's picture
// size is known the work is its duration alone, and until every duration is
// known it goes by the count of videos instead. Videos are addressed by their position
// in the batch; nothing here reads a clock or a file, the caller feeds it.
class TimeLeftEstimator {
public:
    explicit TimeLeftEstimator(int videoCount = 0);

    // The number of videos in the batch (rows may be added or removed while
    // it runs); durations beyond it are forgotten.
    void setVideoCount(int count);
    int videoCount() const { return int(m_durations.size()); }
    // The duration of the video at index, once it is known (from a probe, or
    // from the encoder's own "Duration:" line). Not above 0: unknown.
    void setDuration(int index, double seconds);
    // The displayed width times height of the video at index, once known.
    // Not above 0: unknown.
    void setPixels(int index, double pixels);
    // Where the batch stands: videosDone videos are finished, the one at
    // position videosDone has currentMediaSeconds encoded, and elapsedSeconds
    // of wall time have passed since the batch started.
    void setProgress(int videosDone, double currentMediaSeconds, double elapsedSeconds);
    // The same for a batch that runs several videos at once and finishes
    // them in any order: the videos at the positions in finished are over,
    // each position in running has that many media seconds encoded.
    void setProgress(const QList<int>& finished, const QHash<int, double>& running, double elapsedSeconds);

    // The part of the batch done, 0 to 1.
    double fraction() const;
    // Whole percent done, rounded down, 0 to 100.
    int percent() const;
    // The wall seconds the rest will take; none until there is a speed to go
    // by (some work done, and at least MinimumElapsed seconds passed).
    std::optional<double> secondsLeft() const;
    // ProgressText of the two above.
    QString text() const;

    static constexpr double MinimumElapsed = 1.0;

private:
    bool allDurationsKnown() const;
    bool allPixelsKnown() const;
    // What one media second of the video at index weighs: its pixels where
    // every video's are known, else 1.
    double weight(int index, bool pixels) const;
    // Work done and the whole, in media seconds when every duration is
    // known, else in videos.
    double doneUnits() const;
    double totalUnits() const;

    bool allFinished() const;

    QList<double> m_durations; // <= 0: not known
    QList<double> m_pixels;    // <= 0: not known
    QList<bool> m_finished;
    QList<double> m_encoded; // media seconds done of a video under way
    double m_elapsed = 0;
};
