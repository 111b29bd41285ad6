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

} // namespace Bench
