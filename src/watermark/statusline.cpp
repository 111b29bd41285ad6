#include "statusline.h"

#include <cerrno>
#include <unistd.h>

QString BatchProgressLine(int videoNumber, int videoCount, const QString& progress)
{
    return QStringLiteral("video %1 of %2 - ").arg(videoNumber).arg(videoCount) + progress;
}

StatusLine::StatusLine(int fd) : m_fd(fd), m_enabled(::isatty(fd) == 1) {}

StatusLine::~StatusLine()
{
    clear();
}

void StatusLine::setEnabled(bool enabled)
{
    if (!enabled)
        clear();
    m_enabled = enabled && ::isatty(m_fd) == 1;
}

void StatusLine::show(const QString& text)
{
    if (!m_enabled || (m_shown && text == m_last))
        return;
    // Back to the start of the line, the text, and the rest of the line
    // erased: a shorter text leaves nothing of a longer one behind.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    write("\r" + line.toUtf8() + "\x1b[K");
    m_shown = true;
    m_last = text;
}

void StatusLine::clear()
{
    if (!m_enabled || !m_shown)
        return;
    write("\r\x1b[K");
    m_shown = false;
    m_last.clear();
}

void StatusLine::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a terminal that is gone: the status is not worth an error
        done += n;
    }
}
