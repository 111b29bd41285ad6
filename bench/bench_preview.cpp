// Prints, in one run, the time from an option change in the main window to
// the new picture in the preview window, on a generated 1920x1080 H.264
// clip, next to the time of the bare encoder writing the same frame:
//   ffmpeg -ss T -i clip -frames:v 1 out.png
// and the ratio of the two medians (target: at most 1.3).
// The change is a click on another text corner after a pause, as a user makes
// it; a burst of changes waits for the pause instead (see PreviewController).
// Usage: bench_preview [rounds]
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "app/previewpicture.h"
#include "app/previewwindow.h"
#include "platform/nulldesktop.h"
#include "videolist/videolist.h"
#include "watermark/previewcontroller.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "bench_preview: %s\n", what);
    std::exit(1);
}

bool run(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop, asleep between events as a window's loop is, until the
// preview shows what the latest options ask for.
bool waitForPicture(PreviewWindow& preview, int timeoutMs = 60000)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&preview, &PreviewWindow::shown, &loop, [&] {
        if (preview.upToDate())
            loop.quit();
    });
    timeout.start(timeoutMs);
    if (!preview.upToDate())
        loop.exec();
    return preview.upToDate();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    const QString work = dir.path() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString font = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/Font.ttf");
    if (!QFile::copy(QFile::exists(font) ? font
                                         : QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                     work + QStringLiteral("/Font.ttf")))
        fail("no font to copy");

    // Whichever H.264 encoder the installed ffmpeg has: "-c:v h264" picks it.
    const QString clip = dir.path() + QStringLiteral("/clip.mp4");
    std::printf("Generating a 10-second 1920x1080 H.264 clip...\n");
    std::fflush(stdout);
    if (!run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
              QStringLiteral("-i"), QStringLiteral("testsrc2=s=1920x1080:r=25:d=10"), QStringLiteral("-c:v"),
              QStringLiteral("h264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip}))
        fail("could not generate the clip");
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                 clip});
    probe.waitForFinished(-1);
    if (!probe.readAll().contains("h264"))
        fail("the clip is not H.264");

    NullDesktop desktop;
    MainWindow form(desktop);
    form.optionsPanel->setWorkFolder(work);
    form.show();
    form.videoListPanel->videos->add(clip);
    form.previewAction->trigger();
    PreviewWindow* preview = form.previewWindow;
    if (!preview || !waitForPicture(*preview))
        fail("the preview showed no first picture");
    if (!preview->messageText().isEmpty())
        fail(qPrintable(preview->messageText()));
    const double second = preview->controller().shownSecond();
    const QString at = QString::number(second, 'f', 3);
    std::printf("Frame at %s s (10%% of the duration, at most 5 s)\n", qPrintable(at));

    const QString png = dir.path() + QStringLiteral("/out.png");
    std::vector<double> bare, shown;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        if (!run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                  at, QStringLiteral("-i"), clip, QStringLiteral("-frames:v"), QStringLiteral("1"), png}))
            fail("the bare encoder failed");
        bare.push_back(double(t.nsecsElapsed()) / 1e6);

        // A user's click after a pause longer than the debounce.
        pause(PreviewController::DebounceMilliseconds + 100);
        t.restart();
        form.optionsPanel->textCornerGroup->button((round + 1) % 4)->click();
        if (!waitForPicture(*preview) || preview->picture().isNull())
            fail("the preview showed no new picture");
        shown.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double ratio = median(shown) / median(bare);
    std::printf("One frame, 1920x1080 H.264 (median of %d, best in brackets):\n", rounds);
    std::printf("  option change to new picture  %8.1f ms  (%.1f)\n", median(shown),
                *std::min_element(shown.begin(), shown.end()));
    std::printf("  bare ffmpeg -ss T ... out.png %8.1f ms  (%.1f)\n", median(bare),
                *std::min_element(bare.begin(), bare.end()));
    std::printf("  ratio                         %8.2f     (target <= 1.3: %s)\n", ratio,
                ratio <= 1.3 ? "met" : "NOT met");
    std::printf("  renders started               %8d\n", preview->controller().rendersStarted());
    return ratio <= 1.3 ? 0 : 1;
}
