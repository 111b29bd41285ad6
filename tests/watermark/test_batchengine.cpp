// The batch engine with the real encoder and prober, and stand-ins for them
// where a test needs an encoder that misbehaves in a given way.
#include "watermark/batchengine.h"
#include "watermark/mediareader.h"

#include "platform/failure.h"
#include "support/coretesting.h"
#include "watermark/consolechild.h"
#include "support/clips.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

// Collects what the engine reported: outcomes in videoFinished order, ended set only if finished
// fired (so it stays false when the minute runs out), and stopped copied from finished's argument.
struct Result {
    QList<VideoOutcome> outcomes;
    bool ended = false;
    bool stopped = false;
};

// Runs the engine to its end (or a minute) in an event loop.
Result runToEnd(BatchEngine& engine, const std::function<void()>& afterStart = {})
{
    Result r;
    QEventLoop loop;
    QObject::connect(&engine, &BatchEngine::videoFinished, &loop,
                     [&](const VideoOutcome& o) { r.outcomes << o; });
    QObject::connect(&engine, &BatchEngine::finished, &loop, [&](bool stopped) {
        r.ended = true;
        r.stopped = stopped;
        loop.quit();
    });
    // The fallback: if it fires, ended stays false and each test's QVERIFY(r.ended) fails instead
    // of hanging.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    engine.start();
    // afterStart runs once start() has returned and before the loop; its own qWait calls spin
    // events, so signals it waits for still arrive.
    if (afterStart)
        afterStart();
    // A batch that has already ended, for instance inside afterStart, would otherwise leave the
    // loop waiting for a quit that came earlier.
    if (engine.isRunning())
        loop.exec();
    return r;
}

// Builds a BatchSource whose callbacks return copies captured now, so the engine sees a fixed list
// of inputs and fixed options.
BatchSource listOf(const QStringList& inputs, const WatermarkOptions& options)
{
    BatchSource s;
    s.count = [inputs] { return int(inputs.size()); };
    s.path = [inputs](int i) { return inputs.at(i); };
    s.options = [options] { return options; };
    return s;
}

QString realReader()
{
    // Passed as the third BatchTools member, the reader that checks outputs, unless a test means
    // to replace it.
    return ReaderProgram();
}

using Clips::writeScript;

} // namespace

class TestBatchEngine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void outcome_data();
    void outcome();
    void probeThatFailsOrHangs_data();
    void probeThatFailsOrHangs();
    void inputLookedAtBeforeEncoding_data();
    void inputLookedAtBeforeEncoding();
    void errorOnTheWayGivesError();
    void claimedNameIsNotTakenTwice();
    void stopEndsTheEncodersGroupQuickly_data();
    void stopEndsTheEncodersGroupQuickly();
    void progressInMediaSeconds();
    void severalJobsAtOnce();
    void heldBatchStartsNothingAndDoesNotEnd();
    void leftoverIsReported();
    void strictCheck_data();
    void strictCheck();
    void everyFormatIsCheckedOK_data();
    void everyFormatIsCheckedOK();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_work, m_out;
    WatermarkOptions m_options;
};

// While held, a batch starts no video and does not end; released, it runs
// every video.
void TestBatchEngine::heldBatchStartsNothingAndDoesNotEnd()
{
    QStringList inputs;
    for (const char* name : {"/a.mp4", "/b.mp4", "/c.mp4"}) {
        inputs << m_root->path() + QLatin1String(name);
        QVERIFY(Clips::makeClip(inputs.last()));
    }
    BatchEngine engine(listOf(inputs, m_options), {m_work, QStringLiteral("ffmpeg"), realReader()});
    // Two jobs, so the holds must keep both slots empty, not just one.
    engine.setJobs(2);
    int started = 0;
    connect(&engine, &BatchEngine::videoStarted, this, [&] { ++started; });
    engine.hold();
    // Two holds, so two releases are needed before anything starts.
    engine.hold();
    const Result r = runToEnd(engine, [&] {
        // Half a second is time enough for a free engine to start a video; none started, yet the
        // batch has not ended.
        QTest::qWait(500);
        QCOMPARE(started, 0);
        QVERIFY(engine.isRunning());
        engine.release();
        QTest::qWait(300);
        QCOMPARE(started, 0); // held twice, released once
        engine.release();
        engine.release(); // more releases than holds change nothing
    });
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 3);
    for (const VideoOutcome& o : r.outcomes)
        QCOMPARE(StatusText(o.status), QStringLiteral("OK"));
    // Every video started once the second release came, and the extra release did no harm.
    QCOMPARE(started, 3);
}

void TestBatchEngine::init()
{
    // Qt Test runs init before each test function; replacing m_root deletes the previous temporary
    // tree, so no test sees another's files.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_work = m_root->path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(m_work));
    QVERIFY(Clips::prepareWorkFolder(m_work));
    m_out = m_root->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(m_out));
    // Reset because tests change m_options, such as imagePath.
    m_options = WatermarkOptions();
    m_options.text = QStringLiteral("x");
    m_options.destination = m_out;
}

// A stand-in encoder writes its last argument (the output) as told, says
// its last words and exits as told; the real prober reads the result back.
void TestBatchEngine::outcome_data()
{
    QTest::addColumn<QByteArray>("write"); // shell code; $last is the output
    QTest::addColumn<QByteArray>("say");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    // Copies a known-good clip to the output, so any failure must come from the words or the exit
    // code.
    const QByteArray video = "cp \"$VIDEO\" \"$last\"";
    QTest::newRow("video, exit 0") << video << QByteArray("fine") << 0 << "OK"
                                   << "";
    // A zero-byte output fails despite exit 0, and the message is the encoder's last words.
    QTest::newRow("empty file, exit 0")
        << QByteArray(": > \"$last\"") << QByteArray("last words") << 0 << "Failed"
        << "last words";
    QTest::newRow("video, exit 1") << video << QByteArray("last words") << 1 << "Failed"
                                   << "last words";
    QTest::newRow("nothing written, exit 0") << QByteArray(":") << QByteArray("last words") << 0 << "Failed"
                                             << "last words";
    // The message here comes from reading the output back, not from the encoder's words.
    QTest::newRow("audio only, exit 0")
        << QByteArray("cp \"$AUDIO\" \"$last\"") << QByteArray("fine") << 0 << "Failed"
        << "The input has no video stream.";
    QTest::newRow("not a video, exit 0")
        << QByteArray("printf data > \"$last\"") << QByteArray("fine") << 0 << "Failed"
        << "The output is not a readable video file.";
    // A known error phrase in the encoder's words fails the video even with exit 0 and a readable
    // output, and only the phrase becomes the message.
    QTest::newRow("full disk, exit 0")
        << video << QByteArray("Error writing trailer of out.mp4: No space left on device") << 0 << "Failed"
        << "No space left on device";
    QTest::newRow("full disk, exit 1") << video
                                       << QByteArray("av_interleaved_write_frame(): No space left on "
                                                     "device\nConversion failed!")
                                       << 1 << "Failed"
                                       << "No space left on device";
    // Here the whole line is kept as the message.
    QTest::newRow("end not written, exit 0")
        << video << QByteArray("Error closing file out.mp4: Input/output error") << 0 << "Failed"
        << "Error closing file out.mp4: Input/output error";
}

void TestBatchEngine::outcome()
{
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, say);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, message);
    const QString videoClip = m_root->path() + QStringLiteral("/clip.mp4");
    QVERIFY(Clips::makeClip(videoClip));
    const QString audio = m_root->path() + QStringLiteral("/audio.m4a");
    QVERIFY(Clips::run(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", audio}) ==
            0);
    // The script sets VIDEO and AUDIO, takes its last argument as the output, runs the row's write
    // code, prints the row's words to stderr and exits with the row's code; writeScript returns an
    // empty path on failure.
    QVERIFY(!writeScript(m_work + QStringLiteral("/stand-in"),
                         "VIDEO='" + videoClip.toUtf8() + "'\nAUDIO='" + audio.toUtf8() +
                             "'\nfor a; do last=$a; done\n" + write + "\necho '" + say + "' >&2\nexit " +
                             QByteArray::number(exitCode) + "\n")
                 .isEmpty());
    const QString input = m_root->path() + QStringLiteral("/v.mp4");
    QVERIFY(QFile::copy(videoClip, input));

    BatchEngine engine(listOf({input}, m_options), {m_work, QStringLiteral("./stand-in"), realReader()});
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QVERIFY(!r.stopped);
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& o = r.outcomes[0];
    QCOMPARE(StatusText(o.status), status);
    // The output name is the destination plus the input's file name, whatever the status.
    QCOMPARE(o.outputPath, m_out + QStringLiteral("/v.mp4"));
    // A failed video's output is gone afterwards; only an OK one stays.
    QCOMPARE(QFileInfo::exists(o.outputPath), status == QStringLiteral("OK"));
    if (!message.isEmpty())
        QCOMPARE(o.message, message);
    // The record: the command line, the banner, the encoder's words, the
    // closing lines.
    QCOMPARE(o.log.line(0), o.commandLine);
    QCOMPARE(o.log.line(1), QString::fromLatin1(CommencingLine));
    // The encoder's last line sits fourth from the end, so three closing lines follow it.
    QCOMPARE(o.log.line(o.log.lineCount() - 4), QString::fromUtf8(say.split('\n').last()));
}

// An empty input and one without a video stream fail before any encoder
// runs, with the same words whether or not an image is stamped too.
void TestBatchEngine::inputLookedAtBeforeEncoding_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QString>("message");
    for (const bool image : {false, true}) {
        const QByteArray suffix = image ? ", image set" : ", text only";
        QTest::newRow("empty file" + suffix) << "empty" << image << "The file is empty.";
        QTest::newRow("audio only" + suffix) << "audio" << image << "The input has no video stream.";
    }
}

void TestBatchEngine::inputLookedAtBeforeEncoding()
{
    QFETCH(QString, kind);
    QFETCH(bool, withImage);
    QFETCH(QString, message);
    // "empty" makes a zero-byte v.mp4; "audio" makes a one-second sine tone in sound.m4a.
    const QString input = m_root->path() + (kind == QStringLiteral("empty") ? QStringLiteral("/v.mp4")
                                                                             : QStringLiteral("/sound.m4a"));
    if (kind == QStringLiteral("empty")) {
        // Opening for writing creates the file with no bytes.
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(Clips::run(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", input}) ==
                0);
    }
    if (withImage) {
        m_options.imagePath = m_root->path() + QStringLiteral("/logo.png");
        QVERIFY(Clips::makeImage(m_options.imagePath, QStringLiteral("red")));
    }
    // The encoder leaves a mark when it runs at all.
    const QString mark = m_root->path() + QStringLiteral("/encoder-ran");
    QVERIFY(!writeScript(m_work + QStringLiteral("/stand-in"),
                         "touch '" + mark.toUtf8() + "'\nexec ffmpeg \"$@\"\n")
                 .isEmpty());

    BatchEngine engine(listOf({input}, m_options), {m_work, QStringLiteral("./stand-in"), realReader()});
    int started = 0;
    connect(&engine, &BatchEngine::videoStarted, this, [&] { ++started; });
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& o = r.outcomes[0];
    QCOMPARE(StatusText(o.status), QStringLiteral("Failed"));
    QCOMPARE(o.message, message);
    QVERIFY(o.log.text().contains(message));
    // No videoStarted is emitted for an input refused before encoding.
    QCOMPARE(started, 0);
    QVERIFY(!QFileInfo::exists(mark));
    // Not even a hidden temporary file is left in the destination.
    QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestBatchEngine::probeThatFailsOrHangs_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("message");
    // A path that does not exist; the message names it.
    QTest::newRow("no reader") << "/nowhere/stampreel-reader"
                               << "The output could not be checked: /nowhere/stampreel-reader could not be "
                                  "started.";
    QTest::newRow("reader dies") << "die"
                                 << "The output could not be checked: the reader stopped on it.";
    QTest::newRow("reader hangs") << "hang"
                                  << "The output could not be read back in time to check it.";
}

// The output of a reader that cannot tell is never taken for good.
void TestBatchEngine::probeThatFailsOrHangs()
{
    QFETCH(QString, probe);
    QFETCH(QString, message);
    const QString input = m_root->path() + QStringLiteral("/v.mp4");
    QVERIFY(Clips::makeClip(input));
    if (probe == QStringLiteral("hang"))
        probe = writeScript(m_root->path() + QStringLiteral("/hanging-probe"), "exec sleep 60\n");
    if (probe == QStringLiteral("die"))
        probe = writeScript(m_root->path() + QStringLiteral("/hanging-probe"), "read request\nexit 3\n");
    BatchTools tools{m_work, QStringLiteral("ffmpeg"), probe};
    // Keeps the "hang" case short: the check gives up after 300 ms.
    tools.checkTimeoutMs = 300;
    // The batch goes on past a video whose reader failed, with a new reader.
    const QString second = m_root->path() + QStringLiteral("/w.mp4");
    QVERIFY(QFile::copy(input, second));
    BatchEngine engine(listOf({input, second}, m_options), tools);
    QElapsedTimer t;
    t.start();
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 2);
    for (const VideoOutcome& o : r.outcomes) {
        // The second video fails with the same message, which shows it got a reader of its own
        // rather than none.
        QCOMPARE(o.status, VideoOutcome::Status::Failed);
        QCOMPARE(o.message, message);
    }
    QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
    const QList<int> left = Clips::processesMentioning(m_root->path() + QStringLiteral("/hanging-probe"));
    // Leftover readers are killed before the check below, so a failing run does not leave a 60 s
    // sleep behind.
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    QVERIFY2(left.isEmpty(), "the prober outlived its check");
}

// What cannot be removed at the output name of a failed video (here a
// folder the encoder made in its place; a destination made read-only does
// the same to a user without root's rights) is said in the reason.
void TestBatchEngine::leftoverIsReported()
{
    QVERIFY(!writeScript(m_work + QStringLiteral("/stand-in"),
                         "for a; do last=$a; done\nrm -f \"$last\"\nmkdir \"$last\"\n: > \"$last/piece\"\n"
                         "echo 'last words' >&2\nexit 1\n")
                 .isEmpty());
    const QString input = m_root->path() + QStringLiteral("/v.mp4");
    QVERIFY(Clips::makeClip(input));
    BatchEngine engine(listOf({input}, m_options), {m_work, QStringLiteral("./stand-in"), realReader()});
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& o = r.outcomes[0];
    QCOMPARE(o.status, VideoOutcome::Status::Failed);
    QVERIFY(o.leftover);
    // The encoder's words come first, then, on a new line, the sentence naming the path that
    // stayed.
    QCOMPARE(o.message, QStringLiteral("last words\nThe unfinished output could not be removed: ") + m_out +
                            QStringLiteral("/v.mp4"));
    // The folder is still there, and the test only checks that it was reported.
    QVERIFY(QFileInfo(m_out + QStringLiteral("/v.mp4/piece")).exists());
}

// An encoder that exits with 0 after writing too little is found out by
// reading the output back: its frames, and its length against the input's.
void TestBatchEngine::strictCheck_data()
{
    QTest::addColumn<QString>("prepared");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("whole copy") << "whole.mp4"
                                << "OK"
                                << "";
    // The first tenth of the bytes of a fast-start MP4 still reads as a video, only 0.4 s of it.
    QTest::newRow("first tenth of a fast-start MP4")
        << "tenth.mp4"
        << "Failed"
        << "The output is shorter than the input: 0.4 s of 6.0 s.";
    // An AVI made with no video frames at all.
    QTest::newRow("AVI without a frame") << "frameless.avi"
                                         << "Failed"
                                         << "The output has no picture.";
    QTest::newRow("half as long") << "half.mp4"
                                  << "Failed"
                                  << "The output is shorter than the input: 3.0 s of 6.0 s.";
}

void TestBatchEngine::strictCheck()
{
    QFETCH(QString, prepared);
    QFETCH(QString, status);
    QFETCH(QString, message);
    const QString dir = m_root->path();
    // Makes a 160x120 test pattern at 25 frames a second for the given seconds, with tail placed
    // before the output path; -y overwrites.
    auto make = [&](const QString& name, const QStringList& tail, double seconds) {
        return Clips::run(QStringLiteral("ffmpeg"),
                          QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                      QStringLiteral("testsrc2=s=160x120:r=25:d=%1").arg(seconds)} +
                              tail + QStringList{dir + u'/' + name}) == 0;
    };
    QVERIFY(make(QStringLiteral("whole.mp4"), {"-movflags", "+faststart"}, 6));
    QVERIFY(make(QStringLiteral("half.mp4"), {}, 3));
    QVERIFY(make(QStringLiteral("frameless.avi"), {"-frames:v", "0"}, 1));
    QFile whole(dir + QStringLiteral("/whole.mp4"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile tenth(dir + QStringLiteral("/tenth.mp4"));
    QVERIFY(tenth.open(QIODevice::WriteOnly));
    // whole.size() / 10 bytes, the first tenth of the file.
    tenth.write(whole.read(whole.size() / 10));
    tenth.close();

    QVERIFY(!writeScript(m_work + QStringLiteral("/stand-in"),
                         "for a; do last=$a; done\ncp '" + dir.toUtf8() + "/" + prepared.toUtf8() +
                             "' \"$last\"\n")
                 .isEmpty());
    const QString input = dir + QStringLiteral("/input.mp4");
    // The input is the full six-second clip, the length every output is measured against.
    QVERIFY(QFile::copy(dir + QStringLiteral("/whole.mp4"), input));
    BatchEngine engine(listOf({input}, m_options), {m_work, QStringLiteral("./stand-in"), realReader()});
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& o = r.outcomes[0];
    // On a mismatch the failure text shows both status and message.
    QVERIFY2(StatusText(o.status) == status, qPrintable(StatusText(o.status) + u' ' + o.message));
    QCOMPARE(o.message, message);
    QCOMPARE(QFileInfo::exists(o.outputPath), status == QStringLiteral("OK"));
}

// Every format the program makes, made by the real encoder, is read back as
// good: the stricter check must not fail good work.
void TestBatchEngine::everyFormatIsCheckedOK_data()
{
    QTest::addColumn<int>("format");
    const QStringList labels = OutputFormatLabels();
    // The row index becomes OutputFormat(f), so this relies on the labels being listed in the
    // enum's order.
    for (int f = 0; f < labels.size(); ++f)
        QTest::newRow(qPrintable(labels[f])) << f;
}

void TestBatchEngine::everyFormatIsCheckedOK()
{
    QFETCH(int, format);
    const QString input = m_root->path() + QStringLiteral("/input.mkv");
    // A two-second clip with video and a sine audio track, cut to the shorter stream.
    QVERIFY(Clips::run(QStringLiteral("ffmpeg"),
                       {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi",
                        "-i", "sine=d=2", "-shortest", input}) == 0);
    WatermarkOptions options = m_options;
    options.format = OutputFormat(format);
    BatchEngine engine(listOf({input}, options), {m_work, QStringLiteral("ffmpeg"), realReader()});
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 1);
    QVERIFY2(r.outcomes[0].status == VideoOutcome::Status::OK, qPrintable(r.outcomes[0].message));
    // An OK status must also come with a non-empty file.
    QVERIFY(QFileInfo(r.outcomes[0].outputPath).size() > 0);
}

void TestBatchEngine::errorOnTheWayGivesError()
{
    BatchSource source = listOf({QStringLiteral("/nowhere/v.mp4")}, m_options);
    // The path callback throws a Failure, which the engine reports as Error, not Failed, with the
    // Failure's text as the message.
    source.path = [](int) -> QString { throw Failure(QStringLiteral("broken")); };
    BatchEngine engine(source, {m_work, QStringLiteral("ffmpeg"), realReader()});
    const Result r = runToEnd(engine);
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 1);
    QCOMPARE(r.outcomes[0].status, VideoOutcome::Status::Error);
    QCOMPARE(r.outcomes[0].message, QStringLiteral("broken"));
}

// Another batch into the same folder picks its name while this one is about
// to start the encoder: the two must not share a name.
void TestBatchEngine::claimedNameIsNotTakenTwice()
{
    const QString input = m_root->path() + QStringLiteral("/v.mp4");
    QVERIFY(Clips::makeClip(input));
    // Both engines share tools and the destination folder.
    const BatchTools tools{m_work, QStringLiteral("ffmpeg"), realReader()};
    BatchEngine outer(listOf({input}, m_options), tools);
    BatchEngine inner(listOf({input}, m_options), tools);
    Result innerResult;
    // When the outer engine has claimed its name and is about to encode, the inner batch runs to
    // its end in a nested loop; the guard makes it run only once.
    connect(&outer, &BatchEngine::videoStarted, this, [&] {
        if (!inner.isRunning() && innerResult.outcomes.isEmpty())
            innerResult = runToEnd(inner);
    });
    const Result r = runToEnd(outer);
    QCOMPARE(innerResult.outcomes.size(), 1);
    QCOMPARE(r.outcomes.size(), 1);
    QCOMPARE(StatusText(r.outcomes[0].status), QStringLiteral("OK"));
    QCOMPARE(StatusText(innerResult.outcomes[0].status), QStringLiteral("OK"));
    QCOMPARE(r.outcomes[0].outputPath, m_out + QStringLiteral("/v.mp4"));
    // The inner batch, seeing the name already claimed, takes the next free one.
    QCOMPARE(innerResult.outcomes[0].outputPath, m_out + QStringLiteral("/v (2).mp4"));
    QVERIFY(Clips::probesAsVideo(r.outcomes[0].outputPath));
    QVERIFY(Clips::probesAsVideo(innerResult.outcomes[0].outputPath));
}

// Stop ends the encoder itself (not only a shell), however it hangs, within
// 2.5 s; its output goes, and no further video starts.
void TestBatchEngine::stopEndsTheEncodersGroupQuickly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("encoder waits for more input") << "stall";
    QTest::newRow("encoder blocked opening a FIFO") << "fifo";
    QTest::newRow("encoder ignores TERM, and its child too") << "ignore";
}

void TestBatchEngine::stopEndsTheEncodersGroupQuickly()
{
    QFETCH(QString, kind);
    const QString input = m_root->path() + QStringLiteral("/x.mp4");
    // Only the stall case gets a descriptor that keeps the input's feed open; it is closed after
    // the checks.
    int feed = -1;
    QString encoder = QStringLiteral("ffmpeg");
    if (kind == QStringLiteral("stall")) {
        feed = Clips::makeStallingInput(input, m_root->path());
        QVERIFY(feed >= 0);
    } else if (kind == QStringLiteral("fifo")) {
        // A FIFO with no writer, so the encoder blocks on opening it.
        QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
    } else {
        QVERIFY(Clips::makeClip(input));
        encoder = QStringLiteral("./stubborn");
        // The script ignores TERM, starts a background sleep whose odd length lets it be found by
        // its arguments, and waits on it; only after that would it write its output.
        QVERIFY(
            !writeScript(
                 m_work + QStringLiteral("/stubborn"),
                 "trap '' TERM\nsleep 61.234 &\nwait\nwait\nfor a; do last=$a; done\necho x > \"$last\"\n")
                 .isEmpty());
    }
    const QString next = m_root->path() + QStringLiteral("/next.mp4");
    QVERIFY(Clips::makeClip(next));
    BatchEngine engine(listOf({input, next}, m_options), {m_work, encoder, realReader()});
    QElapsedTimer sinceStop;
    const Result r = runToEnd(engine, [&] {
        // By now the encoder has started and created its output.
        QTest::qWait(1000); // the encoder has started and created its output
        sinceStop.start();
        engine.stop();
    });
    const qint64 took = sinceStop.elapsed();
    // Every process whose arguments mention the temporary root, the encoder included, is listed
    // before being killed, so a failure does not leak processes.
    const QList<int> left = Clips::processesMentioning(m_root->path());
    const QList<int> sleeping = Clips::processesMentioning(QStringLiteral("61.234"), "sleep");
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    if (feed >= 0)
        ::close(feed);
    QVERIFY(r.ended);
    QVERIFY(r.stopped);
    // The time from stop() to finished must not exceed 2500 ms.
    QVERIFY2(took <= 2500, qPrintable(QString::number(took)));
    // Only the stopped video is reported; next.mp4 never started.
    QCOMPARE(r.outcomes.size(), 1);
    QCOMPARE(r.outcomes[0].status, VideoOutcome::Status::Stopped);
    QVERIFY2(left.isEmpty(), "the encoder outlived the stop");
    if (kind == QStringLiteral("ignore"))
        QVERIFY2(sleeping.isEmpty(), "the encoder's child outlived the stop");
    QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestBatchEngine::progressInMediaSeconds()
{
    const QString input = m_root->path() + QStringLiteral("/v.mp4");
    // A three-second clip.
    QVERIFY(Clips::makeClip(input, QString(), QString(), 3));
    BatchEngine engine(listOf({input}, m_options), {m_work, QStringLiteral("ffmpeg"), realReader()});
    QList<double> done;
    double duration = 0;
    // Reports the row index, seconds encoded so far and the input's length in seconds.
    connect(&engine, &BatchEngine::progress, this, [&](int index, double seconds, double length) {
        QCOMPARE(index, 0);
        done << seconds;
        duration = length;
    });
    const Result r = runToEnd(engine);
    QCOMPARE(r.outcomes.size(), 1);
    QCOMPARE(r.outcomes[0].status, VideoOutcome::Status::OK);
    QVERIFY(!done.isEmpty());
    // The length comes within 0.2 s of the clip's three seconds.
    QVERIFY2(qAbs(duration - 3.0) < 0.2, qPrintable(QString::number(duration)));
    QVERIFY(std::is_sorted(done.begin(), done.end()));
    // Progress rises and ends past 2 s without overshooting 3.2 s.
    QVERIFY2(done.last() > 2.0 && done.last() <= 3.2, qPrintable(QString::number(done.last())));
}

// Two encoders at once, each video under a name of its own.
void TestBatchEngine::severalJobsAtOnce()
{
    const QString input = m_root->path() + QStringLiteral("/v.mp4");
    QVERIFY(Clips::makeClip(input, QString(), QString(), 2));
    // The same input three times, so the outputs must get three different names.
    BatchEngine engine(listOf({input, input, input}, m_options),
                       {m_work, QStringLiteral("ffmpeg"), realReader()});
    engine.setJobs(2);
    engine.setOverlapChecks(true);
    int startedBeforeFirstEnd = 0;
    bool anyEnded = false;
    // Counts starts before any video finishes; two or more show two encoders running at once.
    connect(&engine, &BatchEngine::videoStarted, this, [&] { startedBeforeFirstEnd += anyEnded ? 0 : 1; });
    connect(&engine, &BatchEngine::videoFinished, this, [&] { anyEnded = true; });
    const Result r = runToEnd(engine);
    QCOMPARE(r.outcomes.size(), 3);
    for (const VideoOutcome& o : r.outcomes)
        QCOMPARE(o.status, VideoOutcome::Status::OK);
    QVERIFY(startedBeforeFirstEnd >= 2);
    QStringList names = QDir(m_out).entryList(QDir::Files);
    names.sort();
    // Sorted names: v.mp4 first, then (2) and (3), one per video.
    QCOMPARE(names, (QStringList{"v (2).mp4", "v (3).mp4", "v.mp4"}));
}

STAMPREEL_CORE_TEST_MAIN(TestBatchEngine)
#include "test_batchengine.moc"
