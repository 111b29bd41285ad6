#pragma once

#include <QByteArray>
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
    // The line at position i, cut at MaxLineLength characters; empty outside.
    QString line(int i) const;
    const QString& text() const;
    // The text as UTF-8.
    const QByteArray& bytes() const { return m_bytes; }

private:
    void growLarge(qsizetype needed);

    QByteArray m_bytes;
    QList<qsizetype> m_breaks; // byte positions of the line feeds
    qsizetype m_appendBase = 0;
    mutable QString m_text; // the decoded text, once asked for
    mutable bool m_textValid = true;
};
