#include "mediaprobe.h"

#include "commandline.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// The child ends with this process even when this process gets no chance to
// stop it (killed, crashed).
void EndWithThisProcess(QProcess* process)
{
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127); // the parent is already gone
    });
}

QStringList EncoderOutputLines(const QString& output)
{
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

// The encoder's words after "name: ", for its complaint about one file.
QString EncoderComplaintAbout(const QStringList& lines, const QString& path)
{
    const QString prefix = path + QStringLiteral(": ");
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

QString NotAVideoText(const QString& path, const QString& words)
{
    QString text = QStringLiteral("This file is not a video the encoder can read:\n") + path;
    if (!words.isEmpty())
        text += QStringLiteral("\n(") + words + QLatin1Char(')');
    return text;
}

QString ProberFor(const QString& encoderProgram)
{
    const QString encoder = encoderProgram.contains(QLatin1Char('/'))
                                ? encoderProgram
                                : QStandardPaths::findExecutable(encoderProgram);
    const QString beside = ProberBeside(encoder);
    return beside.isEmpty() ? QStringLiteral("ffprobe") : beside;
}

MediaProbe ParseMediaProbe(const QString& probeOutput)
{
    MediaProbe probe;
    probe.readable = true;
    for (const QString& line : EncoderOutputLines(probeOutput)) {
        if (line == QStringLiteral("codec_type=video"))
            probe.hasVideo = true;
        else if (line.startsWith(QStringLiteral("duration="))) {
            bool ok = false;
            const double d = line.mid(9).toDouble(&ok);
            if (ok && std::isfinite(d) && d >= 0)
                probe.duration = d;
        }
    }
    if (!probe.hasVideo)
        probe.reason = QStringLiteral("This file has no video stream.");
    return probe;
}

// ---------------------------------------------------------------------------

DurationProber::DurationProber(QObject* parent) : QObject(parent) {}

DurationProber::~DurationProber()
{
    for (const QPointer<QProcess>& p : std::as_const(m_running)) {
        if (p) {
            p->disconnect();
            p->kill();
            p->waitForFinished(2000);
        }
    }
}

const MediaProbe* DurationProber::known(const QString& path) const
{
    const auto it = m_known.constFind(path);
    if (it == m_known.cend() || it->modified != QFileInfo(path).lastModified())
        return nullptr;
    return &it->result;
}

void DurationProber::probe(const QString& path)
{
    if (known(path) || m_running.value(path))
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
        if (!known(path) && !m_running.value(path))
            launch(path);
    }
}

void DurationProber::launch(const QString& path)
{
    auto* p = new QProcess(this);
    EndWithThisProcess(p);
    p->setStandardInputFile(QProcess::nullDevice());
    const QDateTime modified = QFileInfo(path).lastModified();
    m_running.insert(path, p);
    connect(p, &QProcess::finished, this, [this, p, path, modified](int code, QProcess::ExitStatus status) {
        m_running.remove(path);
        p->deleteLater();
        MediaProbe result;
        if (status == QProcess::NormalExit && code == 0) {
            result = ParseMediaProbe(QString::fromUtf8(p->readAllStandardOutput()));
        } else {
            const QStringList lines = EncoderOutputLines(QString::fromUtf8(p->readAllStandardError()));
            QString words = EncoderComplaintAbout(lines, AbsoluteMediaPath(path));
            if (words.isEmpty() && !lines.isEmpty())
                words = lines.last();
            result.reason = NotAVideoText(path, words);
        }
        m_known.insert(path, {modified, result});
        emit probed(path, result);
        startNext();
    });
    connect(p, &QProcess::errorOccurred, this, [this, p, path](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_running.remove(path);
        p->deleteLater();
        // Not kept: the prober may be installed later.
        MediaProbe result;
        result.reason = QStringLiteral("The program ffprobe could not be started: ") + m_program;
        emit probed(path, result);
        startNext();
    });
    p->start(m_program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("stream=codec_type:format=duration"), QStringLiteral("-of"),
                         QStringLiteral("default=noprint_wrappers=1"), AbsoluteMediaPath(path)});
}

// ---------------------------------------------------------------------------
