#include "durationprober.h"

#include "childprocess.h"
#include "commandline.h"

#include <QFileInfo>
#include <QTimer>

DurationProber::DurationProber(QObject* parent) : QObject(parent) {}

// The probes still running are children of this object: their destructors
// kill their groups.
DurationProber::~DurationProber() = default;

const MediaProbe* DurationProber::known(const QString& path) const
{
    const auto it = m_known.constFind(path);
    if (it == m_known.cend() || it->modified != QFileInfo(path).lastModified())
        return nullptr;
    return &it->result;
}

void DurationProber::probe(const QString& path)
{
    if (known(path) || m_running.contains(path))
        return;
    m_queue.removeAll(path);
    m_queue.prepend(path);
    startNext();
}

void DurationProber::startNext()
{
    // Few at a time: a batch of thousands must not start thousands at once,
    // and the encoder needs the processor more.
    constexpr int Parallel = 2;
    while (!m_queue.isEmpty() && m_running.size() < Parallel) {
        const QString path = m_queue.takeFirst();
        if (!known(path) && !m_running.contains(path))
            launch(path);
    }
}

void DurationProber::launch(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        // Not kept: a file may be put there later. Told from the event loop,
        // like every other answer.
        QTimer::singleShot(0, this, [this, path] {
            MediaProbe result;
            result.reason = NotAVideoText(path, QStringLiteral("not a regular file"));
            emit probed(path, result);
        });
        return;
    }
    auto* p = new ChildProcess(this);
    p->setSeparateErrors(true);
    p->setTimeLimit(m_timeLimitMs);
    const QDateTime modified = info.lastModified();
    m_running.insert(path, p);
    connect(p, &ChildProcess::finished, this, [this, p, path, modified](bool started, int code) {
        m_running.remove(path);
        p->deleteLater();
        MediaProbe result;
        if (!started) {
            // Not kept: the prober may be installed later.
            result.reason = QStringLiteral("The program ffprobe could not be started: ") + m_program;
            emit probed(path, result);
            startNext();
            return;
        }
        if (p->timedOut()) {
            // Not kept either: the file may read quickly another time.
            result.reason = QStringLiteral("The video could not be read in time.");
            emit probed(path, result);
            startNext();
            return;
        }
        if (code == 0) {
            result = ParseMediaProbe(QString::fromUtf8(p->readAll()));
        } else {
            const QStringList lines = EncoderOutputLines(QString::fromUtf8(p->readAllErrors()));
            QString words = EncoderComplaintAbout(lines, AbsoluteMediaPath(path));
            if (words.isEmpty() && !lines.isEmpty())
                words = lines.last();
            result.reason = NotAVideoText(path, words);
        }
        m_known.insert(path, {modified, result});
        emit probed(path, result);
        startNext();
    });
    p->start(m_program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("stream=codec_type:format=duration"), QStringLiteral("-of"),
                         QStringLiteral("default=noprint_wrappers=1"), AbsoluteMediaPath(path)});
}
