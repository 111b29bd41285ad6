#pragma once
// What the benchmarks that run whole programs share.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace Bench {

// Runs a program (no shell) to its end; true when it ended with 0. Its
// standard output goes to out when given.
inline bool run(const QString& program, const QStringList& args, const QString& folder = QString(),
                QByteArray* out = nullptr)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Ends the benchmark: a figure that cannot be measured is no figure.
[[noreturn]] inline void fail(const char* benchmark, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", benchmark, what);
    std::exit(1);
}

// Makes count two-second 320x240 clips with sound in the folder, named
// clip00.mp4, clip01.mp4, ...; false when the encoder could not.
inline bool makeClips(const QString& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!run(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=320x240:r=25:d=2"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=2"),
                  QStringLiteral("-shortest"),
                  folder + QStringLiteral("/clip%1.mp4").arg(i, 2, 10, QLatin1Char('0'))}))
            return false;
    }
    return true;
}

} // namespace Bench
