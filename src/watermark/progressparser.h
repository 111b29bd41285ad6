#pragma once

#include <QString>

// Follows the encoder's "Duration:" and "time=" output; fraction() is the part
// of the current video done, 0 until both are known.
class ProgressParser {
public:
    void feed(const QString& text);
    double fraction() const;
    // Media seconds: the input's length (0 until known) and how far the
    // encoder has come.
    double duration() const { return m_duration; }
    double time() const { return m_time; }

private:
    QString m_tail;
    double m_duration = 0;
    double m_time = 0;
};
