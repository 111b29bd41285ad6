/*
 * Finds out, one file at a time, what a MediaReader reads from media files, as MediaProbe values.
 * probe() puts a path at the front of a queue. startNext() hands the first unknown regular file to
 * the reader. answered() converts the reading, caches it against the file's modification time and
 * moves on. Results arrive through probed().
 */
#include "durationprober.h"

#include "mediareader.h"

#include <QFileInfo>
#include <QTimer>

MediaProbe ProbeFromReading(const QString& path, const MediaReading& reading)
{
    MediaProbe probe;
    probe.readable = reading.readable;
    probe.hasVideo = reading.hasVideo;
    probe.duration = reading.trustedDuration();
    probe.displayWidth = reading.displayWidth;
    probe.displayHeight = reading.displayHeight;
    // An unchecked reading keeps the reader's reason; an unreadable file gets NotAVideoText,
    // preferring the detail; a readable file with video keeps the reason a default MediaProbe has.
    if (reading.verdict == MediaReading::Verdict::Unchecked)
        probe.reason = reading.reason;
    else if (!reading.readable)
        probe.reason = NotAVideoText(path, reading.detail.isEmpty() ? reading.reason : reading.detail);
    else if (!reading.hasVideo)
        probe.reason = QStringLiteral("This file has no video stream.");
    return probe;
}

DurationProber::DurationProber(QObject* parent) : QObject(parent), m_reader(new MediaReader(this))
{
    m_reader->setProgram(ReaderProgram());
    m_reader->setTimeLimit(TimeLimitMilliseconds);
    connect(m_reader, &MediaReader::answered, this, &DurationProber::answered);
}

// The reader, a child, is stopped with its whole group.
DurationProber::~DurationProber() = default;

void DurationProber::setProgram(const QString& program)
{
    m_reader->setProgram(program);
}

void DurationProber::setTimeLimit(int milliseconds)
{
    m_reader->setTimeLimit(milliseconds);
}

const MediaProbe* DurationProber::known(const QString& path) const
{
    const auto it = m_known.constFind(path);
    // An entry goes stale once the file's modification time differs from the one stored with it.
    if (it == m_known.cend() || it->modified != QFileInfo(path).lastModified())
        return nullptr;
    return &it->result;
}

void DurationProber::probe(const QString& path)
{
    // Already answered, or being read right now: nothing to queue.
    if (known(path) || (m_runningId && m_running == path))
        return;
    // Moved to the front even if already queued, so the latest request is read first.
    m_queue.removeAll(path);
    m_queue.prepend(path);
    startNext();
}

void DurationProber::startNext()
{
    while (!m_runningId && !m_queue.isEmpty()) {
        const QString path = m_queue.takeFirst();
        if (known(path))
            continue;
        const QFileInfo info(path);
        if (!info.isFile()) {
            // Not kept: a file may be put there later. Told from the event
            // loop, like every other answer.
            QTimer::singleShot(0, this, [this, path] {
                MediaProbe result;
                result.reason = NotAVideoText(path, QStringLiteral("not a regular file"));
                emit probed(path, result);
            });
            continue;
        }
        m_running = path;
        m_runningModified = info.lastModified();
        m_runningId = m_reader->probe(path);
    }
}

void DurationProber::answered(quint64 id, const MediaReading& reading)
{
    // An answer whose id is not the running probe's is dropped.
    if (id != m_runningId)
        return;
    const QString path = m_running;
    m_runningId = 0;
    m_running.clear();
    const MediaProbe result = ProbeFromReading(path, reading);
    // What the reader could not tell (out of time, a reader that died) may
    // go better another time: not kept.
    if (reading.verdict != MediaReading::Verdict::Unchecked)
        m_known.insert(path, {m_runningModified, result});
    emit probed(path, result);
    startNext();
}
