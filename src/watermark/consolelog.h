#pragma once

#include <QList>
#include <QString>

// The record of one encoder run: a text whose lines end with a line feed.
// A line feed at the very end begins no further line; a carriage return is
// an ordinary character, so progress lines stay inside one line.
class ConsoleLog {
public:
    static constexpr qsizetype MaxLineLength = 4096;

    void clear();
    // s becomes the new last line (a line break is put first when the text
    // ends inside a line).
    void addLine(const QString& s);
    // Appended unchanged; continues the last line when it is open.
    void appendOutput(const QString& t);

    int lineCount() const;
    // The line at position i, cut at MaxLineLength characters; empty outside.
    QString line(int i) const;
    const QString& text() const { return m_text; }

private:
    QString m_text;
    QList<qsizetype> m_breaks; // positions of the line feeds
};
