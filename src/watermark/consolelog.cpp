/*
 * Keeps console output as UTF-8 bytes plus the byte positions of its line feeds, so an append is a
 * copy and a scan, and decoding waits until a line or the text is read. beginAppend reserves room
 * at the end; commitAppend trims it to what was written, records new line feeds and drops the
 * cached text. Buffer grows on the heap up to LargeLog, then in huge-page-aligned anonymous
 * mappings.
 */
#include "consolelog.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr qsizetype LargeLog = 4 << 20;
constexpr qsizetype HugePage = 2 << 20;

// A fresh mapping of size bytes (a multiple of HugePage) that begins on a
// huge page boundary and asks for huge pages: filling fresh memory a small
// page at a time costs more than copying the output (page faults are dear
// on virtual machines).
char* mapLarge(qsizetype size)
{
    // One huge page more than asked, so an aligned stretch always fits: with HugePage 0x200000 and
    // the mapping at 0x7f0000101000, first is 0x7f0000200000, and the 0xff000 bytes before it and
    // the rest past first + size are unmapped.
    const size_t span = size_t(size + HugePage);
    void* const p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = quintptr(p);
    const quintptr first = (start + HugePage - 1) & ~quintptr(HugePage - 1);
    const quintptr last = first + quintptr(size);
    if (first > start)
        ::munmap(p, first - start);
    if (start + span > last)
        ::munmap(reinterpret_cast<void*>(last), start + span - last);
    ::madvise(reinterpret_cast<void*>(first), size_t(size), MADV_HUGEPAGE);
    return reinterpret_cast<char*>(first);
}

} // namespace

ConsoleLog::Buffer::Buffer(const Buffer& other)
{
    reserve(other.m_size);
    if (other.m_size > 0)
        std::memcpy(m_data, other.m_data, size_t(other.m_size));
    m_size = other.m_size;
}

ConsoleLog::Buffer::Buffer(Buffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)), m_mapped(std::exchange(other.m_mapped, false))
{
}

// Taken by value: the old contents are released when other is destroyed, heap or mapped alike.
ConsoleLog::Buffer& ConsoleLog::Buffer::operator=(Buffer other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_mapped, other.m_mapped);
    return *this;
}

ConsoleLog::Buffer::~Buffer()
{
    release();
}

void ConsoleLog::Buffer::release()
{
    // A mapping is unmapped at its whole capacity, not its size; clear() gives memory back the
    // same way.
    if (m_mapped)
        ::munmap(m_data, size_t(m_capacity));
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
    m_mapped = false;
}

void ConsoleLog::Buffer::clear()
{
    release();
}

void ConsoleLog::Buffer::resize(qsizetype size)
{
    reserve(size);
    m_size = size;
}

void ConsoleLog::Buffer::reserve(qsizetype capacity)
{
    if (capacity <= m_capacity)
        return;
    // Capacity at least doubles: from 1000 bytes, a request for 1001 reserves 2000.
    const qsizetype wanted = qMax(capacity, 2 * m_capacity);
    if (!m_mapped && wanted <= LargeLog) {
        void* const p = std::realloc(m_data, size_t(qMax<qsizetype>(wanted, 256)));
        if (!p)
            throw std::bad_alloc();
        m_data = static_cast<char*>(p);
        m_capacity = qMax<qsizetype>(wanted, 256);
        return;
    }
    // Mapped sizes are whole huge pages: a wish of 5 MiB plus one byte becomes 6 MiB.
    const qsizetype grown = (wanted + HugePage - 1) / HugePage * HugePage;
    if (m_mapped) {
        // Grown where it is when the addresses behind it are free, else its
        // pages move to a new place: neither copies the bytes.
        if (::mremap(m_data, size_t(m_capacity), size_t(grown), 0) != MAP_FAILED) {
            ::madvise(m_data, size_t(grown), MADV_HUGEPAGE);
            m_capacity = grown;
            return;
        }
        // In-place growth failed: the old pages are moved onto a fresh aligned mapping, and only
        // when that move fails are the used bytes copied and the old mapping dropped.
        char* const target = mapLarge(grown);
        if (::mremap(m_data, size_t(m_capacity), size_t(grown), MREMAP_MAYMOVE | MREMAP_FIXED, target) ==
            MAP_FAILED) {
            std::memcpy(target, m_data, size_t(m_size));
            ::munmap(m_data, size_t(m_capacity));
        }
        ::madvise(target, size_t(grown), MADV_HUGEPAGE);
        m_data = target;
        m_capacity = grown;
        return;
    }
    // First growth past LargeLog: the heap contents are copied once into a mapping, and from then
    // on the buffer stays mapped.
    char* const target = mapLarge(grown);
    if (m_size > 0)
        std::memcpy(target, m_data, size_t(m_size));
    std::free(m_data);
    m_data = target;
    m_capacity = grown;
    m_mapped = true;
}

void ConsoleLog::clear()
{
    m_bytes.clear();
    m_breaks.clear();
    m_text.clear();
    m_textValid = true;
}

bool ConsoleLog::endsInsideLine() const
{
    return !m_bytes.isEmpty() && m_bytes.data()[m_bytes.size() - 1] != '\n';
}

void ConsoleLog::addLine(const QString& s)
{
    // After abc, addLine("X") leaves abc, a line feed, X and a line feed.
    if (endsInsideLine())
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
    // Remembered for commitAppend; the returned pointer is good only until the buffer next grows.
    m_appendBase = m_bytes.size();
    m_bytes.resize(m_appendBase + size);
    return m_bytes.data() + m_appendBase;
}

void ConsoleLog::commitAppend(qsizetype written)
{
    const qsizetype base = m_appendBase;
    // The kept count is clamped to the reserved room: with 255 reserved, -1 keeps 0 bytes and 300
    // keeps 255.
    m_bytes.resize(base + qBound<qsizetype>(0, written, m_bytes.size() - base));
    m_textValid = false;
    const char* const start = m_bytes.data();
    const char* const end = start + m_bytes.size();
    // Only the new bytes are scanned, so m_breaks stays ascending and counts each line feed once.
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
    // An open last line counts: "a", line feed, "b" is two lines; "a" and a line feed is one.
    return int(m_breaks.size()) + (endsInsideLine() ? 1 : 0);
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
    QString line = QString::fromUtf8(m_bytes.data() + start, length);
    // With an ASCII line of 20000 bytes, 16384 are decoded and 4096 units kept.
    if (line.size() > MaxLineLength) {
        // Cut between characters: half of one beyond 16 bits would show as
        // a stray replacement mark wherever the line is shown or printed.
        line.truncate(line[MaxLineLength - 1].isHighSurrogate() ? MaxLineLength - 1 : MaxLineLength);
    }
    return line;
}

const QString& ConsoleLog::text() const
{
    if (!m_textValid) {
        m_text = QString::fromUtf8(m_bytes.data(), m_bytes.size());
        m_textValid = true;
    }
    return m_text;
}
