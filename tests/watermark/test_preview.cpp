// The preview's pieces without a window: which second, which prober, and that
// work for old options is really stopped.
#include "support/clips.h"
#include "watermark/durationprober.h"
#include "watermark/mediaprobe.h"
#include "watermark/previewrender.h"
#include "watermark/previewcontroller.h"

#include "support/coretesting.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Closing before setPermissions makes sure the text is on disk before the file is made executable
// by its owner. Returns false if opening fails, if fewer bytes are written than the text holds, or
// if the permission change fails.
bool writeScript(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    f.close();
    return f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// Relies on Linux /proc. A pid whose cmdline file cannot be opened counts as ended.
bool alive(qint64 pid)
{
    // A zombie has ended too: its command line is empty.
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) && !f.readAll().isEmpty();
}

// Returns 0 when the file is missing or unreadable, and toLongLong gives 0 for empty or
// non-numeric text. Callers can therefore poll for "> 0" until the script has written its pid.
qint64 readPid(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toLongLong();
}

} // namespace

// Each private slot is a test function, and previewSecond_data supplies the rows that
// previewSecond runs once each.
class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void previewSecond_data();
    void previewSecond();
    void proberRunsFewAtATime();
    void staleRenderIsKilled();
    void hungReaderIsSaidInTime();
};

// The expected second is 0 for unknown, zero, NaN or infinite durations. Otherwise it is a tenth
// of the duration, held to at most 5: 0.5 gives 0.05, 50 gives 5, and 7200 gives 5 rather than
// 720.
void TestPreview::previewSecond_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("second");
    QTest::newRow("unknown") << -1.0 << 0.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("not a number") << qQNaN() << 0.0;
    QTest::newRow("infinite") << qInf() << 0.0;
    QTest::newRow("short") << 0.5 << 0.05;
    QTest::newRow("four seconds") << 4.0 << 0.4;
    QTest::newRow("fifty seconds") << 50.0 << 5.0;
    QTest::newRow("two hours") << 7200.0 << 5.0;
}

void TestPreview::previewSecond()
{
    QFETCH(double, duration);
    QFETCH(double, second);
    QCOMPARE(PreviewSecond(duration), second);
}

// A stand-in reader notes when it starts and when each request starts and
// ends: one reader answers every file, one file at a time, and every file
// still gets its answer.
void TestPreview::proberRunsFewAtATime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.path() + QStringLiteral("/log");
    const QString reader = dir.path() + QStringLiteral("/reader");
    QVERIFY(writeScript(reader, "#!/bin/sh\n"
                                "log=\"$(dirname \"$0\")/log\"\n"
                                "echo reader >>\"$log\"\n"
                                "while read request; do\n"
                                "  echo start >>\"$log\"\n"
                                "  sleep 0.2\n"
                                "  echo end >>\"$log\"\n"
                                "  echo '{\"verdict\":\"ok\",\"reason\":\"\",\"detail\":\"\",\"readable\":true,"
                                "\"video\":true,\"duration\":12.5,\"durationEstimated\":false,\"measured\":null,"
                                "\"width\":160,\"height\":120,\"rotation\":0,\"displayWidth\":160,"
                                "\"displayHeight\":120,\"frameRate\":25}'\n"
                                "done\n"));
    DurationProber p;
    p.setProgram(reader);
    // Counts probed signals, one for each answered file.
    QSignalSpy answers(&p, &DurationProber::probed);
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files << dir.path() + QStringLiteral("/v%1.mp4").arg(i);
        QFile f(files.last());
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    for (const QString& f : files)
        p.probe(f);
    // The same path is still pending here. If it were queued again, a seventh answer and a seventh
    // "start" would follow.
    p.probe(files[0]); // asked twice, probed once
    // Sequential answers take about 6 × 0.2 s, so the 20 s limit leaves wide slack.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 6, 20000);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // running is starts minus ends, so most is the largest number of requests under way at once.
    // For example, "reader,start,end,start,end" gives most 1, readers 1 and requests 2. The empty
    // piece after the final newline counts for nothing.
    int running = 0, most = 0, readers = 0, requests = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        running += line == "start" ? 1 : line == "end" ? -1 : 0;
        requests += line == "start" ? 1 : 0;
        readers += line == "reader" ? 1 : 0;
        most = std::max(most, running);
    }
    QCOMPARE(most, 1);
    // The script logs "reader" once per launch and then loops over its stdin, so one launch means
    // one process answered all six requests.
    QCOMPARE(readers, 1);
    QCOMPARE(requests, 6);
    for (const QString& file : files) {
        const MediaProbe* known = p.known(file);
        QVERIFY(known);
        QVERIFY(known->hasVideo);
        // These values come from the JSON line the script prints for every request.
        QCOMPARE(known->duration, 12.5);
        QCOMPARE(known->displayWidth, 160);
    }
    // Known answers are not asked again.
    p.probe(files[1]);
    // This wait is longer than the script's 0.2 s per request, so a repeated probe would have
    // answered by now.
    QTest::qWait(300);
    QCOMPARE(answers.size(), 6);
}

// An encoder that never finishes: when the options change, its run is killed
// and one for the new options starts; when the preview goes, so does that.
void TestPreview::staleRenderIsKilled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString clip = dir.path() + QStringLiteral("/clip.mp4");
    QVERIFY(Clips::makeClip(clip));
    QVERIFY(Clips::prepareWorkFolder(dir.path()));
    const QString encoder = dir.path() + QStringLiteral("/slow-encoder");
    // Counts the files in its folder whose names start with "pid" and writes its own pid to
    // pid<count>, so the first run writes pid0 and the second pid1. exec makes the recorded pid
    // the sleep itself, so killing that pid ends the run.
    QVERIFY(writeScript(encoder, "#!/bin/sh\n"
                                 "n=$(ls \"$(dirname \"$0\")\" | grep -c '^pid')\n"
                                 "echo $$ >\"$(dirname \"$0\")/pid$n\"\n"
                                 "exec sleep 60\n"));
    // Held in a unique_ptr so that reset() can destroy it mid-test, before the checks that its
    // process is gone.
    auto controller = std::make_unique<PreviewController>();
    WatermarkOptions options;
    options.text = QStringLiteral("first");
    controller->request(clip, options, dir.path(), encoder);
    QTRY_VERIFY_WITH_TIMEOUT(readPid(dir.path() + QStringLiteral("/pid0")) > 0, 10000);
    const qint64 first = readPid(dir.path() + QStringLiteral("/pid0"));
    QVERIFY(alive(first));
    // The render it started has not finished, so the preview is not up to date.
    QVERIFY(!controller->upToDate());

    // The same options again change nothing.
    controller->request(clip, options, dir.path(), encoder);
    QCOMPARE(controller->rendersStarted(), 1);

    options.text = QStringLiteral("second");
    controller->request(clip, options, dir.path(), encoder);
    // Changing the options must end the old run within 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(first), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(readPid(dir.path() + QStringLiteral("/pid1")) > 0, 10000);
    const qint64 second = readPid(dir.path() + QStringLiteral("/pid1"));
    QVERIFY(alive(second));
    QCOMPARE(controller->rendersStarted(), 2);

    // Destroying the controller must also end the run it still has going.
    controller.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!alive(second), 2000);
}

// A reader that hangs on the chosen video: the preview says so once its time
// limit has passed, instead of staying blank, and nothing is left running.
void TestPreview::hungReaderIsSaidInTime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString clip = dir.path() + QStringLiteral("/clip.mp4");
    QVERIFY(Clips::makeClip(clip));
    QVERIFY(Clips::prepareWorkFolder(dir.path()));
    const QString reader = dir.path() + QStringLiteral("/hanging-reader");
    // The script never reads its input and never answers, so only the prober's time limit can end
    // the wait.
    QVERIFY(writeScript(reader, "#!/bin/sh\nsleep 600 &\nwait\n"));
    const QByteArray oldReader = qgetenv("STAMPREEL_READER");
    // The variable is set only around construction and then restored, so the test depends on the
    // controller reading it while it is built.
    qputenv("STAMPREEL_READER", QFile::encodeName(reader));
    auto controller = std::make_unique<PreviewController>();
    qputenv("STAMPREEL_READER", oldReader);
    QSignalSpy messages(controller.get(), &PreviewController::messageReady);
    controller->request(clip, WatermarkOptions(), dir.path(), QStringLiteral("ffmpeg"));
    // Waits the prober's own limit plus 5 s of slack for the message.
    QVERIFY(messages.wait(DurationProber::TimeLimitMilliseconds + 5000));
    QCOMPARE(messages[0][0].toString(), QStringLiteral("The video could not be read in time."));
    // After the timeout message, no work is pending for the current request.
    QVERIFY(controller->upToDate());
    controller.reset();
    QList<int> left;
    // The result is judged through left, not gone. Any process whose command line still mentions
    // the script path is killed before failing, so the test leaves nothing running.
    [[maybe_unused]] const bool gone =
        QTest::qWaitFor([&] { return (left = Clips::processesMentioning(reader)).isEmpty(); }, 3000);
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the test
    QVERIFY2(left.isEmpty(), "the reader outlived the preview");
}

STAMPREEL_CORE_TEST_MAIN(TestPreview)
#include "test_preview.moc"
