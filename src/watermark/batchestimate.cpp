#include "batchestimate.h"

#include "durationprober.h"
#include "mediaprobe.h"

#include <QFileInfo>

BatchEstimate::BatchEstimate(std::function<int()> count, std::function<QString(int)> path, QObject* parent)
    : QObject(parent), m_count(std::move(count)), m_path(std::move(path))
{
}

BatchEstimate::~BatchEstimate() = default;

void BatchEstimate::start(const QString& prober)
{
    m_estimator = TimeLeftEstimator(m_count());
    m_clock.start();
    m_finished.clear();
    m_finishedSet.clear();
    m_running.clear();
    m_firstToCome = 0;
    m_highestPercent = 0;
    m_nextToProbe = 0;
    m_probing.clear();
    delete m_prober;
    m_prober = nullptr;
    if (!prober.isEmpty()) {
        m_prober = new DurationProber(this);
        m_prober->setProgram(prober);
        connect(m_prober, &DurationProber::probed, this, &BatchEstimate::probed);
        probeMore();
    }
    emit changed(text());
}

void BatchEstimate::videoStarted(int index)
{
    m_running.insert(index, 0);
    update();
}

void BatchEstimate::progress(int index, double doneSeconds, double durationSeconds)
{
    m_estimator.setVideoCount(m_count());
    if (durationSeconds > 0)
        m_estimator.setDuration(index, durationSeconds);
    m_running.insert(index, doneSeconds);
    update();
}

void BatchEstimate::videoFinished(int index)
{
    m_running.remove(index);
    if (!m_finishedSet.contains(index)) {
        m_finished << index;
        m_finishedSet.insert(index);
    }
    update();
}

void BatchEstimate::stop()
{
    // A probe still under way is ended with its prober.
    delete m_prober;
    m_prober = nullptr;
    m_probing.clear();
}

QString BatchEstimate::text() const
{
    m_highestPercent = qMax(m_highestPercent, m_estimator.percent());
    return ProgressText(m_highestPercent, m_estimator.secondsLeft());
}

void BatchEstimate::update()
{
    m_estimator.setVideoCount(m_count());
    m_estimator.setProgress(m_finished, m_running, m_clock.elapsed() / 1000.0);
    emit changed(text());
}

void BatchEstimate::probeMore()
{
    // One probe at a time, from the first video not yet asked about; the
    // videos before the first still to come are done and need none.
    while (m_firstToCome < m_count() &&
           (m_finishedSet.contains(m_firstToCome) || m_running.contains(m_firstToCome)))
        ++m_firstToCome;
    m_nextToProbe = qMax(m_nextToProbe, m_firstToCome);
    while (m_prober && m_probing.isEmpty() && m_nextToProbe < m_count()) {
        const int row = m_nextToProbe++;
        const QString path = m_path(row);
        // Only regular files: a pipe or device would give its data to the
        // prober instead of the encoder.
        if (!QFileInfo(path).isFile())
            continue;
        if (const MediaProbe* known = m_prober->known(path)) {
            m_estimator.setDuration(row, known->duration);
            m_estimator.setPixels(row, double(known->displayWidth) * known->displayHeight);
            continue;
        }
        m_probing.insert(path, row);
        m_prober->probe(path);
    }
}

void BatchEstimate::probed(const QString& path, const MediaProbe& result)
{
    const auto it = m_probing.constFind(path);
    if (it == m_probing.cend())
        return;
    const int row = it.value();
    m_probing.erase(it);
    // The row may have moved meanwhile: the duration belongs to the path.
    if (row < m_count() && m_path(row) == path) {
        m_estimator.setDuration(row, result.duration);
        m_estimator.setPixels(row, double(result.displayWidth) * result.displayHeight);
    }
    probeMore();
}
