#pragma once

#include <QString>

// "video 3 of 10 - 42% - about 3 min left": videoNumber counts from 1;
// progress is a ProgressText.
QString BatchProgressLine(int videoNumber, int videoCount, const QString& progress);

// One line of a terminal, rewritten in place: each show() replaces what the
// line said before. Writes nothing at all unless the descriptor is a
// terminal, so that logs and pipes get only the program's own lines.
class StatusLine {
public:
    explicit StatusLine(int fd = 2);
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool enabled() const { return m_enabled; }
    // Turned off (for --quiet): nothing more is written.
    void setEnabled(bool enabled);

    void show(const QString& text);
    // Empties the line, before other output goes to the same terminal.
    void clear();

private:
    void write(const QByteArray& bytes);

    int m_fd;
    bool m_enabled;
    bool m_shown = false;
    QString m_last;
};
