#include "timeleft.h"

#include <algorithm>
#include <cmath>

QString TimeLeftText(double seconds)
{
    const qint64 wholeSeconds = std::max<qint64>(1, qint64(std::llround(seconds)));
    if (wholeSeconds < 60)
        return QStringLiteral("about %1 s left").arg(wholeSeconds);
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
    while (m_durations.size() > count)
        m_durations.removeLast();
    while (m_durations.size() < count)
        m_durations.append(0);
}

void TimeLeftEstimator::setDuration(int index, double seconds)
{
    if (index < 0 || index >= m_durations.size())
        return;
    m_durations[index] = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void TimeLeftEstimator::setProgress(int videosDone, double currentMediaSeconds, double elapsedSeconds)
{
    m_videosDone = std::clamp(videosDone, 0, int(m_durations.size()));
    m_currentMedia = std::isfinite(currentMediaSeconds) ? std::max(0.0, currentMediaSeconds) : 0;
    m_elapsed = std::isfinite(elapsedSeconds) ? std::max(0.0, elapsedSeconds) : 0;
}

bool TimeLeftEstimator::allDurationsKnown() const
{
    return std::all_of(m_durations.begin(), m_durations.end(), [](double d) { return d > 0; });
}

double TimeLeftEstimator::doneUnits() const
{
    const bool running = m_videosDone < m_durations.size();
    const double current = running ? m_durations[m_videosDone] : 0;
    if (allDurationsKnown()) {
        double done = 0;
        for (int i = 0; i < m_videosDone; ++i)
            done += m_durations[i];
        return done + std::min(m_currentMedia, current);
    }
    // By count: the running video counts by its share when its duration is
    // known, else not at all.
    const double share = current > 0 ? std::min(1.0, m_currentMedia / current) : 0;
    return m_videosDone + share;
}

double TimeLeftEstimator::totalUnits() const
{
    if (!allDurationsKnown())
        return m_durations.size();
    double total = 0;
    for (double d : m_durations)
        total += d;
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
    if (m_videosDone >= m_durations.size() && !m_durations.isEmpty())
        return 100;
    // Rounded down, and never 100 while a video is still to be done.
    return std::min(99, int(std::floor(fraction() * 100)));
}

std::optional<double> TimeLeftEstimator::secondsLeft() const
{
    const double done = doneUnits();
    const double total = totalUnits();
    if (done <= 0 || m_elapsed < MinimumElapsed || m_videosDone >= m_durations.size())
        return std::nullopt;
    // Work per wall second so far, overheads between videos included.
    const double speed = done / m_elapsed;
    return std::max(0.0, total - done) / speed;
}

QString TimeLeftEstimator::text() const
{
    return ProgressText(percent(), secondsLeft());
}
