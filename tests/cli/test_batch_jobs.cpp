// stampreel-batch --jobs: several encoders at once, end to end with the real
// encoder.
#include "support/coretesting.h"
#include "support/clips.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Result of one batch run: exitCode stays -1 when the run timed out or ended on a signal, so a
// check for 0 or 2 cannot pass by accident.
struct Run {
    int exitCode = -1;
    QStringList out; // standard output lines
    QString err;
};

QString batchProgram()
{
    return Testing::programFolder() + QStringLiteral("/stampreel-batch");
}

// Drops one trailing newline before splitting, so "a\nb\n" gives ["a", "b"] rather than a third
// empty entry, and empty output gives an empty list rather than [""].
QStringList lines(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Standard input comes from the null device, so the program can never wait on a terminal. On a
// timeout of 300000 ms, five minutes, the default Run is returned with no output, and the QProcess
// destructor kills the child.
Run batch(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(batchProgram(), args);
    Run r;
    if (!p.waitForFinished(300000))
        return r;
    // A crash or a kill reports -1 instead of the exit code QProcess would still hold.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = lines(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Hidden files are listed too, so a leftover dot file in the destination makes an exact comparison
// fail.
QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

// Each slot starts the real stampreel-batch as a child process and judges it only by exit code,
// standard output lines, standard error and the files left in m_out.
class TestBatchJobs : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void usageErrors_data();
    void usageErrors();
    void tooManyJobsAreCapped();
    void thousandsOfChecksLoseNothing();
    void dryRunKeepsListOrder();
    void everyVideoOnce();
    void linesComeWhenVideosEnd();
    void interruptStopsEveryEncoder_data();
    void interruptStopsEveryEncoder();

private:
    QString clip(const QString& relative);
    // A named pipe that an encoder reads from forever (see Clips).
    QString stallingInput(const QString& name);
    // Made afresh for every test row; clips, pipes and outputs all live under it, which is how
    // cleanup finds strays by path.
    std::unique_ptr<QTemporaryDir> m_root;
    // No test creates this folder, so its absence after a run shows the run wrote nothing.
    QString m_out;
    // Descriptors from makeStallingInput, closed in cleanup only after any process still naming
    // the root is killed.
    QList<int> m_feeds;
};

void TestBatchJobs::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_out = m_root->path() + QStringLiteral("/out");
}

void TestBatchJobs::cleanup()
{
    // Whatever a failed test left running was started here, by the run
    // under test.
    for (const int pid : Clips::processesMentioning(m_root->path()))
        ::kill(pid, SIGKILL);
    for (const int fd : std::as_const(m_feeds))
        ::close(fd);
    m_feeds.clear();
}

QString TestBatchJobs::clip(const QString& relative)
{
    // Parent folders are made first, so nested paths such as "in/a.mp4" work.
    const QString path = m_root->path() + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A failure only warns; the test then fails later, where the clip is used.
    if (!Clips::makeClip(path))
        qWarning("could not make %s", qPrintable(path));
    return path;
}

QString TestBatchJobs::stallingInput(const QString& name)
{
    // Each stalling input gets its own scratch folder, keyed by its name.
    const QString scratch = m_root->path() + QStringLiteral("/scratch-") + name;
    QDir().mkpath(scratch);
    // The batch names an output after the input's base name, so "stuck" becomes "stuck.mp4" in
    // m_out.
    const QString path = m_root->path() + u'/' + name + QStringLiteral(".mkv");
    const int fd = Clips::makeStallingInput(path, scratch);
    // A negative descriptor means failure; only valid ones are kept for cleanup to close.
    if (fd < 0)
        qWarning("could not make %s", qPrintable(path));
    else
        m_feeds << fd;
    return path;
}

// Each value must be refused: negative, non-numeric, empty, fractional, signed, with trailing
// letters, or beyond any integer range.
void TestBatchJobs::usageErrors_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("negative") << "-1";
    QTest::newRow("word") << "two";
    QTest::newRow("empty") << "";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("plus sign") << "+2";
    QTest::newRow("trailing letters") << "2x";
    QTest::newRow("too large for a number") << "99999999999999999999";
}

void TestBatchJobs::usageErrors()
{
    QFETCH(QString, jobs);
    const QString input = clip(QStringLiteral("in/a.mp4"));
    // The real run and the dry run must both refuse before any work: exit 2, an error naming
    // --jobs, no output lines and no destination folder.
    for (const bool dryRun : {false, true}) {
        QStringList args = {QStringLiteral("--dest"), m_out, QStringLiteral("--jobs"), jobs, input};
        if (dryRun)
            args.prepend(QStringLiteral("--dry-run"));
        const Run r = batch(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("--jobs")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFileInfo::exists(m_out));
    }
}

// Thousands of encoders at once only thrash a machine: a --jobs above 256
// runs 256 and says so.
void TestBatchJobs::tooManyJobsAreCapped()
{
    const QString input = clip(QStringLiteral("in/a.mp4"));
    // 2000 is above the cap, yet the run still succeeds with a single OK line and a note on
    // standard error.
    const Run r = batch({QStringLiteral("--dest"), m_out, QStringLiteral("--jobs"), QStringLiteral("2000"), input});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("--jobs 2000 is more than 256: running 256 at once.")),
             qPrintable(r.err));
    QCOMPARE(r.out.size(), 1);
    QVERIFY2(r.out[0].startsWith(QStringLiteral("OK\t")), qPrintable(r.out[0]));
}

// Thousands of quick videos with as many encoders as allowed: every output
// is read back and none is failed (and deleted) for a check that waited its
// turn. The encoder stands in: it copies a prepared video, so that the test
// is about the checks.
void TestBatchJobs::thousandsOfChecksLoseNothing()
{
    const QString prepared = clip(QStringLiteral("prepared.mp4"));
    const QString in = m_root->path() + QStringLiteral("/in");
    QVERIFY(QDir().mkpath(in));
    constexpr int Videos = 2000;
    // 2000 links to one clip, named with four zero-padded digits, e.g. i = 7 gives "v0007.mp4", so
    // every name is distinct.
    for (int i = 0; i < Videos; ++i)
        QVERIFY(QFile::link(prepared, in + QStringLiteral("/v%1.mp4").arg(i, 4, 10, QLatin1Char('0'))));
    const QString bin = m_root->path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QFile encoder(bin + QStringLiteral("/ffmpeg"));
    QVERIFY(encoder.open(QIODevice::WriteOnly));
    // The loop leaves the last argument in $last, which the script takes as the output path, and
    // copies the prepared clip there.
    encoder.write("#!/bin/sh\nfor a; do last=$a; done\nexec cp '" + prepared.toUtf8() + "' \"$last\"\n");
    encoder.close();
    QVERIFY(encoder.setPermissions(encoder.permissions() | QFile::ExeOwner));

    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Putting bin first in PATH makes the batch find this script before any real ffmpeg.
    environment.insert(QStringLiteral("PATH"), bin + u':' + environment.value(QStringLiteral("PATH")));
    p.setProcessEnvironment(environment);
    p.start(batchProgram(), {QStringLiteral("--jobs"), QStringLiteral("2000"), QStringLiteral("--dest"), m_out, in});
    // Ten minutes, twice the limit batch() uses, for 2000 videos.
    QVERIFY(p.waitForFinished(600000));
    const QStringList out = lines(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(out.size(), Videos);
    QCOMPARE(out.filter(QRegularExpression(QStringLiteral("^OK\t"))).size(), Videos);
    // Only the first 2000 characters of standard error are printed on failure, to keep the report
    // readable.
    QVERIFY2(!err.contains(QStringLiteral("in time")), qPrintable(err.left(2000)));
    // One file per video shows that no output was deleted after its check.
    QCOMPARE(filesIn(m_out).size(), Videos);
}

// Whatever the number of encoders, a dry run lists the command lines in list
// order, each with the name the run would claim for it.
void TestBatchJobs::dryRunKeepsListOrder()
{
    QStringList inputs;
    for (const char* name : {"d/clip.mp4", "c/clip.avi", "b/other.mov", "a/clip.mkv"})
        inputs << clip(QString::fromLatin1(name));
    // The run with the default --jobs is the reference the other job counts must match line for
    // line.
    const Run one = batch(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--dest"), m_out} + inputs);
    QCOMPARE(one.exitCode, 0);
    QCOMPARE(one.out.size(), 4);
    // Names are claimed in list order: "d/clip.mp4" is first and takes clip.mp4, while
    // "a/clip.mkv" is the third clip and takes "clip (3).mp4", even though its folder sorts first.
    const QStringList outputs = {"clip.mp4", "clip (2).mp4", "other.mp4", "clip (3).mp4"};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(one.out[i].contains(u'"' + inputs[i] + u'"'), qPrintable(one.out[i]));
        QVERIFY2(one.out[i].endsWith(u'/' + outputs[i] + u'"'), qPrintable(one.out[i]));
    }
    // 0 is included with 3 and 64; each must print exactly the reference lines.
    for (const char* jobs : {"0", "3", "64"}) {
        const Run r = batch(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--jobs"),
                                        QString::fromLatin1(jobs), QStringLiteral("--dest"), m_out} +
                            inputs);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, one.out);
    }
    QVERIFY(!QFileInfo::exists(m_out));
}

// Two at a time, with names that collide in the destination: each video is
// watermarked once, under a name of its own.
void TestBatchJobs::everyVideoOnce()
{
    QStringList inputs;
    // Four inputs share the base name x, two share y and one is z, so names collide across
    // different extensions.
    for (const char* name : {"a/x.mp4", "b/x.mp4", "c/x.avi", "d/y.mov", "e/y.mkv", "f/z.mp4", "g/x.mkv"})
        inputs << clip(QString::fromLatin1(name));
    const Run r = batch(
        QStringList{QStringLiteral("--jobs"), QStringLiteral("2"), QStringLiteral("--dest"), m_out} + inputs);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out.size(), inputs.size());
    QStringList seenInputs, seenOutputs;
    for (const QString& line : r.out) {
        // Each line is status, input and output, separated by tabs.
        const QStringList parts = line.split(u'\t');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QStringLiteral("OK"));
        seenInputs << parts[1];
        seenOutputs << QFileInfo(parts[2]).fileName();
        QCOMPARE(QFileInfo(parts[2]).absolutePath(), m_out);
        QVERIFY2(Clips::probesAsVideo(parts[2]), qPrintable(parts[2]));
    }
    // With two encoders, lines may come in any order, so inputs and names are compared sorted.
    seenInputs.sort();
    QCOMPARE(seenInputs, inputs);
    seenOutputs.sort();
    // In sorted order "x (2).mp4" comes before "x.mp4" because a space sorts below '.'. Which x
    // input got which number is not checked.
    const QStringList expected = {"x (2).mp4", "x (3).mp4", "x (4).mp4", "x.mp4",
                                  "y (2).mp4", "y.mp4",     "z.mp4"};
    QCOMPARE(seenOutputs, expected);
    QCOMPARE(filesIn(m_out), expected);
}

// With two encoders, one stuck on a video does not hold up the rest, and
// their lines come as they end, before the stuck video's.
void TestBatchJobs::linesComeWhenVideosEnd()
{
    // The stuck input is listed first, so one encoder holds it from the start and the other three
    // videos must all pass through the second encoder.
    const QString stuck = stallingInput(QStringLiteral("stuck"));
    QStringList inputs = {stuck};
    for (const char* name : {"in/a.mp4", "in/b.mp4", "in/c.mp4"})
        inputs << clip(QString::fromLatin1(name));
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(batchProgram(),
            QStringList{QStringLiteral("--jobs"), QStringLiteral("2"), QStringLiteral("--dest"), m_out} +
                inputs);
    QVERIFY(p.waitForStarted());
    QByteArray out;
    // Output is gathered for up to 60 s, until three lines arrive or the program exits.
    const bool restDone = QTest::qWaitFor(
        [&] {
            out += p.readAllStandardOutput();
            return out.count('\n') >= 3 || p.state() == QProcess::NotRunning;
        },
        60000);
    QVERIFY(restDone);
    // Still running shows that the three lines came before the stuck video ended.
    QCOMPARE(p.state(), QProcess::Running);
    QVERIFY(!Clips::processesMentioning(stuck, "ffmpeg").isEmpty());
    QStringList done = lines(out);
    done.sort();
    QCOMPARE(done, (QStringList{QStringLiteral("OK\t%1\t%2/a.mp4").arg(inputs[1], m_out),
                                QStringLiteral("OK\t%1\t%2/b.mp4").arg(inputs[2], m_out),
                                QStringLiteral("OK\t%1\t%2/c.mp4").arg(inputs[3], m_out)}));
    ::kill(pid_t(p.processId()), SIGTERM);
    // SIGTERM was sent to the batch itself; it must stop the stuck encoder and exit on its own.
    QVERIFY(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    // SIGTERM is 15 on the usual platforms, so the expected code is 143.
    QCOMPARE(p.exitCode(), 128 + SIGTERM);
    // The Stopped line comes last, after the three OK lines already read.
    QCOMPARE(lines(out).last(), QStringLiteral("Stopped\t%1\t%2/stuck.mp4").arg(stuck, m_out));
    QVERIFY(Clips::processesMentioning(m_root->path()).isEmpty());
    // The stuck video's unfinished output is gone, and only the finished ones remain.
    QCOMPARE(filesIn(m_out), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
}

// An interrupt while three encoders run stops all three, removes their
// unfinished outputs, starts nothing more, and ends with 128 + the signal.
void TestBatchJobs::interruptStopsEveryEncoder_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestBatchJobs::interruptStopsEveryEncoder()
{
    QFETCH(int, signal);
    QStringList stuck;
    for (const char* name : {"one", "two", "three"})
        stuck << stallingInput(QString::fromLatin1(name));
    // With three encoders held by the stuck inputs, next must still be waiting when the signal
    // arrives and must never start.
    const QString next = clip(QStringLiteral("in/next.mp4"));
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(batchProgram(),
            QStringList{QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--dest"), m_out} +
                stuck + QStringList{next});
    QVERIFY(p.waitForStarted());
    // Waits up to 30 s until an ffmpeg process names each of the three stuck inputs.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(stuck.begin(), stuck.end(), [](const QString& input) {
                return !Clips::processesMentioning(input, "ffmpeg").isEmpty();
            });
        },
        30000));
    // So that every encoder has opened its output.
    QVERIFY(QTest::qWaitFor([&] { return filesIn(m_out).size() == 3; }, 10000));
    // An extra half second passes before the signal, after all three outputs exist.
    QTest::qWait(500);
    ::kill(pid_t(p.processId()), signal);
    // Stray processes are looked up right after the wait, before a failing check can end the test
    // and cleanup kills them.
    const bool finished = p.waitForFinished(30000);
    const QList<int> left = Clips::processesMentioning(m_root->path());
    QVERIFY(finished);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // For example, SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    QCOMPARE(p.exitCode(), 128 + signal);
    QVERIFY2(left.isEmpty(), "an encoder outlived the interrupted batch");
    QStringList out = lines(p.readAllStandardOutput());
    out.sort();
    // Sorted by text, the lines for one, three and two come in that order.
    QCOMPARE(out, (QStringList{QStringLiteral("Stopped\t%1\t%2/one.mp4").arg(stuck[0], m_out),
                               QStringLiteral("Stopped\t%1\t%2/three.mp4").arg(stuck[2], m_out),
                               QStringLiteral("Stopped\t%1\t%2/two.mp4").arg(stuck[1], m_out)}));
    // The three unfinished outputs are removed and next left no file.
    QCOMPARE(filesIn(m_out), QStringList());
}

STAMPREEL_CORE_TEST_MAIN(TestBatchJobs)
#include "test_batch_jobs.moc"
