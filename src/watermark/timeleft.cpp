/*
 * Formats progress text and estimates how long the rest of a batch will take. TimeLeftEstimator
 * keeps four parallel per-video lists (duration, pixels, finished, encoded) sized by
 * setVideoCount. Its setters fill those lists, and setProgress records which videos are finished
 * and how far the running ones are. doneUnits and totalUnits measure work in pixel-weighted media
 * seconds, in plain media seconds, or in videos, depending on what is known for every video.
 * fraction, percent and secondsLeft derive from those two, and text joins the results through
 * ProgressText.
 */
#include "timeleft.h"

#include <algorithm>
#include <cmath>

QString TimeLeftText(double seconds)
{
    // Far beyond any real batch; keeps the conversions below in range.
    constexpr double Longest = 1e10;
    // NaN and infinities count as Longest, and negative values count as 0.
    seconds = std::isfinite(seconds) ? std::clamp(seconds, 0.0, Longest) : Longest;
    // Rounded and at least 1, so 0.2 s reads "about 1 s left".
    const qint64 wholeSeconds = std::max<qint64>(1, qint64(std::llround(seconds)));
    if (wholeSeconds < 60)
        return QStringLiteral("about %1 s left").arg(wholeSeconds);
    // 89.6 s rounds to 90 whole seconds, so it lands here as llround(1.49) = 1 minute. 7290 s
    // gives 122 minutes, which becomes "about 2 h 2 min left".
    const qint64 minutes = std::max<qint64>(1, qint64(std::llround(seconds / 60)));
    if (minutes < 120)
        return QStringLiteral("about %1 min left").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QStringLiteral("about %1 h left").arg(hours);
    return QStringLiteral("about %1 h %2 min left").arg(hours).arg(rest);
}

QString ProgressText(int percent, std::optional<double> secondsLeft)
{
    QString text = QString::number(percent) + QLatin1Char('%');
    if (secondsLeft)
        text += QStringLiteral(" - ") + TimeLeftText(*secondsLeft);
    return text;
}

TimeLeftEstimator::TimeLeftEstimator(int videoCount)
{
    setVideoCount(videoCount);
}

void TimeLeftEstimator::setVideoCount(int count)
{
    count = std::max(0, count);
    // resize keeps the existing entries; new videos start unknown and unfinished.
    m_durations.resize(count, 0);
    m_pixels.resize(count, 0);
    m_finished.resize(count, false);
    m_encoded.resize(count, 0);
}

void TimeLeftEstimator::setDuration(int index, double seconds)
{
    if (index < 0 || index >= m_durations.size())
        return;
    m_durations[index] = std::isfinite(seconds) && seconds > 0 && seconds <= MaxMediaSeconds ? seconds : 0;
}

void TimeLeftEstimator::setPixels(int index, double pixels)
{
    if (index < 0 || index >= m_pixels.size())
        return;
    // Above 16K by 16K is no real picture.
    m_pixels[index] = std::isfinite(pixels) && pixels > 0 && pixels <= 16384.0 * 16384.0 ? pixels : 0;
}

namespace {
double finiteOrZero(double value)
{
    return std::isfinite(value) ? std::max(0.0, value) : 0;
}
} // namespace

void TimeLeftEstimator::setProgress(int videosDone, double currentMediaSeconds, double elapsedSeconds)
{
    const int done = std::clamp(videosDone, 0, int(m_durations.size()));
    for (int i = 0; i < m_finished.size(); ++i) {
        m_finished[i] = i < done;
        // Only the video at position done carries encoded seconds. When every video is done, no
        // video does.
        m_encoded[i] = i == done ? finiteOrZero(currentMediaSeconds) : 0;
    }
    m_elapsed = finiteOrZero(elapsedSeconds);
}

void TimeLeftEstimator::setProgress(const QList<int>& finished, const QHash<int, double>& running,
                                    double elapsedSeconds)
{
    m_finished.fill(false);
    m_encoded.fill(0);
    for (const int i : finished) {
        if (i >= 0 && i < m_finished.size())
            m_finished[i] = true;
    }
    for (auto it = running.begin(); it != running.end(); ++it) {
        // A video listed as finished ignores any running entry, since it already counts in full.
        if (it.key() >= 0 && it.key() < m_encoded.size() && !m_finished[it.key()])
            m_encoded[it.key()] = finiteOrZero(it.value());
    }
    m_elapsed = finiteOrZero(elapsedSeconds);
}

bool TimeLeftEstimator::allDurationsKnown() const
{
    return std::all_of(m_durations.begin(), m_durations.end(), [](double d) { return d > 0; });
}

bool TimeLeftEstimator::allPixelsKnown() const
{
    return std::all_of(m_pixels.begin(), m_pixels.end(), [](double p) { return p > 0; });
}

double TimeLeftEstimator::weight(int index, bool pixels) const
{
    return pixels ? m_pixels[index] : 1.0;
}

bool TimeLeftEstimator::allFinished() const
{
    return std::all_of(m_finished.begin(), m_finished.end(), [](bool f) { return f; });
}

double TimeLeftEstimator::doneUnits() const
{
    // In media seconds when every duration is known; else by count, where a
    // video under way counts by its share when its duration is known, else
    // not at all.
    const bool media = allDurationsKnown();
    // Pixel weights apply only on top of known durations.
    const bool pixels = media && allPixelsKnown();
    double done = 0;
    for (int i = 0; i < m_durations.size(); ++i) {
        const double d = m_durations[i];
        // With durations 100 and 50, the first finished and 25 s of the second encoded, done is
        // 125 of a total of 150. If the second duration were unknown, done would be 1 of 2 videos.
        if (m_finished[i])
            done += media ? d * weight(i, pixels) : 1;
        else if (d > 0)
            done += media ? std::min(m_encoded[i], d) * weight(i, pixels) : std::min(1.0, m_encoded[i] / d);
    }
    return done;
}

double TimeLeftEstimator::totalUnits() const
{
    // An empty list passes allDurationsKnown and gives a total of 0.
    if (!allDurationsKnown())
        return m_durations.size();
    const bool pixels = allPixelsKnown();
    double total = 0;
    for (int i = 0; i < m_durations.size(); ++i)
        total += m_durations[i] * weight(i, pixels);
    return total;
}

double TimeLeftEstimator::fraction() const
{
    const double total = totalUnits();
    if (total <= 0)
        return m_durations.isEmpty() ? 0 : 1;
    return std::clamp(doneUnits() / total, 0.0, 1.0);
}

int TimeLeftEstimator::percent() const
{
    // Only a non-empty batch with every video finished reaches 100. Otherwise a fraction of 0.999
    // still shows 99.
    if (!m_durations.isEmpty() && allFinished())
        return 100;
    // Rounded down, and never 100 while a video is still to be done.
    return std::min(99, int(std::floor(fraction() * 100)));
}

std::optional<double> TimeLeftEstimator::secondsLeft() const
{
    const double done = doneUnits();
    const double total = totalUnits();
    // There is no estimate before any work is done, before MinimumElapsed has passed, or once
    // everything is finished.
    if (done <= 0 || m_elapsed < MinimumElapsed || allFinished())
        return std::nullopt;
    // Work per wall second so far, overheads between videos included.
    const double speed = done / m_elapsed;
    // 125 units done in 50 s is 2.5 units per second, so the remaining 25 units take about 10 s.
    return std::max(0.0, total - done) / speed;
}

QString TimeLeftEstimator::text() const
{
    return ProgressText(percent(), secondsLeft());
}
