// Prints what reading outputs back costs per video, in processor time (user
// and system, of this process's children), on 20 generated 2-second clips:
//  - ffprobe started once per file, as the batch's check does it;
//  - the same files checked through one stampreel-reader (MediaReader), which
//    decodes the first and last frames and measures the length besides;
//  - the durations of the same files, by ffprobe per file and by the reader.
// and the ratios reader / ffprobe (a check through the reader should cost at
// most half of an ffprobe start; exit 1 when it costs more).
// Usage: bench_reader [path of stampreel-reader]
#include "watermark/mediareader.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int Clips = 20;
constexpr int Rounds = 3;
constexpr double Target = 0.5;

[[noreturn]] void fail(const char* what)
{
    Bench::fail("bench_reader", what);
}

// Processor seconds used so far by the children this process has reaped.
double childSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

struct Cost {
    double cpu = 0;  // processor seconds per video
    double wall = 0; // seconds per video
};

Cost ffprobeEach(const QStringList& files, const QStringList& entries)
{
    const double cpu = childSeconds();
    QElapsedTimer t;
    t.start();
    for (const QString& file : files) {
        QByteArray out;
        QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries")};
        args << entries << QStringLiteral("-of") << QStringLiteral("csv=p=0")
             << QStringLiteral("file:") + file;
        if (!Bench::run(QStringLiteral("ffprobe"), args, QString(), &out) || out.isEmpty())
            fail("ffprobe could not read a clip");
    }
    return {(childSeconds() - cpu) / double(files.size()), Bench::seconds(t) / double(files.size())};
}

// The reader's whole cost: its start, every request, its end.
Cost readerEach(const QString& program, const QStringList& files, bool check)
{
    const double cpu = childSeconds();
    QElapsedTimer t;
    t.start();
    {
        MediaReader reader;
        reader.setProgram(program);
        reader.setTimeLimit(60000);
        int answered = 0;
        bool allOk = true;
        QEventLoop loop;
        QObject::connect(&reader, &MediaReader::answered, &loop, [&](quint64, const MediaReading& r) {
            allOk = allOk && r.verdict == MediaReading::Verdict::OK;
            if (++answered == files.size())
                loop.quit();
        });
        for (const QString& file : files) {
            if (check)
                reader.check(file, 2.0);
            else
                reader.probe(file);
        }
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        if (answered != files.size() || !allOk)
            fail("the reader did not find every clip good");
    } // the reader is killed and reaped here, so its time is counted
    return {(childSeconds() - cpu) / double(files.size()), Bench::seconds(t) / double(files.size())};
}

void print(const char* what, const Cost& c)
{
    std::printf("  %-44s %7.2f ms processor, %7.2f ms wall per video\n", what, c.cpu * 1000, c.wall * 1000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(STAMPREEL_READER_EXE);
    QTemporaryDir dir;
    if (!dir.isValid() || !Bench::makeClips(dir.path(), Clips))
        fail("could not make the clips");
    QStringList files;
    for (int i = 0; i < Clips; ++i)
        files << dir.path() + QStringLiteral("/clip%1.mp4").arg(i, 2, 10, QLatin1Char('0'));

    std::printf("Reading %d two-second 320x240 clips back (best of %d rounds), reader %s\n", Clips, Rounds,
                qPrintable(program));
    Cost probeCheck{1e9, 1e9}, readerCheck{1e9, 1e9}, probeLength{1e9, 1e9}, readerLength{1e9, 1e9};
    const auto best = [](Cost& b, const Cost& c) {
        b.cpu = std::min(b.cpu, c.cpu);
        b.wall = std::min(b.wall, c.wall);
    };
    for (int round = 0; round < Rounds; ++round) {
        best(probeCheck, ffprobeEach(files, {QStringLiteral("stream=codec_type")}));
        best(readerCheck, readerEach(program, files, true));
        best(probeLength, ffprobeEach(files, {QStringLiteral("format=duration")}));
        best(readerLength, readerEach(program, files, false));
    }
    print("check: ffprobe per file (stream types)", probeCheck);
    print("check: one reader (first/last frames, length)", readerCheck);
    print("length: ffprobe per file", probeLength);
    print("length: one reader", readerLength);
    const double checkRatio = readerCheck.cpu / probeCheck.cpu;
    std::printf("check processor time, reader / ffprobe:  %.2f (target at most %.2f)\n", checkRatio, Target);
    std::printf("length processor time, reader / ffprobe: %.2f\n", readerLength.cpu / probeLength.cpu);
    return checkRatio <= Target ? 0 : 1;
}
