#pragma once

#include "mediastream.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

class ChildProcess;
class QTimer;

// What the reader found out about a file.
struct MediaReading {
    enum class Verdict {
        OK,        // probe: a media file with a video stream; check: the output is good
        Failed,    // probe: no video that can be read; check: the output is no good
        Unchecked, // the reader could not tell: it ran out of time, crashed or could not start
    };
    Verdict verdict = Verdict::Unchecked;
    QString reason;                 // Failed and Unchecked: why, in plain words
    QString detail;                 // the media library's own words on a failure, or empty
    bool readable = false;          // it opened as a media file
    bool hasVideo = false;          // it has a video stream
    double duration = -1;           // the container's duration in seconds; below 0 when unknown
    bool durationEstimated = false; // that duration is a guess from the bit rate
    double measured = -1;           // check: how far the data really goes, in seconds; below 0 when unknown
    int width = 0;                  // the first video stream's picture as stored
    int height = 0;
    int rotation = 0;     // degrees clockwise it is turned for display, 0..359 (mostly 0, 90, 180, 270)
    int displayWidth = 0; // its size once turned
    int displayHeight = 0;
    double frameRate = 0; // 0 when unknown
    // The file's streams in its order, and how many it has (more than
    // listed when the list was cut short); -1 when the answer named none.
    QList<MediaStream> streams;
    int streamCount = -1;

    // The duration to judge an output by: below 0 when unknown or only a
    // guess, so that a guess can never fail a good output.
    double trustedDuration() const { return durationEstimated ? -1 : duration; }
};
Q_DECLARE_METATYPE(MediaReading)

// Reads media files through one long-lived stampreel-reader child, so that a
// file that crashes or hangs the media library takes down only that child.
//
// Requests queue and go to the reader one at a time; each is answered once,
// in the order asked, through answered(), always from the event loop (never
// inside a call to this object), so that a handler may ask again, stop or
// destroy the reader. The reader starts with the first request. A request
// that takes longer than timeLimit() from the moment it is written to the
// reader (its time in the queue does not count), or during which the reader
// dies, is answered Unchecked; the reader's whole process group is then
// killed and a fresh reader starts for the next request.
//
// The reader is a ChildProcess: it leads a process group of its own and is
// killed by the system when this process dies; that death signal is tied to
// the thread that starts it, so use the reader from the main thread.
class MediaReader : public QObject {
    Q_OBJECT
public:
    explicit MediaReader(QObject* parent = nullptr);
    // Kills the reader's process group; requests still open get no answer.
    ~MediaReader() override;

    // stampreel-reader in the running program's folder.
    static QString defaultProgram();
    // Applies to readers started from now on.
    void setProgram(const QString& program) { m_program = program; }
    QString program() const { return m_program; }

    // Milliseconds one request may take once written (at least 1).
    void setTimeLimit(int milliseconds);
    int timeLimit() const { return m_timeLimitMs; }

    // The reader's nice value (0 to 19), applied to a running reader at once.
    // Where the system does not allow raising its priority again, the reader
    // is replaced by one at the new value once its request is answered.
    void setNiceness(int niceness);
    int niceness() const { return m_niceness; }

    // Queue a request; the id is unique for this object and comes back with
    // the answer. probe reads a file's header (duration, video stream, size,
    // rotation, frame rate); check judges an output made from a video of
    // expectedSeconds (below 0: unknown, and the output's length is then only
    // held against what its own header says). Pass an input's
    // trustedDuration().
    quint64 probe(const QString& path);
    quint64 check(const QString& path, double expectedSeconds);

    // A queued request is dropped; the answer of one being read is not
    // reported. Either way answered() never comes for it.
    void cancel(quint64 id);
    // Kills the reader's group and drops every request unanswered.
    void stop();

    // Requests asked for and not yet answered or cancelled.
    int pending() const;
    // The running reader's process id (which is also its process group's),
    // or 0.
    qint64 processId() const;

signals:
    void answered(quint64 id, const MediaReading& reading);

private:
    struct Request {
        quint64 id = 0;
        QByteArray line;
        bool cancelled = false;
    };

    quint64 enqueue(QByteArray line);
    void schedulePump();
    void pump();
    // The one place a reader is started.
    void startReader();
    void applyNiceness();
    void writeCurrent();
    void readAnswers();
    void onTimeLimit();
    void onReaderEnded(bool failedToStart);
    // Ends the request with the reader and hands its answer on.
    void finishCurrent(const MediaReading& reading);
    void deliver();
    void retireReader();

    QString m_program;
    int m_timeLimitMs = 10000;
    int m_niceness = 0;
    ChildProcess* m_process = nullptr;
    int m_processNiceness = 0; // what the running reader was given
    qint64 m_pid = 0;
    QTimer* m_limit = nullptr;
    QList<Request> m_queue;
    Request m_current; // id 0 when none
    bool m_written = false;
    QList<QPair<quint64, MediaReading>> m_ready; // answers not yet handed on
    bool m_replaceWhenIdle = false;
    bool m_pumpScheduled = false;
    bool m_deliverScheduled = false;
    quint64 m_lastId = 0;
};

// The answer line of stampreel-reader as a reading; Unchecked with a reason
// when it is not one.
MediaReading ParseReaderAnswer(const QByteArray& line);
