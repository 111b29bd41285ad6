#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QProcess;

// Makes the child end with this process even when this process gets no
// chance to stop it (killed, crashed).
void EndWithThisProcess(QProcess* process);
// The encoder's (or ffprobe's) output as trimmed, non-empty lines.
QStringList EncoderOutputLines(const QString& output);
// The words after "path: " of the first line that complains about that file.
QString EncoderComplaintAbout(const QStringList& lines, const QString& path);
// "This file is not a video the encoder can read: ..." with the encoder's words.
QString NotAVideoText(const QString& path, const QString& words);

// ffprobe of the installation the encoder program comes from: beside it when
// it is a path, beside the "ffmpeg" found on PATH otherwise.
QString ProberFor(const QString& encoderProgram);

// What ffprobe found out about a file.
struct MediaProbe {
    bool readable = false; // ffprobe could open it
    bool hasVideo = false; // it has a video stream
    double duration = -1;  // seconds; below 0 when not known
    QString reason;        // when not readable or without video: why, in plain words
};
// Reads "-show_entries stream=codec_type:format=duration" output in the
// default form without wrappers.
MediaProbe ParseMediaProbe(const QString& probeOutput);

// Finds the duration and the video stream of files with ffprobe in the
// background, at most two at a time, the latest asked for first; results are
// kept per path and file time, so each file is asked about once.
class DurationProber : public QObject {
    Q_OBJECT
public:
    explicit DurationProber(QObject* parent = nullptr);
    ~DurationProber() override;

    void setProber(const QString& program) { m_program = program; }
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
    QHash<QString, Entry> m_known;
    QHash<QString, QPointer<QProcess>> m_running;
    QStringList m_queue;

    void startNext();
    void launch(const QString& path);
};
