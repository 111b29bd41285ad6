/*
 * Exercises the standalone helpers of the batch watermark tool: naming output files, avoiding name
 * clashes in a folder, reading a font size from text, mapping output format names, copying a
 * chosen font into the work folder, picking the work folder, turning encoder progress text into a
 * fraction, and spotting OpenH264 in an encoder list. Each data-driven check pairs a `_data`
 * method that builds named rows with a method that fetches one row and compares the helper's
 * result. Filesystem checks run in `QTemporaryDir` folders, and `touch` creates the files they
 * need with known contents.
 */
#include "watermark/outputnames.h"
#include "watermark/workfolder.h"
#include "watermark/progressparser.h"
#include "watermark/encoderprobe.h"

#include "platform/failure.h"
#include "support/coretesting.h"
#include "support/clips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {
// Creates or truncates `path` and writes `content`; if the open fails, `QVERIFY` marks the test
// failed but returns only from this helper, so the caller keeps going.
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
    void progress();
    void encoderList();
};

// The rows show how `OutputPathFor` works: only the part after the last dot of the file name is
// replaced (`a.b.c.avi` becomes `a.b.c.mkv`), a name with no dot gets the extension added, and a
// dot in a folder name is not an extension. The destination is joined with a slash exactly as
// given, so `/out/` yields `/out//x.f4v`.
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

// An existing entry is a plain file, a folder when prefixed `dir:`, or a dangling symlink when
// prefixed `link:`. The expected names show that numbering starts at `(2)` and goes before the
// last extension only.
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
        // `mid(4)` and `mid(5)` drop the `dir:` and `link:` prefixes. The link points at
        // `nowhere`, which is never created, so `UniqueFileName` must treat a dangling link as
        // taken.
        if (e.startsWith(QStringLiteral("dir:")))
            QVERIFY(QDir(dir.path()).mkdir(e.mid(4)));
        else if (e.startsWith(QStringLiteral("link:")))
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), dir.path() + u'/' + e.mid(5)));
        else
            touch(dir.path() + u'/' + e);
    }
    QCOMPARE(UniqueFileName(dir.path() + u'/' + name), dir.path() + u'/' + expected);
}

// Through `ReadFontSize` and then `ClampFontSize`, text that is not a number, is empty, is zero or
// negative, or overflows an int ends up as 1, and 20000 is clamped to 9999.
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
    // There are eight labels. The lookup by name ignores case (`F4V`), and `mpg` gives an empty
    // result, so only `mpeg` names that format.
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
    // The source and the work folder both hold `My Sans.ttf` with different contents, so the copy
    // must overwrite the old file and return just the file name.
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
    // `QDir::Hidden` is included so that a leftover dot-file from a failed copy would also show
    // up.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("My Sans.ttf")});

    // A font named like one of the program's own files never replaces it;
    // the default font chosen in place is itself.
    const QString runningName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const QString& own : {QStringLiteral("stampreel"), QStringLiteral("stampreel-batch"),
                               QStringLiteral("license.txt"), QStringLiteral("Font.ttf"), runningName}) {
        touch(work.path() + u'/' + own, "program's own");
        touch(source.path() + u'/' + own, "a font");
        QVERIFY_THROWS_EXCEPTION(Failure, CopyFontFile(source.path() + u'/' + own, work.path()));
        QFile kept(work.path() + u'/' + own);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("program's own"));
    }
    // Only the default `Font.ttf`, chosen from the work folder itself, is accepted in place; the
    // same name from another folder threw just above.
    QCOMPARE(CopyFontFile(work.path() + QStringLiteral("/Font.ttf"), work.path()),
             QStringLiteral("Font.ttf"));
}

void TestBatchPieces::workFolder()
{
    QTemporaryDir program;
    QVERIFY(program.isValid());
    // A folder that can be written is used as the work folder unchanged.
    QCOMPARE(WorkFolderFor(program.path()), program.path());
    // A program folder that cannot be written (here: one that is not there)
    // gives a per-user folder.
    QStandardPaths::setTestModeEnabled(true);
    const QString other = WorkFolderFor(program.path() + QStringLiteral("/gone"));
    QCOMPARE(other, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QVERIFY(QFileInfo(other).isDir());
    QStandardPaths::setTestModeEnabled(false);
}

// Text arrives in chunks that split both the duration and the time, so the parser must hold on to
// partial text. With a 10 s duration, a time of 2.5 s gives 0.25 and 5 s gives 0.5. Updates
// separated by `\r` are read like lines. A time of 60 s, past the duration, gives 1.0, so the
// fraction is capped.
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
    // Lines follow the encoder listing layout. Only a `libopenh264` entry counts, so `libx264`
    // alone gives false.
    const QString without = QStringLiteral(" V....D libx264              libx264 H.264\n"
                                           " V.S... mpeg4                MPEG-4 part 2\n");
    QVERIFY(!EncoderListHasOpenH264(without));
    QVERIFY(EncoderListHasOpenH264(without + QStringLiteral(" V..... libopenh264          OpenH264\n")));
}

// Provides `main` for this test class.
STAMPREEL_CORE_TEST_MAIN(TestBatchPieces)
#include "test_batchpieces.moc"
