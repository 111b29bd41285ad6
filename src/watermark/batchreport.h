#pragma once

#include "batchengine.h"

#include <QByteArray>
#include <QString>

// One video's outcome as one line of JSON, for scripts and cluster jobs:
//
//   {"input":"/v/a.mp4","output":"/out/a.mp4","status":"OK","reason":null,
//    "seconds":1.234,"encoder_exit":0,
//    "check":{"exit":0,"timed_out":false,"streams":["video","audio"]}}
//
// reason is null when there is none; encoder_exit is null unless the encoder
// ran and exited by itself; check is null when the output was not read back.
// The line is plain ASCII ending in a line feed: every character outside
// printable ASCII is written as a \u escape, so that no name can break the
// line or depend on the reader's locale.
QByteArray OutcomeJsonLine(const VideoOutcome& outcome);

// A text as a JSON string, quotes included, in ASCII alone.
QByteArray JsonString(const QString& text);

// A file that several runs append whole lines to at once, on one machine or
// on a shared filesystem: each line goes in with one write to a descriptor
// opened with O_APPEND, under an exclusive lock on the file (on NFS the lock
// is what makes the client see the others' appends before writing its own),
// and is on the disk before the lock is let go.
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile();

    // Creates the file when it does not exist; what it holds stays.
    // Returns an empty text, or why the file cannot be written.
    QString open(const QString& path);
    bool isOpen() const { return m_fd >= 0; }
    // Appends one line (a line feed is put at the end when it has none).
    // Returns an empty text, or why the line did not go in whole.
    QString append(QByteArray line);

private:
    int m_fd = -1;
};
