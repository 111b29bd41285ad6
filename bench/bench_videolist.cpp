// Growth of the video list and speed of the folder scan.
//
// Prints, in one run: the time to add 10,000 and 100,000 distinct paths to an
// empty list shown by the main window (offscreen) and their ratio (linear
// growth gives 10, a scan of every row 100; the bound is 12); the process's
// peak memory while it holds 100,000 rows (bound 150 MB); and the time to
// scan a tree of 50,000 files in 2,000 folders next to `find DIR -type f`
// on the same tree, and their ratio (bound 2.0). Exits with 1 when a bound
// is broken. Run it optimised: bench/bench_videolist.sh.
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "platform/nulldesktop.h"
#include "videolist/folderscan.h"
#include "videolist/videolist.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Best of seven runs, in milliseconds: the least disturbed one.
double bestOf(const std::function<void()>& prepare, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < 7; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// A /proc/self/status value in megabytes.
double statusMegabytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

struct AddTimes {
    double total = 1e300; // until the view has caught up and painted
    double loop = 1e300;  // the calls of Ekle alone
};

// Best of five runs, each into an emptied list.
AddTimes addRows(MainWindow& form, int n)
{
    QStringList paths;
    paths.reserve(n);
    for (int i = 0; i < n; ++i)
        paths << QStringLiteral("/home/user/Videos/holiday %1/clip %2.mp4").arg(i / 100).arg(i);
    AddTimes best;
    for (int run = 0; run < 5; ++run) {
        form.videoListPanel->deleteAll();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (const QString& p : std::as_const(paths))
            form.videoListPanel->addVideo(p);
        const double loop = double(timer.nsecsElapsed()) / 1e6;
        // The view lays the rows out and paints those in sight.
        QCoreApplication::processEvents();
        form.videoListPanel->view->viewport()->repaint();
        best.total = std::min(best.total, double(timer.nsecsElapsed()) / 1e6);
        best.loop = std::min(best.loop, loop);
    }
    return best;
}

// 40 folders of 49 folders each (2,000 in all), 25 files in every one
// (50,000): videos in any letter case, other files, hidden ones.
void makeTree(const QString& root)
{
    static const char* const names[] = {
        "clip%1.mp4",  "Clip%1.MKV", "take%1.avi", "part%1.mpg", "show%1.mpeg", "film%1.MOV", "rec%1.wmv",
        "cast%1.flv",  "old%1.f4v",  "note%1.txt", "pic%1.jpg",  "a%1.mp4.bak", ".hid%1.mp4", "raw%1",
        "thumb%1.png", "sub%1.srt",  "v%1.mp4",    "w%1.mkv",    "x%1.avi",     "y%1.mov",    "z%1.doc",
        "m%1.mp3",     "b%1.wmv",    "c%1.flv",    "d%1.mpg"};
    QDir dir;
    int n = 0;
    auto fill = [&](const QString& folder) {
        dir.mkpath(folder);
        for (const char* name : names) {
            QFile f(folder + QLatin1Char('/') + QString::fromLatin1(name).arg(n++));
            if (!f.open(QIODevice::WriteOnly))
                std::fprintf(stderr, "cannot create %s\n", qPrintable(f.fileName()));
        }
    };
    for (int top = 0; top < 40; ++top) {
        const QString topFolder = root + QStringLiteral("/folder %1").arg(top);
        fill(topFolder);
        for (int sub = 0; sub < 49; ++sub)
            fill(topFolder +
                 (sub % 7 == 0 ? QStringLiteral("/.hidden %1") : QStringLiteral("/sub %1")).arg(sub));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool ok = true;

    // ---- adding rows with the view attached ----
    AddTimes t10, t100;
    double peak = 0;
    {
        NullDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QCoreApplication::processEvents();
        t10 = addRows(form, 10000);
        t100 = addRows(form, 100000);
        peak = statusMegabytes("VmHWM:");
        if (form.videoListPanel->videos->count() != 100000) {
            std::printf("wrong row count %d\n", form.videoListPanel->videos->count());
            ok = false;
        }
    }
    const double growth = t100.total / t10.total;
    std::printf("Add 10,000 paths            %10.1f ms   (Ekle calls alone %.1f ms)\n", t10.total, t10.loop);
    std::printf("Add 100,000 paths           %10.1f ms   (Ekle calls alone %.1f ms)\n", t100.total,
                t100.loop);
    std::printf("Ratio 100,000 / 10,000      %10.2f      (bound 12)  %s   (Ekle calls alone %.2f)\n", growth,
                growth <= 12 ? "ok" : "TOO HIGH", t100.loop / t10.loop);
    std::printf("Peak memory, 100,000 rows   %10.1f MB   (bound 150) %s\n", peak,
                peak < 150 ? "ok" : "TOO HIGH");
    ok = ok && growth <= 12 && peak < 150;

    // ---- scanning a tree next to find ----
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path() + QStringLiteral("/tree");
    if (!QDir(root).exists())
        makeTree(root);
    QStringList found;
    auto scan = [&] { ScanFolder(root, found); };
    auto runFind = [&] {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
        find.waitForFinished(-1);
    };
    // Warm the file system's caches for both.
    scan();
    runFind();
    const double tScan = bestOf([&] { found.clear(); }, scan);
    const double tFind = bestOf([] {}, runFind);
    const double speed = tScan / tFind;
    std::printf("Videos found in the tree    %10lld\n", static_cast<long long>(found.size()));
    std::printf("ScanFolder                  %10.1f ms\n", tScan);
    std::printf("find DIR -type f            %10.1f ms\n", tFind);
    std::printf("Ratio ScanFolder / find     %10.2f      (bound 2.0) %s\n", speed,
                speed <= 2.0 ? "ok" : "TOO HIGH");
    ok = ok && speed <= 2.0;
    return ok ? 0 : 1;
}
