#include "consolelog.h"

#include <cstring>
#include <sys/mman.h>

namespace {
constexpr qsizetype LargeLog = 4 << 20;
constexpr qsizetype HugePage = 2 << 20;
} // namespace

void ConsoleLog::growLarge(qsizetype needed)
{
    // Large output gets room in big steps, backed by huge pages where the
    // system offers them: filling fresh memory a small page at a time costs
    // more than copying the output (page faults are dear on virtual
    // machines).
    m_bytes.reserve(qMax(2 * m_bytes.capacity(), needed));
    const auto start = quintptr(m_bytes.constData());
    const quintptr first = (start + HugePage - 1) & ~quintptr(HugePage - 1);
    const quintptr last = (start + quintptr(m_bytes.capacity())) & ~quintptr(HugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void ConsoleLog::clear()
{
    m_bytes.clear();
    m_breaks.clear();
    m_text.clear();
    m_textValid = true;
}

void ConsoleLog::addLine(const QString& s)
{
    if (!m_bytes.isEmpty() && !m_bytes.endsWith('\n'))
        appendUtf8("\n", 1);
    appendOutput(s + QLatin1Char('\n'));
}

void ConsoleLog::appendOutput(const QString& t)
{
    const QByteArray utf8 = t.toUtf8();
    appendUtf8(utf8.constData(), utf8.size());
}

void ConsoleLog::appendUtf8(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    std::memcpy(beginAppend(size), data, size_t(size));
    commitAppend(size);
}

char* ConsoleLog::beginAppend(qsizetype size)
{
    m_appendBase = m_bytes.size();
    if (m_appendBase + size > m_bytes.capacity() && m_appendBase + size > LargeLog)
        growLarge(m_appendBase + size);
    m_bytes.resize(m_appendBase + size);
    return m_bytes.data() + m_appendBase;
}

void ConsoleLog::commitAppend(qsizetype written)
{
    const qsizetype base = m_appendBase;
    m_bytes.truncate(base + qMax<qsizetype>(0, written));
    m_textValid = false;
    const char* const start = m_bytes.constData();
    const char* const end = start + m_bytes.size();
    for (const char* p = start + base; p < end;) {
        const auto* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!feed)
            break;
        m_breaks.append(feed - start);
        p = feed + 1;
    }
}

int ConsoleLog::lineCount() const
{
    const bool openLine = !m_bytes.isEmpty() && !m_bytes.endsWith('\n');
    return int(m_breaks.size()) + (openLine ? 1 : 0);
}

QString ConsoleLog::line(int i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    const qsizetype start = i == 0 ? 0 : m_breaks[i - 1] + 1;
    const qsizetype end = i < m_breaks.size() ? m_breaks[i] : m_bytes.size();
    // A character takes at most four bytes: enough of a long line is decoded
    // for the characters that are kept.
    const qsizetype length = qMin(end - start, MaxLineLength * 4);
    return QString::fromUtf8(m_bytes.constData() + start, length).left(MaxLineLength);
}

const QString& ConsoleLog::text() const
{
    if (!m_textValid) {
        m_text = QString::fromUtf8(m_bytes);
        m_textValid = true;
    }
    return m_text;
}
