// Prints, in one run:
//  - 20 generated 2-second clips watermarked by stampreel-batch (which also
//    reads every output back with ffprobe before it calls it OK) next to the
//    same encoder command lines run by a plain shell script, and the ratio of
//    their wall times (at most 1.05 is the target);
//  - 50 MB of child output captured through the console runner (the capture
//    the batch uses) next to cat of the same bytes into a plain pipe reader,
//    and that ratio (at most 2 is the target).
// Usage: bench_batch [--capture-only] [path of stampreel-batch]
#include "watermark/consolelog.h"
#include "watermark/consolechild.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Clips = 20;
constexpr int Rounds = 3;
constexpr qint64 CaptureBytes = 50LL * 1024 * 1024;

using Bench::run;
using Bench::seconds;

[[noreturn]] void fail(const char* what)
{
    Bench::fail("bench_batch", what);
}

// Times capturing 50 MB of child output through the runner against cat of
// the same bytes into a plain pipe reader, prints both and gives the ratio.
double benchCapture(const QString& folder)
{
    // 50 MB of encoder-like text lines.
    const QString data = folder + QStringLiteral("/output.txt");
    QByteArray block;
    {
        QFile f(data);
        if (!f.open(QIODevice::WriteOnly))
            fail("cannot write the output file");
        const QByteArray line =
            "frame=  120 fps= 60 q=28.0 size=     256kB time=00:00:04.80 bitrate= 436.9kbits/s\n";
        while (block.size() < (1 << 20))
            block += line;
        block.truncate(1 << 20);
        for (qint64 written = 0; written < CaptureBytes; written += block.size())
            f.write(block);
    }
    double runnerBest = 1e9, pipeBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        ConsoleLog log;
        RunConsoleCommand(QStringLiteral("cat output.txt"), folder, log);
        runnerBest = std::min(runnerBest, seconds(t));
        // Every byte, in order, between the banner and the closing lines.
        const QByteArrayView kept = log.bytes();
        const qsizetype from = qsizetype(sizeof CommencingLine);
        if (kept.size() < from + CaptureBytes || !kept.startsWith(CommencingLine) ||
            log.line(log.lineCount() - 3) != QLatin1String(CompletedLine))
            fail("the runner lost output");
        for (qsizetype at = 0; at < CaptureBytes; at += block.size()) {
            if (kept.sliced(from + at, block.size()) != QByteArrayView(block))
                fail("the runner lost output");
        }
        if (log.lineCount() != int(CaptureBytes / block.size() * block.count('\n')) + 5)
            fail("the runner's log has the wrong lines");

        t.restart();
        FILE* pipe = ::popen(QFile::encodeName(QStringLiteral("cat '") + data + u'\'').constData(), "r");
        if (!pipe)
            fail("popen failed");
        static char buffer[1 << 16];
        qint64 total = 0;
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            total += qint64(n);
        ::pclose(pipe);
        pipeBest = std::min(pipeBest, seconds(t));
        if (total != CaptureBytes)
            fail("the pipe reader lost output");
    }
    std::printf("Capture 50 MB of child output (best of 3):\n");
    std::printf("  RunConsoleCommand %8.3f s\n", runnerBest);
    std::printf("  cat into a pipe   %8.3f s\n", pipeBest);
    const double captureRatio = runnerBest / pipeBest;
    std::printf("  ratio             %8.2f  (target <= 2: %s)\n", captureRatio,
                captureRatio <= 2 ? "met" : "NOT met");
    return captureRatio;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool captureOnly = args.removeAll(QStringLiteral("--capture-only")) > 0;
    const QString cli = !args.isEmpty() ? args.first()
                                        : QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                          QStringLiteral("/../src/app/stampreel-batch"));
    if (!captureOnly && !QFileInfo(cli).isExecutable())
        fail("stampreel-batch not found; give its path");
    const QString programFolder = QFileInfo(cli).absolutePath();
    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    if (captureOnly)
        return benchCapture(dir.path()) <= 2 ? 0 : 1;
    const QString in = dir.path() + QStringLiteral("/in");
    QDir().mkpath(in);

    std::printf("Generating %d 2-second 320x240 clips...\n", Clips);
    std::fflush(stdout);
    if (!Bench::makeClips(in, Clips))
        fail("could not generate the clips");

    double batchBest = 1e9, shellBest = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        // The shell runs the very command lines the batch runs, in the same
        // working folder, one after the other.
        const QString shellOut = dir.path() + QStringLiteral("/shell%1").arg(round);
        QDir().mkpath(shellOut);
        QByteArray lines;
        if (!run(cli, {QStringLiteral("--dry-run"), QStringLiteral("--dest"), shellOut, in}, {}, &lines))
            fail("dry run failed");
        const QString script = dir.path() + QStringLiteral("/run%1.sh").arg(round);
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            fail("cannot write the script");
        f.write("set -e\n");
        for (const QByteArray& line : lines.split('\n')) {
            if (!line.isEmpty())
                f.write(line + " </dev/null 2>&1 | cat >/dev/null\n");
        }
        f.close();
        // Taking turns at going first, so that neither profits from the
        // other warming the caches.
        auto timeShell = [&] {
            QElapsedTimer t;
            t.start();
            if (!run(QStringLiteral("/bin/sh"), {script}, programFolder))
                fail("shell loop failed");
            shellBest = std::min(shellBest, seconds(t));
            // The pipe hides the encoder's exit status: count what it wrote.
            const QFileInfoList written = QDir(shellOut).entryInfoList(QDir::Files);
            if (written.size() != Clips ||
                std::any_of(written.begin(), written.end(), [](const QFileInfo& f) { return f.size() == 0; }))
                fail("the shell loop did not write every clip");
        };
        const QString batchOut = dir.path() + QStringLiteral("/batch%1").arg(round);
        auto timeBatch = [&] {
            QElapsedTimer t;
            t.start();
            if (!run(cli, {QStringLiteral("--dest"), batchOut, in}))
                fail("stampreel-batch failed");
            batchBest = std::min(batchBest, seconds(t));
            if (QDir(batchOut).entryList(QDir::Files).size() != Clips)
                fail("stampreel-batch did not write every clip");
        };
        if (round % 2 == 0) {
            timeShell();
            timeBatch();
        } else {
            timeBatch();
            timeShell();
        }
    }
    const double batchRatio = batchBest / shellBest;
    std::printf("Watermark %d clips (best of %d):\n", Clips, Rounds);
    std::printf("  stampreel-batch   %8.3f s\n", batchBest);
    std::printf("  plain shell loop  %8.3f s\n", shellBest);
    std::printf("  ratio             %8.3f  (target <= 1.05: %s)\n", batchRatio,
                batchRatio <= 1.05 ? "met" : "NOT met");

    const double captureRatio = benchCapture(dir.path());
    return batchRatio <= 1.05 && captureRatio <= 2 ? 0 : 1;
}
