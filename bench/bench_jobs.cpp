// Prints, in one run, 20 generated 2-second clips watermarked by
// stampreel-batch with --jobs 1 and with --jobs 2 (each output read back with
// ffprobe before it counts as OK), next to the same encoder command lines
// (from --dry-run) run by xargs -P 2; then the speed-up of --jobs 2 over
// --jobs 1 (target at least 1.3 on two processors) and the ratio of --jobs 2
// to xargs -P 2 (target at most 1.05). For a like-for-like view it also
// times xargs -P 2 with each command line followed by the same ffprobe check
// the batch makes of every output. Best of 3 rounds each; the load
// average is printed before and after, since other work on the machine
// changes every figure.
// Usage: bench_jobs [path of stampreel-batch]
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
#include <functional>

namespace {

constexpr int Clips = 20;
constexpr int Rounds = 3;

using Bench::run;
using Bench::seconds;

[[noreturn]] void fail(const char* what)
{
    Bench::fail("bench_jobs", what);
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    return f.readAll().split(' ').mid(0, 3).join(' ');
}

bool everyClipWritten(const QString& folder)
{
    const QFileInfoList written = QDir(folder).entryInfoList(QDir::Files);
    return written.size() == Clips &&
           std::none_of(written.begin(), written.end(), [](const QFileInfo& f) { return f.size() == 0; });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString cli = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                   QStringLiteral("/../src/app/stampreel-batch"));
    if (!QFileInfo(cli).isExecutable())
        fail("stampreel-batch not found; give its path");
    const QString programFolder = QFileInfo(cli).absolutePath();
    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    const QString in = dir.path() + QStringLiteral("/in");
    QDir().mkpath(in);

    std::printf("Load average before: %s\n", loadAverage().constData());
    std::printf("Generating %d 2-second 320x240 clips...\n", Clips);
    std::fflush(stdout);
    if (!Bench::makeClips(in, Clips))
        fail("could not generate the clips");

    double jobs1Best = 1e9, jobs2Best = 1e9, xargsBest = 1e9, checkedBest = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        auto timeBatch = [&](int jobs, double& best) {
            const QString out = dir.path() + QStringLiteral("/jobs%1-%2").arg(jobs).arg(round);
            QElapsedTimer t;
            t.start();
            QByteArray lines;
            if (!run(cli,
                     {QStringLiteral("--jobs"), QString::number(jobs), QStringLiteral("--dest"), out, in}, {},
                     &lines))
                fail("stampreel-batch failed");
            best = std::min(best, seconds(t));
            std::printf("  round %d: --jobs %d %8.3f s\n", round + 1, jobs, seconds(t));
            std::fflush(stdout);
            if (lines.count("OK\t") != Clips || !everyClipWritten(out))
                fail("stampreel-batch did not write every clip");
        };
        // xargs runs the very command lines the batch runs, in the same
        // working folder, two at a time; the encoder's messages go through
        // a pipe as they do into the batch.
        auto timeXargs = [&](bool check, double& best) {
            const QString out = dir.path() + QStringLiteral("/xargs%1-%2").arg(int(check)).arg(round);
            QByteArray commands;
            if (!run(cli, {QStringLiteral("--dry-run"), QStringLiteral("--dest"), out, in}, {}, &commands))
                fail("dry run failed");
            QDir().mkpath(out);
            const QString list = dir.path() + QStringLiteral("/commands%1-%2.txt").arg(int(check)).arg(round);
            {
                QFile f(list);
                if (!f.open(QIODevice::WriteOnly))
                    fail("cannot write the command list");
                for (const QByteArray& line : commands.split('\n')) {
                    if (line.isEmpty())
                        continue;
                    f.write(line + " </dev/null 2>&1 | cat >/dev/null");
                    // The output is the line's last word, quoted; the
                    // benchmark's names need no escapes.
                    if (check)
                        f.write(" && ffprobe -v error -show_entries stream=codec_type -of csv=p=0 \"file:" +
                                line.mid(line.lastIndexOf(" \"") + 2) + " >/dev/null");
                    f.write("\n");
                }
            }
            QElapsedTimer t;
            t.start();
            if (!run(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("xargs -d '\\n' -P 2 -n 1 sh -c < \"$0\""), list},
                     programFolder))
                fail("xargs failed");
            best = std::min(best, seconds(t));
            std::printf("  round %d: xargs -P 2%s %8.3f s\n", round + 1, check ? ", ffprobe each" : "",
                        seconds(t));
            std::fflush(stdout);
            // The pipe hides the encoder's exit status: count what it wrote.
            if (!everyClipWritten(out))
                fail("xargs did not write every clip");
        };
        // Taking turns at going first, so that none profits from another
        // warming the caches.
        const std::function<void()> steps[] = {
            [&] { timeBatch(1, jobs1Best); }, [&] { timeBatch(2, jobs2Best); },
            [&] { timeXargs(false, xargsBest); }, [&] { timeXargs(true, checkedBest); }};
        for (int i = 0; i < 4; ++i)
            steps[(round + i) % 4]();
    }
    const double speedUp = jobs1Best / jobs2Best;
    const double ratio = jobs2Best / xargsBest;
    std::printf("Watermark %d clips (best of %d):\n", Clips, Rounds);
    std::printf("  stampreel-batch --jobs 1  %8.3f s\n", jobs1Best);
    std::printf("  stampreel-batch --jobs 2  %8.3f s\n", jobs2Best);
    std::printf("  xargs -P 2                %8.3f s\n", xargsBest);
    std::printf("  xargs -P 2, ffprobe each  %8.3f s\n", checkedBest);
    std::printf("  speed-up --jobs 2 / 1     %8.3f  (target >= 1.3: %s)\n", speedUp,
                speedUp >= 1.3 ? "met" : "NOT met");
    std::printf("  --jobs 2 / xargs -P 2     %8.3f  (target <= 1.05: %s)\n", ratio,
                ratio <= 1.05 ? "met" : "NOT met");
    std::printf("  --jobs 2 / xargs -P 2 with the same checks %8.3f\n", jobs2Best / checkedBest);
    std::printf("Load average after: %s\n", loadAverage().constData());
    return speedUp >= 1.3 && ratio <= 1.05 ? 0 : 1;
}
