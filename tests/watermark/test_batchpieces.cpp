#include "watermark/batch.h"

#include "platform/failure.h"
#include "support/testing.h"
#include "watermark/clips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {
void touch(const QString& path, const QByteArray& content = {})
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

class TestBatchPieces : public QObject {
    Q_OBJECT
private slots:
    void outputPath_data();
    void outputPath();
    void uniqueFileName_data();
    void uniqueFileName();
    void fontSizeReading_data();
    void fontSizeReading();
    void formatNames();
    void copyFont();
    void workFolder();
    void outcomeNeedsExitZeroAndContent_data();
    void outcomeNeedsExitZeroAndContent();
    void errorOnTheWayGivesError();
    void claimedNameIsNotTakenTwice();
    void errorDuringTheRunStopsTheEncoder();
    void progress();
    void encoderList();
};

void TestBatchPieces::outputPath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mp4") << "/v/clip.avi"
                         << "/out" << int(OutputFormat::MP4) << "/out/clip.mp4";
    QTest::newRow("last dot only") << "/v/a.b.c.avi"
                                   << "/out" << int(OutputFormat::MKV) << "/out/a.b.c.mkv";
    QTest::newRow("no extension") << "/v/clip"
                                  << "/out" << int(OutputFormat::AVI) << "/out/clip.avi";
    QTest::newRow("mpeg, never mpg") << "/v/x.mp4"
                                     << "/out" << int(OutputFormat::MPEG) << "/out/x.mpeg";
    QTest::newRow("trailing separator") << "/v/x.mp4"
                                        << "/out/" << int(OutputFormat::F4V) << "/out//x.f4v";
    QTest::newRow("dot in folder only") << "/v.d/x"
                                        << "/o" << int(OutputFormat::WMV) << "/o/x.wmv";
}

void TestBatchPieces::outputPath()
{
    QFETCH(QString, input);
    QFETCH(QString, destination);
    QFETCH(int, format);
    QFETCH(QString, expected);
    QCOMPARE(OutputPathFor(input, destination, OutputFormat(format)), expected);
}

void TestBatchPieces::uniqueFileName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList{} << "clip.mp4"
                          << "clip.mp4";
    QTest::newRow("taken") << QStringList{"clip.mp4"} << "clip.mp4"
                           << "clip (2).mp4";
    QTest::newRow("two taken") << QStringList{"clip.mp4", "clip (2).mp4"} << "clip.mp4"
                               << "clip (3).mp4";
    QTest::newRow("no extension") << QStringList{"clip"} << "clip"
                                  << "clip (2)";
    QTest::newRow("many dots") << QStringList{"a.b.c.mkv"} << "a.b.c.mkv"
                               << "a.b.c (2).mkv";
    QTest::newRow("a folder is taken") << QStringList{"dir:clip.mp4"} << "clip.mp4"
                                       << "clip (2).mp4";
    QTest::newRow("a broken link is taken") << QStringList{"link:clip.mp4"} << "clip.mp4"
                                            << "clip (2).mp4";
}

void TestBatchPieces::uniqueFileName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& e : existing) {
        if (e.startsWith(QStringLiteral("dir:")))
            QVERIFY(QDir(dir.path()).mkdir(e.mid(4)));
        else if (e.startsWith(QStringLiteral("link:")))
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), dir.path() + u'/' + e.mid(5)));
        else
            touch(dir.path() + u'/' + e);
    }
    QCOMPARE(UniqueFileName(dir.path() + u'/' + name), dir.path() + u'/' + expected);
}

void TestBatchPieces::fontSizeReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::newRow("24") << "24" << 24;
    QTest::newRow("not a number") << "abc" << 1;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("too big") << "20000" << 9999;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-5" << 1;
    QTest::newRow("huge") << "99999999999999999999" << 1;
}

void TestBatchPieces::fontSizeReading()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QCOMPARE(ClampFontSize(ReadFontSize(text)), size);
}

void TestBatchPieces::formatNames()
{
    QCOMPARE(OutputFormatLabels().size(), 8);
    QCOMPARE(OutputFormatExtension(OutputFormat::MPEG), QStringLiteral("mpeg"));
    QCOMPARE(OutputFormatFromName(QStringLiteral("mkv")), OutputFormat::MKV);
    QCOMPARE(OutputFormatFromName(QStringLiteral("F4V")), OutputFormat::F4V);
    QVERIFY(!OutputFormatFromName(QStringLiteral("mpg")));
}

void TestBatchPieces::copyFont()
{
    QTemporaryDir source, work;
    QVERIFY(source.isValid() && work.isValid());
    const QString chosen = source.path() + QStringLiteral("/My Sans.ttf");
    touch(chosen, "new font");
    touch(work.path() + QStringLiteral("/My Sans.ttf"), "old font");
    QCOMPARE(CopyFontFile(chosen, work.path()), QStringLiteral("My Sans.ttf"));
    QFile copy(work.path() + QStringLiteral("/My Sans.ttf"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("new font"));
    copy.close();

    // Choosing the very file in place keeps it.
    QCOMPARE(CopyFontFile(copy.fileName(), work.path()), QStringLiteral("My Sans.ttf"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("new font"));
    copy.close();

    // A copy that fails is not reported, and leaves nothing behind.
    QCOMPARE(CopyFontFile(source.path() + QStringLiteral("/gone.ttf"), work.path()),
             QStringLiteral("gone.ttf"));
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("My Sans.ttf")});
}

void TestBatchPieces::workFolder()
{
    QTemporaryDir program;
    QVERIFY(program.isValid());
    QCOMPARE(WorkFolderFor(program.path()), program.path());
    // A program folder that cannot be written (here: one that is not there)
    // gives a per-user folder.
    QStandardPaths::setTestModeEnabled(true);
    const QString other = WorkFolderFor(program.path() + QStringLiteral("/gone"));
    QCOMPARE(other, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QVERIFY(QFileInfo(other).isDir());
    QStandardPaths::setTestModeEnabled(false);
}

// A stand-in encoder writes its last argument (the output) and exits as told.
void TestBatchPieces::outcomeNeedsExitZeroAndContent_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("outputKept");
    QTest::newRow("content, exit 0") << "data" << 0 << "OK" << true;
    QTest::newRow("empty file, exit 0") << "" << 0 << "Failed" << false;
    QTest::newRow("content, exit 1") << "data" << 1 << "Failed" << false;
    QTest::newRow("nothing written, exit 0") << "-" << 0 << "Failed" << false;
}

void TestBatchPieces::outcomeNeedsExitZeroAndContent()
{
    QFETCH(QString, content);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(bool, outputKept);
    QTemporaryDir work, in;
    QVERIFY(work.isValid() && in.isValid());
    touch(work.path() + QStringLiteral("/Font.ttf"), "font");
    const QString input = in.path() + QStringLiteral("/v.mp4");
    touch(input, "video");
    QFile fake(work.path() + QStringLiteral("/fake-encoder"));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    QByteArray script = "#!/bin/sh\nfor a; do last=$a; done\necho last words >&2\n";
    if (content != QStringLiteral("-"))
        script += "printf '" + content.toUtf8() + "' > \"$last\"\n";
    script += "exit " + QByteArray::number(exitCode) + "\n";
    fake.write(script);
    fake.close();
    fake.setPermissions(fake.permissions() | QFile::ExeOwner);

    WatermarkOptions o;
    o.destination = in.path() + QStringLiteral("/out");
    QDir().mkpath(o.destination);
    ConsoleLog log;
    const VideoOutcome v = ProcessVideo(input, o, work.path(), QStringLiteral("./fake-encoder"), log);
    QCOMPARE(StatusText(v.status), status);
    QCOMPARE(v.outputPath, o.destination + QStringLiteral("/v.mp4"));
    QCOMPARE(QFileInfo::exists(v.outputPath), outputKept);
    if (status == QStringLiteral("Failed"))
        QCOMPARE(v.message, QStringLiteral("last words"));
}

void TestBatchPieces::errorOnTheWayGivesError()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    WatermarkOptions o;
    o.destination = work.path();
    o.imagePath = work.path() + QStringLiteral("/gone.png");
    VideoHooks hooks;
    hooks.imageMissing = [](const QString&) { throw Failure(QStringLiteral("broken")); };
    ConsoleLog log;
    const VideoOutcome v = ProcessVideo(work.path() + QStringLiteral("/v.mp4"), o, work.path(),
                                        QStringLiteral("false"), log, hooks);
    QCOMPARE(v.status, VideoOutcome::Status::Error);
    QCOMPARE(v.message, QStringLiteral("broken"));
}

// Another run into the same folder picks its name while this one is about
// to start the encoder: the two must not share a name.
void TestBatchPieces::claimedNameIsNotTakenTwice()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString work = root.path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(Clips::prepareWorkFolder(work));
    const QString input = root.path() + QStringLiteral("/v.mp4");
    QVERIFY(Clips::makeClip(input));
    WatermarkOptions o;
    o.text = QStringLiteral("x");
    o.destination = root.path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(o.destination));

    ConsoleLog outerLog, innerLog;
    VideoOutcome inner;
    bool started = false;
    VideoHooks hooks;
    hooks.commandLine = [&](const QString&) {
        if (started)
            return;
        started = true;
        inner = ProcessVideo(input, o, work, QStringLiteral("ffmpeg"), innerLog);
    };
    const VideoOutcome outer = ProcessVideo(input, o, work, QStringLiteral("ffmpeg"), outerLog, hooks);
    QVERIFY(started);
    QCOMPARE(StatusText(inner.status), QStringLiteral("OK"));
    QCOMPARE(StatusText(outer.status), QStringLiteral("OK"));
    QCOMPARE(outer.outputPath, o.destination + QStringLiteral("/v.mp4"));
    QCOMPARE(inner.outputPath, o.destination + QStringLiteral("/v (2).mp4"));
    QVERIFY(Clips::probesAsVideo(outer.outputPath));
    QVERIFY(Clips::probesAsVideo(inner.outputPath));
}

// An error while the encoder runs stops the encoder itself (not only the
// shell that started it) and leaves no partial output behind.
void TestBatchPieces::errorDuringTheRunStopsTheEncoder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(Clips::prepareWorkFolder(root.path()));
    const QString input = root.path() + QStringLiteral("/stall.mkv");
    const int feed = Clips::makeStallingInput(input, root.path());
    QVERIFY(feed >= 0);
    WatermarkOptions o;
    o.text = QStringLiteral("x");
    o.destination = root.path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(o.destination));
    int idles = 0;
    VideoHooks hooks;
    // About a second in, long after the encoder has opened its output.
    hooks.idle = [&] {
        if (++idles >= 30)
            throw Failure(QStringLiteral("stopped"));
    };
    ConsoleLog log;
    const VideoOutcome v = ProcessVideo(input, o, root.path(), QStringLiteral("ffmpeg"), log, hooks);
    const QList<int> left = Clips::processesMentioning(root.path());
    const QStringList files = QDir(o.destination).entryList(QDir::Files | QDir::Hidden);
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    ::close(feed);
    QCOMPARE(v.status, VideoOutcome::Status::Error);
    QCOMPARE(v.message, QStringLiteral("stopped"));
    QVERIFY2(left.isEmpty(), "the encoder outlived its run");
    QCOMPARE(files, QStringList());
}

void TestBatchPieces::progress()
{
    ProgressParser p;
    QCOMPARE(p.fraction(), 0.0);
    p.feed(QStringLiteral("  Duration: 00:00:"));
    p.feed(QStringLiteral("10.00, start: 0.000000\nframe=1 time=00:00:02.50 bitrate"));
    QCOMPARE(p.fraction(), 0.25);
    p.feed(QStringLiteral("\rframe=2 time=00:00:0"));
    p.feed(QStringLiteral("5.00 bitrate"));
    QCOMPARE(p.fraction(), 0.5);
    p.feed(QStringLiteral("\rtime=00:01:00.00 bitrate"));
    QCOMPARE(p.fraction(), 1.0);
}

void TestBatchPieces::encoderList()
{
    const QString without = QStringLiteral(" V....D libx264              libx264 H.264\n"
                                           " V.S... mpeg4                MPEG-4 part 2\n");
    QVERIFY(!EncoderListHasOpenH264(without));
    QVERIFY(EncoderListHasOpenH264(without + QStringLiteral(" V..... libopenh264          OpenH264\n")));
}

STAMPREEL_TEST_MAIN(TestBatchPieces)
#include "test_batchpieces.moc"
