#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class ConsoleLog;

// UTF-8 decoding across reads: a character split between two reads arrives
// whole, invalid bytes become U+FFFD, nothing is dropped.
class Utf8StreamDecoder {
public:
    QString decode(const char* data, qsizetype size);
    // What is left of an unfinished character at the end of the stream.
    QString finish();

private:
    QByteArray m_pending;
};

struct RunHooks {
    // Each piece of decoded output, as it arrives (after it is in the log).
    std::function<void(const QString& text)> output;
    // Called every few tens of milliseconds while the child runs, so that the
    // caller can keep its window painting.
    std::function<void()> idle;
};

struct RunResult {
    bool started = false;
    int exitCode = -1; // -1 when the child did not end by exiting
    qint64 reads = 0;  // reads that brought bytes
};

inline constexpr char CommencingLine[] = "Commencing processing...";
inline constexpr char CompletedLine[] = "Processing completed successfully.";
inline constexpr char StarsLine[] = "**********************************";

// Runs the command line with "/bin/sh -c" in the working folder, standard input
// empty, standard output and standard error into one pipe read at most 255
// bytes at a time into the log, and waits for the child. The log gets the
// banner line before and the three closing lines after, in every case; so its
// line at lineCount() - 4 is the child's last output line, or the banner.
// environment: "NAME=value" entries set for the child on top of this
// process's environment. The child leads a process group of its own: when a
// hook throws, the whole group is stopped before the error goes on.
RunResult RunConsoleCommand(const QString& commandLine, const QString& workingFolder, ConsoleLog& log,
                            const RunHooks& hooks = {}, const QStringList& environment = {});
