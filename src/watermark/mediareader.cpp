#include "mediareader.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {

// An answer is one short line; a reader that sends more without ending the
// line is broken.
constexpr qint64 MaxAnswerBytes = 64 * 1024;

QString readerName()
{
    return QStringLiteral("stampreel-reader");
}

MediaReading unchecked(const QString& reason)
{
    MediaReading reading;
    reading.verdict = MediaReading::Verdict::Unchecked;
    reading.reason = reason;
    return reading;
}

// A name as the reader's requests carry it: absolute, so that it does not
// depend on the reader's folder, its bytes percent-encoded (the slash may
// stand as itself).
QByteArray requestPath(const QString& path)
{
    // No name at all is this process's folder, which is no file.
    const QString absolute = path.isEmpty() ? QDir::currentPath() : QFileInfo(path).absoluteFilePath();
    return QFile::encodeName(absolute).toPercentEncoding("/");
}

double seconds(const QJsonValue& value)
{
    const double d = value.toDouble(-1);
    return std::isfinite(d) && d >= 0 ? d : -1;
}

} // namespace

namespace {

QString notUnderstood()
{
    return QStringLiteral("The video could not be checked: the reader's answer was not understood.");
}

MediaStream::Type streamType(const QString& name)
{
    using T = MediaStream::Type;
    static const QList<QPair<QString, T>> types = {{QStringLiteral("video"), T::Video},
                                                   {QStringLiteral("audio"), T::Audio},
                                                   {QStringLiteral("subtitle"), T::Subtitle},
                                                   {QStringLiteral("data"), T::Data},
                                                   {QStringLiteral("attachment"), T::Attachment}};
    for (const auto& [text, type] : types) {
        if (text == name)
            return type;
    }
    return T::Unknown;
}

// The stream list of an answer; streamCount stays -1 without one.
void parseStreams(const QJsonObject& o, MediaReading& r)
{
    const QJsonValue list = o.value(QStringLiteral("streams"));
    const QJsonValue count = o.value(QStringLiteral("streamCount"));
    if (!list.isArray() || !count.isDouble())
        return;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject s = v.toObject();
        MediaStream stream;
        stream.index = s.value(QStringLiteral("index")).toInt(-1);
        if (stream.index < 0)
            continue; // names no stream the encoder could be given
        stream.type = streamType(s.value(QStringLiteral("type")).toString());
        stream.codec = s.value(QStringLiteral("codec")).toString();
        stream.language = s.value(QStringLiteral("language")).toString();
        stream.title = s.value(QStringLiteral("title")).toString();
        stream.attachedPicture = s.value(QStringLiteral("attachedPicture")).toBool();
        stream.textSubtitle = s.value(QStringLiteral("textSubtitle")).toBool();
        r.streams << stream;
    }
    r.streamCount = qMax(int(r.streams.size()), count.toInt());
}

// False when the line is no answer.
bool parseAnswer(const QByteArray& line, MediaReading& r)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    const QJsonObject o = document.object();
    const QString verdict = o.value(QStringLiteral("verdict")).toString();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        (verdict != QStringLiteral("ok") && verdict != QStringLiteral("failed") &&
         verdict != QStringLiteral("unchecked")))
        return false;
    r = MediaReading();
    r.verdict = verdict == QStringLiteral("ok")       ? MediaReading::Verdict::OK
                : verdict == QStringLiteral("failed") ? MediaReading::Verdict::Failed
                                                      : MediaReading::Verdict::Unchecked;
    r.reason = o.value(QStringLiteral("reason")).toString();
    r.detail = o.value(QStringLiteral("detail")).toString();
    r.readable = o.value(QStringLiteral("readable")).toBool();
    r.hasVideo = o.value(QStringLiteral("video")).toBool();
    r.duration = seconds(o.value(QStringLiteral("duration")));
    r.durationEstimated = o.value(QStringLiteral("durationEstimated")).toBool();
    r.measured = seconds(o.value(QStringLiteral("measured")));
    r.width = o.value(QStringLiteral("width")).toInt();
    r.height = o.value(QStringLiteral("height")).toInt();
    r.rotation = o.value(QStringLiteral("rotation")).toInt();
    r.displayWidth = o.value(QStringLiteral("displayWidth")).toInt();
    r.displayHeight = o.value(QStringLiteral("displayHeight")).toInt();
    r.frameRate = qMax(0.0, o.value(QStringLiteral("frameRate")).toDouble());
    parseStreams(o, r);
    if (r.verdict != MediaReading::Verdict::OK && r.reason.isEmpty())
        r.reason = QStringLiteral("The video could not be checked.");
    return true;
}

} // namespace

MediaReading ParseReaderAnswer(const QByteArray& line)
{
    MediaReading r;
    return parseAnswer(line, r) ? r : unchecked(notUnderstood());
}

MediaReader::MediaReader(QObject* parent) : QObject(parent), m_program(defaultProgram())
{
    qRegisterMetaType<MediaReading>();
    m_limit = new QTimer(this);
    m_limit->setSingleShot(true);
    // A coarse timer may fire a little early: a limit is never shorter than said.
    m_limit->setTimerType(Qt::PreciseTimer);
    connect(m_limit, &QTimer::timeout, this, &MediaReader::onTimeLimit);
}

// The readers killed before are children still: their destructors reap them.
MediaReader::~MediaReader()
{
    stop();
}

QString MediaReader::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + readerName();
}

void MediaReader::setTimeLimit(int milliseconds)
{
    m_timeLimitMs = qMax(1, milliseconds);
}

void MediaReader::setNiceness(int niceness)
{
    m_niceness = qBound(0, niceness, 19);
    applyNiceness();
}

void MediaReader::applyNiceness()
{
    // Before the reader runs, what its start applied may still be on its
    // way: the started handler comes back here.
    if (!m_process || !m_process->isRunning() || m_processNiceness == m_niceness)
        return;
    if (m_process->changeNiceness(m_niceness)) {
        m_processNiceness = m_niceness;
        return;
    }
    // Raising a priority again takes a privilege this process may not have:
    // a new reader starts at the new value instead.
    m_replaceWhenIdle = true;
    if (!m_current.id)
        retireReader();
}

quint64 MediaReader::probe(const QString& path)
{
    return enqueue("probe " + requestPath(path) + '\n');
}

quint64 MediaReader::check(const QString& path, double expectedSeconds)
{
    const QByteArray expected = std::isfinite(expectedSeconds) && expectedSeconds >= 0
                                    ? QByteArray::number(expectedSeconds, 'f', 3)
                                    : QByteArrayLiteral("-1");
    return enqueue("check " + requestPath(path) + ' ' + expected + '\n');
}

quint64 MediaReader::enqueue(QByteArray line)
{
    Request request;
    request.id = ++m_lastId;
    request.line = std::move(line);
    m_queue.append(request);
    schedulePump();
    return request.id;
}

void MediaReader::cancel(quint64 id)
{
    if (m_current.id == id) {
        // The reader finishes it; its answer is dropped.
        m_current.cancelled = true;
        return;
    }
    m_queue.removeIf([id](const Request& r) { return r.id == id; });
    m_ready.removeIf([id](const QPair<quint64, MediaReading>& a) { return a.first == id; });
}

void MediaReader::stop()
{
    m_queue.clear();
    m_ready.clear();
    m_current = {};
    m_written = false;
    m_limit->stop();
    retireReader();
}

int MediaReader::pending() const
{
    return int(m_queue.size() + m_ready.size()) + (m_current.id && !m_current.cancelled ? 1 : 0);
}

qint64 MediaReader::processId() const
{
    return m_pid;
}

void MediaReader::schedulePump()
{
    // Always from the event loop, so that no answer is ever given inside the
    // call that asked for it.
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(this, &MediaReader::pump, Qt::QueuedConnection);
}

void MediaReader::pump()
{
    m_pumpScheduled = false;
    if (m_current.id || m_queue.isEmpty())
        return;
    if (m_replaceWhenIdle)
        retireReader();
    m_current = m_queue.takeFirst();
    m_written = false;
    if (!m_process)
        startReader();
    else
        writeCurrent();
}

void MediaReader::startReader()
{
    auto* process = new ChildProcess(this);
    // The reader gives up a little before this side does, so that a file
    // that is merely slow is answered without a new reader having to start.
    const int deadline = m_timeLimitMs - qMin(500, m_timeLimitMs / 4);
    process->setInputOpen(true);
    process->setErrorsForwarded(true);
    process->setNiceness(m_niceness);
    connect(process, &ChildProcess::readyRead, this, [this, process] {
        if (process == m_process)
            readAnswers();
    });
    connect(process, &ChildProcess::finished, this, [this, process](bool started) {
        if (process == m_process)
            onReaderEnded(!started);
    });
    m_process = process;
    m_processNiceness = m_niceness;
    process->start(m_program, {QStringLiteral("--deadline-ms"), QString::number(qMax(1, deadline))});
    if (process == m_process && process->isRunning()) {
        m_pid = process->processId();
        writeCurrent();
    }
}

void MediaReader::writeCurrent()
{
    if (!m_current.id || m_written || !m_process || !m_process->isRunning())
        return;
    m_written = true;
    m_process->write(m_current.line);
    // From here on: the time it waited in the queue or for the reader to
    // start does not count.
    m_limit->start(m_timeLimitMs);
}

void MediaReader::readAnswers()
{
    while (m_process && m_process->canReadLine()) {
        QByteArray line = m_process->readLine();
        line.chop(1);
        if (!m_current.id || !m_written)
            continue; // nothing was asked: not an answer
        MediaReading reading;
        if (!parseAnswer(line, reading)) {
            // Out of step or broken: its next line could not be trusted
            // either.
            retireReader();
            reading = unchecked(notUnderstood());
        }
        finishCurrent(reading);
    }
    if (m_process && m_process->bytesAvailable() > MaxAnswerBytes) {
        retireReader();
        if (m_current.id)
            finishCurrent(unchecked(notUnderstood()));
    }
}

void MediaReader::onTimeLimit()
{
    if (!m_current.id || !m_process)
        return;
    // An answer that is already in the pipe came in time.
    const quint64 id = m_current.id;
    m_process->takeWaitingOutput();
    readAnswers();
    if (m_current.id != id)
        return;
    retireReader();
    finishCurrent(unchecked(QStringLiteral("The video could not be read in time.")));
}

void MediaReader::onReaderEnded(bool failedToStart)
{
    // Answers written before it ended still count.
    readAnswers();
    retireReader();
    if (!m_current.id)
        return;
    finishCurrent(unchecked(
        failedToStart
            ? QStringLiteral("The video could not be checked: %1 could not be started.").arg(m_program)
            : QStringLiteral("The video could not be read: the reader stopped on it.")));
}

void MediaReader::finishCurrent(const MediaReading& reading)
{
    m_limit->stop();
    const Request done = m_current;
    m_current = {};
    m_written = false;
    schedulePump();
    if (done.cancelled)
        return;
    m_ready.append({done.id, reading});
    // Handed on from the event loop, outside the reader's own signals, so
    // that a handler may destroy this object and the reader with it.
    if (!m_deliverScheduled) {
        m_deliverScheduled = true;
        QMetaObject::invokeMethod(this, &MediaReader::deliver, Qt::QueuedConnection);
    }
}

void MediaReader::deliver()
{
    m_deliverScheduled = false;
    const QPointer<MediaReader> self(this);
    while (self && !m_ready.isEmpty()) {
        const QPair<quint64, MediaReading> answer = m_ready.takeFirst();
        emit answered(answer.first, answer.second);
    }
}

void MediaReader::retireReader()
{
    ChildProcess* process = m_process;
    m_replaceWhenIdle = false;
    if (!process)
        return;
    m_process = nullptr;
    m_pid = 0;
    process->disconnect(this);
    // The reader and anything it started go at once: it holds no work worth
    // ending cleanly.
    process->kill();
    // Reaped once it has ended; never deleted inside one of its own signals.
    if (!process->isRunning())
        process->deleteLater();
    else
        connect(process, &ChildProcess::finished, process, &QObject::deleteLater);
}
