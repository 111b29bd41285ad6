// stampreel-batch, end to end with the real encoder.
#include "support/coretesting.h"
#include "support/frames.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCryptographicHash>

#include <csignal>
#include <sys/statvfs.h>

namespace {

// Outcome of one stampreel-batch run; exitCode stays -1 when the run timed out or did not end
// normally.
struct Run {
    int exitCode = -1;
    // One trailing newline is dropped before splitting. For example "OK\ta\tb\n" gives one line,
    // and empty output gives an empty list rather than one empty string.
    QStringList out; // standard output lines
    QString err;
};

// Starts stampreel-batch from the program folder with the given environment and collects its exit
// code, standard output lines and standard error. It waits up to 300000 ms.
Run batch(const QStringList& args,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    // Standard input is the null device, so a batch that reads input gets end of file and never
    // waits on the test.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(Testing::programFolder() + QStringLiteral("/stampreel-batch"), args);
    Run r;
    // On timeout the Run is returned untouched, with exit code -1 and no output.
    if (!p.waitForFinished(300000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    r.out = out.isEmpty() ? QStringList() : out.split(u'\n');
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Sorted names of the files directly in folder, hidden ones included and subfolders left out; a
// folder that does not exist gives an empty list.
QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

class TestBatchCli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void usageErrors_data();
    void usageErrors();
    void dryRunCreatesNothing();
    void foldersAndFilesAreWatermarked();
    void hostileNames();
    void failuresAreReported();
    void imageInItsCorner_data();
    void imageInItsCorner();
    void noneMeansNoImage_data();
    void noneMeansNoImage();
    void helpWarnsAboutLineBreaks();
    void signalStopsTheEncoder_data();
    void signalStopsTheEncoder();
    void killedBatchLeavesNoEncoder();
    void fullDiskIsAFailure();
    void encoderWithoutProberIsRefused();
    void namesThatAreNotUtf8AreRefused_data();
    void namesThatAreNotUtf8AreRefused();
    void fontNamedLikeTheProgramIsRefused_data();
    void fontNamedLikeTheProgramIsRefused();
    void keepTracksAndHighQuality();

private:
    // Makes a clip at m_root/relative, creating its parent folders. A failure is only warned about
    // and the path is still returned, so the checks that use it fail instead.
    QString clip(const QString& relative, const QString& colour = QString(),
                 const QString& format = QString());
    std::unique_ptr<QTemporaryDir> m_root;
    // Never created by the tests themselves, so the checks that it does not exist show that the
    // batch wrote nothing.
    QString m_out;
};

// Without the prober beside the encoder no output could be checked: the batch
// is refused before anything is encoded, instead of encoding every video only
// to throw it away.
void TestBatchCli::encoderWithoutProberIsRefused()
{
    // A folder holding only a link to ffmpeg becomes the whole PATH, so ffprobe cannot be found
    // beside it.
    const QString bin = m_root->path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                        bin + QStringLiteral("/ffmpeg")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin);
    const QString input = clip(QStringLiteral("in/a.mp4"));
    const Run r = batch({QStringLiteral("--dest"), m_out, input}, environment);
    // Refused with code 2, the same code as the usage errors.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("ffprobe was not found beside ffmpeg")), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(filesIn(m_out), QStringList());
}

void TestBatchCli::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_out = m_root->path() + QStringLiteral("/out");
}

QString TestBatchCli::clip(const QString& relative, const QString& colour, const QString& format)
{
    const QString path = m_root->path() + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!Clips::makeClip(path, colour, format))
        qWarning("could not make %s", qPrintable(path));
    return path;
}

// "@name" stands for a path under the test root, filled in by usageErrors. "@clip" gets ".mp4"
// added; "@empty" is an empty folder; "@missing" and the "@gone" files never exist.
void TestBatchCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList{} << "no videos";
    QTest::newRow("empty folder") << QStringList{"@empty"} << "no videos";
    QTest::newRow("missing path") << QStringList{"@missing"} << "no such file or folder";
    QTest::newRow("bad corner") << QStringList{"--corner", "middle", "@clip"} << "--corner";
    QTest::newRow("bad format") << QStringList{"--format", "mpg", "@clip"} << "--format";
    QTest::newRow("bad size") << QStringList{"--size", "big", "@clip"} << "--size";
    QTest::newRow("bad encoder") << QStringList{"--encoder", "x264", "@clip"} << "--encoder";
    QTest::newRow("bad quality") << QStringList{"--quality", "best", "@clip"} << "--quality is default or high";
    QTest::newRow("empty destination") << QStringList{"--dest", "", "@clip"} << "destination";
    QTest::newRow("unknown option") << QStringList{"--colour", "@clip"} << "colour";
    QTest::newRow("missing font") << QStringList{"--font", "@gone.ttf", "@clip"}
                                  << "cannot read the font file";
    QTest::newRow("font that is a folder")
        << QStringList{"--font", "@empty", "@clip"} << "cannot read the font file";
    QTest::newRow("missing image") << QStringList{"--image", "@gone.png", "@clip"}
                                   << "cannot read the image file";
    QTest::newRow("image that is a folder")
        << QStringList{"--image", "@empty", "@clip"} << "cannot read the image file";
    // Even a dry run checks that the image can be read.
    QTest::newRow("missing image, dry run")
        << QStringList{"--dry-run", "--image", "@gone.png", "@clip"} << "cannot read the image file";
}

void TestBatchCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QDir().mkpath(m_root->path() + QStringLiteral("/empty"));
    // The clip is an empty file: every row must be refused before the video's content matters.
    QFile f(m_root->path() + QStringLiteral("/clip.mp4"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    for (QString& a : args) {
        // For example "@gone.png" becomes root/gone.png, and "@clip" becomes root/clip.mp4.
        if (a.startsWith(u'@'))
            a = m_root->path() + u'/' + a.mid(1) + (a == QStringLiteral("@clip") ? ".mp4" : "");
    }
    // Rows that pass their own --dest have it follow this one.
    const Run r = batch(QStringList{QStringLiteral("--dest"), m_out} + args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // A refused run must not even create the destination folder.
    QVERIFY(!QFileInfo::exists(m_out));
}

void TestBatchCli::dryRunCreatesNothing()
{
    // Both clips are named "clip", from different folders, so the second output needs a new name.
    const QString a = clip(QStringLiteral("in1/clip.avi"));
    const QString b = clip(QStringLiteral("in2/clip.mov"));
    const Run r = batch({QStringLiteral("--dry-run"), QStringLiteral("--dest"), m_out,
                         QStringLiteral("--text"), QStringLiteral("Hi"), a, b});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.size(), 2);
    // The first line is the exact command: mp4 as the default format, font size 24 with a box,
    // Font.ttf as the font file, and the text at x=1, y=1.
    QCOMPARE(r.out[0], QStringLiteral("ffmpeg -y -i \"%1\" -filter:v \"drawtext=fontsize=24:box=1:"
                                      "fontfile=Font.ttf:text='Hi':x=1:y=1\" \"%2/clip.mp4\"")
                           .arg(a, m_out));
    // The second clip's output is numbered "clip (2).mp4" so it does not overwrite the first.
    QVERIFY(r.out[1].endsWith(QStringLiteral("/clip (2).mp4\"")));
    QVERIFY(!QFileInfo::exists(m_out));
}

void TestBatchCli::foldersAndFilesAreWatermarked()
{
    clip(QStringLiteral("in/a.mp4"));
    clip(QStringLiteral("in/sub/b.avi"));
    clip(QStringLiteral("in/sub/c.mkv"));
    clip(QStringLiteral("in/d.mov"));
    // A matroska file with no extension must still be found and watermarked.
    const QString noext = clip(QStringLiteral("loose/noext"), QString(), QStringLiteral("matroska"));
    const QString named = clip(QStringLiteral("loose/a.b.c.mp4"));
    // "MKV" in capitals is accepted as the format. The folder brings four videos from two levels,
    // and named is given twice.
    const Run r = batch({QStringLiteral("--dest"), m_out, QStringLiteral("--format"), QStringLiteral("MKV"),
                         QStringLiteral("--corner"), QStringLiteral("bottom-right"),
                         m_root->path() + QStringLiteral("/in"), noext, named, named});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.size(), 6); // the repeated file is listed once
    for (const QString& line : r.out) {
        // Each line is "OK", the input and the output, separated by tabs.
        const QStringList parts = line.split(u'\t');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QStringLiteral("OK"));
        QVERIFY(QFileInfo::exists(parts[1]));
        QVERIFY2(Clips::probesAsVideo(parts[2]), qPrintable(parts[2]));
    }
    // The outputs sit side by side in the destination, without the input's subfolders. Only the
    // last extension is replaced, so a.b.c.mp4 becomes a.b.c.mkv.
    QCOMPARE(filesIn(m_out), (QStringList{"a.b.c.mkv", "a.mkv", "b.mkv", "c.mkv", "d.mkv", "noext.mkv"}));
}

void TestBatchCli::hostileNames()
{
    // The names carry shell substitutions, separators, quotes, a line break, a leading dash and
    // non-ASCII letters; if any part were run by a shell, a file named canary would appear.
    const QStringList names = {QStringLiteral("$(touch canary).mp4"),
                               QStringLiteral("`touch canary`.mp4"),
                               QStringLiteral("a;touch canary&b|c.mp4"),
                               QStringLiteral("'q' \"qq\" \\.mp4"),
                               QStringLiteral("line\nbreak.mp4"),
                               QStringLiteral("-dash.mp4"),
                               QStringLiteral("Ünï çødé.mp4")};
    // The destination and the text are just as hostile as the names.
    const QString dest = m_root->path() + QStringLiteral("/-out $(touch canary) ' \" \\ ; & | ü");
    QStringList args = {QStringLiteral("--dest"), dest, QStringLiteral("--text"),
                        QStringLiteral("$(touch canary) 'x' %{n} : \\")};
    args << QStringLiteral("--");
    for (const QString& name : names)
        args << clip(QStringLiteral("in/") + name);
    const Run r = batch(args);
    QCOMPARE(r.exitCode, 0);
    // Same format in and out, so every output keeps its input's name.
    QStringList expected = names;
    expected.sort();
    QCOMPARE(filesIn(dest), expected);
    // No canary may exist anywhere under the test root, nor in the program folder.
    QDirIterator it(m_root->path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY(QFileInfo(it.next()).fileName() != QStringLiteral("canary"));
    QVERIFY(!QFileInfo::exists(Testing::programFolder() + QStringLiteral("/canary")));
}

void TestBatchCli::failuresAreReported()
{
    const QString good = clip(QStringLiteral("in/good.mp4"));
    const QString bad = m_root->path() + QStringLiteral("/in/bad.mp4");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 4000 bytes of 0x01: not a media file, so the encoder rejects it.
    f.write(QByteArray(4000, '\x01'));
    f.close();
    Run r = batch({QStringLiteral("--dest"), m_out, good, bad});
    // Exit code 1 when any video fails. Both lines are reported in input order, and only the good
    // output is kept.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, (QStringList{QStringLiteral("OK\t%1\t%2/good.mp4").arg(good, m_out),
                                 QStringLiteral("Failed\t%1\t%2/bad.mp4").arg(bad, m_out)}));
    QVERIFY2(r.err.contains(QStringLiteral("Invalid data found when processing input")), qPrintable(r.err));
    QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("good.mp4")});

    // An input without a video stream gives no video.
    const QString audio = m_root->path() + QStringLiteral("/in/audio.m4a");
    // An audio-only input, planned as audio.mp4 in the default format.
    QVERIFY(Clips::run(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", audio}) ==
            0);
    r = batch({QStringLiteral("--dest"), m_out, audio});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QStringList{QStringLiteral("Failed\t%1\t%2/audio.mp4").arg(audio, m_out)});
    QVERIFY2(r.err.contains(QStringLiteral("The input has no video stream.")), qPrintable(r.err));
    // Still only the first run's good.mp4: the failed audio output is not left behind.
    QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("good.mp4")});
}

void TestBatchCli::imageInItsCorner_data()
{
    // Names the encoder could take as a pattern; green decoys lie beside
    // them that such a pattern would match.
    QTest::addColumn<QString>("image");
    QTest::newRow("sequence pattern") << "red%03d.png";
    QTest::newRow("glob question mark") << "red%?.png";
    QTest::newRow("glob star") << "red%*.png";
    QTest::newRow("glob brackets") << "red%[X].png";
    QTest::newRow("doubled percent before ?") << "red%%?.png";
    QTest::newRow("plain percent") << "red 50%.png";
}

void TestBatchCli::imageInItsCorner()
{
    QFETCH(QString, image);
    // A blue clip in 0x2040C0, so the red image and the green decoys stand out against it.
    const QString input = clip(QStringLiteral("in/blue.mp4"), QStringLiteral("0x2040C0"));
    const QString images = m_root->path() + QStringLiteral("/images");
    QVERIFY(QDir().mkpath(images));
    for (const QString& decoy :
         {QStringLiteral("redX.png"), QStringLiteral("red!.png"), QStringLiteral("red%?.png"),
          QStringLiteral("red000.png"), QStringLiteral("red001.png")}) {
        // The image's own name is not made as a decoy. For example, in the "glob question mark"
        // row red%?.png is the red image itself.
        if (decoy != image)
            QVERIFY(Clips::makeImage(images + u'/' + decoy, QStringLiteral("0x00FF00")));
    }
    const QString red = images + u'/' + image;
    QVERIFY(Clips::makeImage(red, QStringLiteral("red")));
    QVERIFY(QFileInfo::exists(red));
    const Run r = batch({QStringLiteral("--dest"), m_out, QStringLiteral("--image"), red,
                         QStringLiteral("--image-corner"), QStringLiteral("bottom-right"), input});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // A 160x120 clip puts the pixel at (144, 104) 16 px from the right and bottom edges, inside
    // the image's corner. That pixel must be red within 60, where a decoy picked by a pattern
    // would give green.
    const QImage frame = Clips::firstFrame(m_out + QStringLiteral("/blue.mp4"), m_root->path());
    QCOMPARE(frame.size(), QSize(160, 120));
    QVERIFY(Clips::near(frame.pixel(144, 104), qRgb(255, 0, 0), 60));
    // The bottom-left corner keeps the clip's own blue: the image is drawn only in its corner.
    QVERIFY(Clips::near(frame.pixel(15, 104), qRgb(0x20, 0x40, 0xC0)));
}

void TestBatchCli::noneMeansNoImage_data()
{
    QTest::addColumn<QString>("image");
    QTest::newRow("[None]") << "[None]";
    QTest::newRow("empty") << "";
}

void TestBatchCli::noneMeansNoImage()
{
    QFETCH(QString, image);
    const QString input = clip(QStringLiteral("in/a.mp4"));
    const Run r = batch({QStringLiteral("--dry-run"), QStringLiteral("--dest"), m_out,
                         QStringLiteral("--image"), image, input});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out.size(), 1);
    // The text filter is still there, but the only input is the video, so no image was added.
    QVERIFY2(r.out[0].contains(QStringLiteral(" -filter:v ")), qPrintable(r.out[0]));
    QCOMPARE(r.out[0].count(QStringLiteral(" -i ")), 1);
}

void TestBatchCli::helpWarnsAboutLineBreaks()
{
    const Run r = batch({QStringLiteral("--help")});
    QCOMPARE(r.exitCode, 0);
    const QString help = r.out.join(u'\n');
    QVERIFY2(help.contains(QStringLiteral("newline")) && help.contains(QStringLiteral("tab")),
             qPrintable(help));
}

// A termination signal while the encoder runs: the encoder is stopped, its
// output removed, the video reported, and the batch ends there with
// 128 + the signal's number.
void TestBatchCli::signalStopsTheEncoder_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
}

void TestBatchCli::signalStopsTheEncoder()
{
    QFETCH(int, signal);
    const QString input = m_root->path() + QStringLiteral("/stall.mkv");
    // Returns a descriptor kept open until the end of the test and closed after cleanup; -1 on
    // failure.
    const int feed = Clips::makeStallingInput(input, m_root->path());
    QVERIFY(feed >= 0);
    // A second video after the stalled one, which must never be encoded, since the batch ends at
    // the signal.
    const QString next = clip(QStringLiteral("in/next.mp4"));
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(Testing::programFolder() + QStringLiteral("/stampreel-batch"),
            {QStringLiteral("--dest"), m_out, input, next});
    QVERIFY(p.waitForStarted());
    // Waits until an encoder process mentioning the stalled input is running.
    QVERIFY(QTest::qWaitFor([&] { return !Clips::processesMentioning(input, "ffmpeg").isEmpty(); }, 30000));
    QTest::qWait(500); // so that the encoder has opened its output
    ::kill(pid_t(p.processId()), signal);
    const bool finished = p.waitForFinished(30000);
    // Any process still mentioning the test root was started by this run. It is killed before the
    // checks, so a failing check leaves nothing running, and the list must be empty.
    const QList<int> left = Clips::processesMentioning(m_root->path());
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    ::close(feed);
    QVERIFY(finished);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // For example SIGINT, number 2, gives 130, and SIGTERM, number 15, gives 143.
    QCOMPARE(p.exitCode(), 128 + signal);
    // Exactly one "Stopped" line, for the stalled video: next.mp4 was never started.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
             QStringLiteral("Stopped\t%1\t%2/stall.mp4\n").arg(input, m_out));
    QVERIFY(left.isEmpty());
    QCOMPARE(filesIn(m_out), QStringList());
}

// Killed outright, the batch cannot clean up: its encoder must end all the
// same, within a second.
void TestBatchCli::killedBatchLeavesNoEncoder()
{
    const QString input = m_root->path() + QStringLiteral("/stall.mkv");
    const int feed = Clips::makeStallingInput(input, m_root->path());
    QVERIFY(feed >= 0);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(Testing::programFolder() + QStringLiteral("/stampreel-batch"),
            {QStringLiteral("--dest"), m_out, input});
    QVERIFY(p.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !Clips::processesMentioning(input, "ffmpeg").isEmpty(); }, 30000));
    // SIGKILL leaves the batch no chance to stop its encoder itself.
    p.kill();
    QVERIFY(p.waitForFinished(5000));
    // Measures how long the encoder lingers after the batch is gone.
    QElapsedTimer t;
    t.start();
    const bool gone =
        QTest::qWaitFor([&] { return Clips::processesMentioning(input, "ffmpeg").isEmpty(); }, 1000);
    const qint64 took = t.elapsed();
    for (const int pid : Clips::processesMentioning(m_root->path()))
        ::kill(pid, SIGKILL); // started here, by the run under test
    ::close(feed);
    QVERIFY2(gone, "the encoder outlived the batch by more than a second");
    QVERIFY(took <= 1000);
}

// A destination too full for the end of the output: the encoder says so but
// exits with 0. The video must be "Failed" and its file gone.
void TestBatchCli::fullDiskIsAFailure()
{
    const QString mount = m_root->path() + QStringLiteral("/small");
    QVERIFY(QDir().mkpath(mount));
    QString output;
    // A 2 MiB tmpfs needs root; without it the test is skipped with mount's own message.
    if (Clips::run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=2m", "tmpfs", mount}, &output) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (root is needed): ") +
                         output.trimmed()));
    // Unmounts on every way out of the test, including a failed check.
    struct Unmount {
        QString path;
        ~Unmount() { Clips::run(QStringLiteral("umount"), {path}); }
    } unmount{mount};
    const QString input = m_root->path() + QStringLiteral("/in/long.mp4");
    QDir().mkpath(QFileInfo(input).absolutePath());
    QVERIFY(Clips::makeClip(input, QString(), QString(), 20));

    // How large the output is, written where there is room.
    const QString roomy = m_root->path() + QStringLiteral("/roomy");
    // A first run into a folder with room tells how large the output is.
    Run r = batch({QStringLiteral("--dest"), roomy, input});
    QCOMPARE(r.exitCode, 0);
    const qint64 size = QFileInfo(roomy + QStringLiteral("/long.mp4")).size();
    QVERIFY(size > 100000);

    // Filled until a little less than that is left: the encoder writes the
    // frames and fails only at the end.
    const QString dest = mount + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(dest));
    struct statvfs fs = {};
    QVERIFY(::statvfs(QFile::encodeName(mount).constData(), &fs) == 0);
    // Free bytes are available blocks times fragment size.
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    QFile filler(mount + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    QVERIFY(free - size + 80000 > 0);
    // The filler takes free - size + 80000 bytes, leaving size - 80000. For example, with
    // 2,000,000 free and a 500,000-byte output, the filler is 1,580,000 and 420,000 bytes are
    // left, 80,000 short of the output.
    QVERIFY(filler.write(QByteArray(free - size + 80000, 'f')) == free - size + 80000);
    filler.close();

    r = batch({QStringLiteral("--dest"), dest, input});
    QCOMPARE(r.exitCode, 1);
    // Reported as Failed with exit code 1, even though the encoder itself exits with 0.
    QCOMPARE(r.out, QStringList{QStringLiteral("Failed\t%1\t%2/long.mp4").arg(input, dest)});
    QVERIFY2(r.err.contains(QStringLiteral("No space left on device")), qPrintable(r.err));
    // The partial output is removed.
    QCOMPARE(filesIn(dest), QStringList());
}

// Names that are not valid UTF-8 would be read as other names: refused,
// with the name's bytes shown.
void TestBatchCli::namesThatAreNotUtf8AreRefused_data()
{
    QTest::addColumn<QByteArray>("args"); // shell words; $R is the test's folder
    // printf '\377' gives the byte 0xFF, which is never valid in UTF-8.
    QTest::newRow("destination") << QByteArray("--dest \"$R/$(printf '\\377')-dest\" \"$R/in/a.mp4\"");
    QTest::newRow("video") << QByteArray("--dest \"$R/out\" \"$R/in/$(printf '\\377').mp4\"");
}

void TestBatchCli::namesThatAreNotUtf8AreRefused()
{
    QFETCH(QByteArray, args);
    clip(QStringLiteral("in/a.mp4"));
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // The script gets the program as $0 and the root as $1. It copies a.mp4 to a name holding that
    // byte, runs the batch with the row's words, keeps its exit code, removes both odd names, and
    // exits with that code.
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("R=\"$1\"; cp \"$R/in/a.mp4\" \"$R/in/$(printf '\\377').mp4\" && \"$0\" ") +
                 QString::fromUtf8(args) +
                 // Names the test's folder cannot remove by itself.
                 QStringLiteral("; rc=$?; rm -rf \"$R/in/$(printf '\\377').mp4\" "
                                "\"$R/$(printf '\\377')-dest\"; exit $rc"),
             Testing::programFolder() + QStringLiteral("/stampreel-batch"), m_root->path()});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 2);
    // The refusal shows the bad byte written as \xff.
    QVERIFY2(err.contains(QStringLiteral("\\xff")), qPrintable(err));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    // Nothing was written anywhere, under any name.
    QStringList top = QDir(m_root->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    top.sort();
    // Only "in" is left at the top of the root: no destination folder, not even one under a
    // misread name.
    QCOMPARE(top, QStringList{QStringLiteral("in")});
}

// A font named like one of the program's files is refused; the file stays.
void TestBatchCli::fontNamedLikeTheProgramIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the program") << "stampreel";
    QTest::newRow("this tool") << "stampreel-batch";
    QTest::newRow("the licence") << "license.txt";
    QTest::newRow("the default font") << "Font.ttf";
}

void TestBatchCli::fontNamedLikeTheProgramIsRefused()
{
    QFETCH(QString, name);
    // The program's own file is hashed before the run, to prove afterwards that it was not
    // touched.
    const QString own = Testing::programFolder() + u'/' + name;
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    const QByteArray before = QCryptographicHash::hash(ownFile.readAll(), QCryptographicHash::Sha256);
    ownFile.close();
    const QString font = m_root->path() + QStringLiteral("/fonts/") + name;
    QDir().mkpath(QFileInfo(font).absolutePath());
    QVERIFY(
        QFile::copy(Testing::programFolder() + QStringLiteral("/Font.ttf"), font + QStringLiteral(".tmp")));
    QVERIFY(QFile::rename(font + QStringLiteral(".tmp"), font));
    QFile grow(font);
    QVERIFY(grow.open(QIODevice::Append));
    // The appended bytes make the font differ from the default Font.ttf, so it is refused for its
    // name and not for its content.
    grow.write("a different font"); // so that it differs from the default font
    grow.close();
    const Run r = batch(
        {QStringLiteral("--dest"), m_out, QStringLiteral("--font"), font, clip(QStringLiteral("in/a.mp4"))});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("own files")), qPrintable(r.err));
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    // Same hash: the program's file is unchanged.
    QCOMPARE(QCryptographicHash::hash(ownFile.readAll(), QCryptographicHash::Sha256), before);
    QVERIFY(!QFileInfo::exists(m_out));
}

// --keep-tracks and --quality high: the dry run shows the line the batch
// runs, built from the input's tracks, and names what the format cannot
// hold; the run keeps every track it can, says what it left out on
// standard error, and the video is OK.
void TestBatchCli::keepTracksAndHighQuality()
{
    const QString film = m_root->path() + QStringLiteral("/film.mkv");
    QVERIFY(Clips::makeMultiTrackClip(film, m_root->path()));
    // "HIGH" in capitals is accepted as the quality.
    const QStringList args = {QStringLiteral("--keep-tracks"), QStringLiteral("--quality"), QStringLiteral("HIGH"),
                              QStringLiteral("--format"),      QStringLiteral("avi"),     QStringLiteral("--text"),
                              QStringLiteral("Hi"),            QStringLiteral("--dest"),  m_out,
                              film};
    const QString note = QStringLiteral("Left out: subtitle track #3 (subrip, eng, \"Subs\"): AVI holds no "
                                        "subtitles.");

    const Run dry = batch(QStringList{QStringLiteral("--dry-run")} + args);
    QCOMPARE(dry.exitCode, 0);
    // Keeping tracks draws on the first video track through -filter_complex and maps the two audio
    // tracks and the metadata. High quality adds -q:v 1 -qmin 1. The subtitle track is left out
    // because AVI holds none.
    QCOMPARE(dry.out, QStringList{QStringLiteral(
                                      "ffmpeg -y -i \"%1\" -filter_complex \"[0:V:0]drawtext=fontsize=24:box=1:"
                                      "fontfile=Font.ttf:text='Hi':x=1:y=1[stamped]\" -map \"[stamped]\" -map 0:1 "
                                      "-map 0:2 -map_metadata 0 -map_chapters 0 -q:v 1 -qmin 1 \"%2/film.avi\"")
                                      .arg(film, m_out)});
    QVERIFY2(dry.err.contains(note), qPrintable(dry.err));
    QVERIFY(!QFileInfo::exists(m_out));

    // With --quiet, standard error still carries the left-out note and nothing else.
    const Run run = batch(QStringList{QStringLiteral("--quiet")} + args);
    QCOMPARE(run.exitCode, 0);
    const QString output = m_out + QStringLiteral("/film.avi");
    QCOMPARE(run.out, QStringList{QStringLiteral("OK\t") + film + u'\t' + output});
    QCOMPARE(run.err.trimmed(), note);
    QString streams;
    QCOMPARE(Clips::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                                                    "csv=p=0", output},
                        &streams),
             0);
    // The output holds the video and both audio tracks, and no subtitles.
    QCOMPARE(streams.split(u'\n', Qt::SkipEmptyParts), (QStringList{"video", "audio", "audio"}));
}

STAMPREEL_CORE_TEST_MAIN(TestBatchCli)
#include "test_batch_cli.moc"
