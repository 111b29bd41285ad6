#pragma once

#include "mediaprobe.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class ChildProcess;

// Finds the duration and the video stream of files with ffprobe in the
// background, at most two at a time, the latest asked for first; results are
// kept per path and file time, so each file is asked about once. Only regular
// files are asked about: reading a pipe would take from its reader what it
// was sent. A probe that takes longer than TimeLimitMilliseconds is killed
// with its whole group and answered "could not be read in time".
class DurationProber : public QObject {
    Q_OBJECT
public:
    explicit DurationProber(QObject* parent = nullptr);
    ~DurationProber() override;

    static constexpr int TimeLimitMilliseconds = 10000;

    void setProber(const QString& program) { m_program = program; }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    // The cached answer, when the file has not changed since.
    const MediaProbe* known(const QString& path) const;
    // Queues a probe unless one for this path is queued or runs or the
    // answer is known.
    void probe(const QString& path);

signals:
    void probed(const QString& path, const MediaProbe& result);

private:
    struct Entry {
        QDateTime modified;
        MediaProbe result;
    };
    QString m_program = QStringLiteral("ffprobe");
    int m_timeLimitMs = TimeLimitMilliseconds;
    QHash<QString, Entry> m_known;
    QHash<QString, ChildProcess*> m_running;
    QStringList m_queue;

    void startNext();
    void launch(const QString& path);
};
