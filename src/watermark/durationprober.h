#pragma once

#include "mediaprobe.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class MediaReader;
struct MediaReading;

// Finds the duration, the video stream and the picture size of inputs in the
// background, through one long-lived media reader, one file at a time and
// the latest asked for first; results are kept per path and file time, so
// each file is asked about once. Only regular files are read: reading a pipe
// would take from its reader what it was sent. A file that takes longer than
// TimeLimitMilliseconds costs only its reader, which is replaced, and is
// answered "The video could not be read in time.".
class DurationProber : public QObject {
    Q_OBJECT
public:
    static constexpr int TimeLimitMilliseconds = 10000;

    explicit DurationProber(QObject* parent = nullptr);
    ~DurationProber() override;

    // The reader program (default: ReaderProgram()).
    void setProgram(const QString& program);
    void setTimeLimit(int milliseconds);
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
    void startNext();
    void answered(quint64 id, const MediaReading& reading);

    MediaReader* m_reader = nullptr;
    QHash<QString, Entry> m_known;
    QStringList m_queue;
    QString m_running; // the path the reader is reading now
    QDateTime m_runningModified;
    quint64 m_runningId = 0;
};

// The media reader's answer about an input as the prober gives it.
MediaProbe ProbeFromReading(const QString& path, const MediaReading& reading);
