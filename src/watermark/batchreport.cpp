#include "batchreport.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void appendHex4(QByteArray& out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xf];
}

QByteArray jsonNumberOrNull(int value, bool known)
{
    return known ? QByteArray::number(value) : QByteArrayLiteral("null");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Seconds with millisecond precision, or null when not known (below 0).
QByteArray secondsOrNull(double seconds)
{
    return seconds >= 0 ? QByteArray::number(seconds, 'f', 3) : QByteArrayLiteral("null");
}

} // namespace

QByteArray JsonString(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            appendHex4(out, c);
            appendHex4(out, text.at(++i).unicode());
        } else if (QChar::isSurrogate(c)) {
            // Half a pair is no character: a reader would refuse the line.
            appendHex4(out, 0xfffd);
        } else {
            appendHex4(out, c);
        }
    }
    out += '"';
    return out;
}

QByteArray OutcomeJsonLine(const VideoOutcome& o)
{
    QByteArray line = "{\"input\":" + JsonString(o.inputPath);
    line += ",\"output\":" + JsonString(o.outputPath);
    line += ",\"status\":" + JsonString(StatusText(o.status));
    line += ",\"reason\":" + (o.message.isEmpty() ? QByteArrayLiteral("null") : JsonString(o.message));
    line += ",\"seconds\":" + QByteArray::number(qMax(0.0, o.seconds), 'f', 3);
    line += ",\"encoder_exit\":" + jsonNumberOrNull(o.encoderExitCode, o.encoderExitCode >= 0);
    if (o.check.ran) {
        line += ",\"check\":{\"verdict\":" + JsonString(o.check.verdict);
        line += ",\"timed_out\":" + QByteArray(o.check.timedOut ? "true" : "false");
        line += ",\"readable\":" + QByteArray(o.check.readable ? "true" : "false");
        line += ",\"video\":" + QByteArray(o.check.hasVideo ? "true" : "false");
        line += ",\"seconds\":" + secondsOrNull(o.check.seconds);
        line += ",\"expected_seconds\":" + secondsOrNull(o.check.expectedSeconds) + "}";
    } else {
        line += ",\"check\":null";
    }
    line += "}\n";
    return line;
}

ReportFile::~ReportFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString ReportFile::open(const QString& path)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (path.isEmpty())
        return QStringLiteral("the report file's name is empty");
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return systemError(errno);
    m_fd = fd;
    return {};
}

QString ReportFile::append(QByteArray line)
{
    if (m_fd < 0)
        return QStringLiteral("the report file is not open");
    if (!line.endsWith('\n'))
        line += '\n';
    // Whole-file lock: every run takes turns, whatever the others' lines'
    // lengths. A filesystem without locks still gets the single O_APPEND
    // write, which a local one keeps whole.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int locked;
    do
        locked = ::fcntl(m_fd, F_SETLKW, &lock);
    while (locked != 0 && errno == EINTR);

    // Where the line begins, so that a line cut short can be taken back:
    // a reader then sees whole lines or none.
    struct stat before;
    const bool sized = ::fstat(m_fd, &before) == 0 && S_ISREG(before.st_mode);

    QString error;
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = systemError(n < 0 ? errno : EIO);
            break;
        }
        // Only a full disk or a size limit cuts a write to a file short;
        // the rest follows at once, still under the lock.
        done += n;
    }
    // Without the lock another run's line may follow the cut one: it stays.
    if (!error.isEmpty() && done > 0 && sized && locked == 0) {
        [[maybe_unused]] const int undone = ::ftruncate(m_fd, before.st_size);
    }
    if (error.isEmpty() && ::fdatasync(m_fd) != 0 && errno != EINVAL)
        error = systemError(errno);

    if (locked == 0) {
        lock.l_type = F_UNLCK;
        ::fcntl(m_fd, F_SETLK, &lock);
    }
    return error;
}
