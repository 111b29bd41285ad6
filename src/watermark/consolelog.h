#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

// The record of one encoder run: a text whose lines end with a line feed.
// A line feed at the very end begins no further line; a carriage return is
// an ordinary character, so progress lines stay inside one line.
//
// The text is kept as UTF-8 and decoded when it is read (invalid bytes read
// as U+FFFD), so that capturing a child's output costs little more than
// copying it.
class ConsoleLog {
public:
    static constexpr qsizetype MaxLineLength = 4096;

    void clear();
    // s becomes the new last line (a line break is put first when the text
    // ends inside a line).
    void addLine(const QString& s);
    // Appended unchanged; continues the last line when it is open.
    void appendOutput(const QString& t);
    // The same for UTF-8 text made of whole characters.
    void appendUtf8(const char* data, qsizetype size);
    // Room for up to size bytes of UTF-8 output at the end, to be filled and
    // then committed with the count written; until then the log is not read.
    // A character split between two appends reads whole once both are in.
    char* beginAppend(qsizetype size);
    void commitAppend(qsizetype written);

    int lineCount() const;
    // The line at position i, cut at MaxLineLength UTF-16 units (one less
    // when the cut would split a character); empty outside.
    QString line(int i) const;
    const QString& text() const;
    // The text as UTF-8; valid until the log next changes.
    QByteArrayView bytes() const { return {m_bytes.data(), m_bytes.size()}; }

private:
    // Bytes that grow at the end without being copied again once they are
    // large: a large buffer is a mapping of its own, on huge pages where the
    // system offers them, that grows by moving its pages.
    class Buffer {
    public:
        Buffer() = default;
        Buffer(const Buffer& other);
        Buffer(Buffer&& other) noexcept;
        Buffer& operator=(Buffer other) noexcept;
        ~Buffer();

        const char* data() const { return m_data; }
        char* data() { return m_data; }
        qsizetype size() const { return m_size; }
        bool isEmpty() const { return m_size == 0; }
        // Room for at least capacity bytes; what is there stays.
        void reserve(qsizetype capacity);
        void resize(qsizetype size);
        void clear();

    private:
        void release();

        char* m_data = nullptr;
        qsizetype m_size = 0;
        qsizetype m_capacity = 0;
        bool m_mapped = false;
    };

    bool endsInsideLine() const;

    Buffer m_bytes;
    QList<qsizetype> m_breaks; // byte positions of the line feeds
    qsizetype m_appendBase = 0;
    mutable QString m_text; // the decoded text, once asked for
    mutable bool m_textValid = true;
};
