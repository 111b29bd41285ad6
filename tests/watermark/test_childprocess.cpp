// Every kind of child the program starts goes through one owner: each test
// starts a stand-in that itself starts a grandchild, stops the kind the way
// the program does, and looks for anything left running.
#include "watermark/batchengine.h"
#include "watermark/childprocess.h"
#include "watermark/durationprober.h"
#include "watermark/encoderprobe.h"
#include "watermark/mediareader.h"
#include "watermark/previewrender.h"

#include "support/clips.h"
#include "support/coretesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

namespace {

// Polls `done`, handling events in slices of up to 20 ms with a 5 ms sleep between, so signals
// from children reach this thread. It returns false only once the time is up and `done` is still
// false; a condition met at the deadline still counts.
bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

using Clips::writeScript;

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void grandchildrenEndWithTheirChild_data();
    void grandchildrenEndWithTheirChild();
    void timeLimitKillsAndSays();
    void environmentIsMerged();
    void inputCanBeWritten();

private:
    // Replaced in `init` for every test and data row, so each run gets a fresh folder and the
    // previous one is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_stay;       // the grandchild's script; its path names it in the process list
    QString m_marker;     // written once the grandchild runs
    QString m_standIn;    // a child that starts the grandchild and waits for it
};

void TestChildProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_marker = m_dir->path() + QStringLiteral("/grandchild-runs");
    // It ignores TERM, as a careless helper of a helper might.
    m_stay = writeScript(m_dir->path() + QStringLiteral("/stay.sh"),
                         "trap '' TERM\ntouch '" + m_marker.toUtf8() + "'\nwhile :; do sleep 1; done\n");
    // An empty path means the script could not be written.
    QVERIFY(!m_stay.isEmpty());
    m_standIn = writeScript(m_dir->path() + QStringLiteral("/stand-in"),
                            "sh '" + m_stay.toUtf8() + "' &\nwait\n");
    QVERIFY(!m_standIn.isEmpty());
}

// The kinds cover a bare `ChildProcess` (stopped, destroyed, over its limit, ending by itself),
// `DurationProber`, `PreviewRender`, `EncoderProbe` and `BatchEngine`.
void TestChildProcess::grandchildrenEndWithTheirChild_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("child stopped") << "stop";
    QTest::newRow("child destroyed") << "destroy";
    QTest::newRow("child over its time limit") << "limit";
    QTest::newRow("child that ends by itself") << "ends";
    QTest::newRow("duration probe over its time limit") << "probe";
    QTest::newRow("duration prober destroyed") << "prober-destroyed";
    QTest::newRow("preview render cancelled") << "render-cancel";
    QTest::newRow("preview render over its time limit") << "render-limit";
    QTest::newRow("encoder probe") << "encoder-probe";
    QTest::newRow("batch encoder stopped") << "batch-stop";
    QTest::newRow("batch check over its time limit") << "batch-check";
}

void TestChildProcess::grandchildrenEndWithTheirChild()
{
    QFETCH(QString, kind);
    // The marker appears only once the grandchild script runs, so waiting for it ensures the
    // grandchild exists before anything is stopped.
    const auto grandchildRuns = [this] { return QFile::exists(m_marker); };
    const QString input = m_dir->path() + QStringLiteral("/input.mp4");
    // An empty input file is enough for the probe and render kinds; the batch kinds replace it
    // with a real clip.
    QFile(input).open(QIODevice::WriteOnly);

    // Holds whichever object the kind creates. For `destroy` and `prober-destroyed`, resetting it
    // is the very stop under test, and the leftover check below runs before scope end destroys
    // anything else.
    std::unique_ptr<QObject> owner;
    QString message; // what the kind says of the end, where it says anything
    if (kind == QStringLiteral("stop") || kind == QStringLiteral("destroy") || kind == QStringLiteral("limit") ||
        kind == QStringLiteral("ends")) {
        auto* child = new ChildProcess;
        owner.reset(child);
        if (kind == QStringLiteral("limit"))
            child->setTimeLimit(300);
        if (kind == QStringLiteral("ends"))
            child->startShell(QStringLiteral("sh '%1' & sleep 0.3").arg(m_stay));
        else
            child->start(m_standIn, {});
        QVERIFY(waitFor(grandchildRuns, 5000));
        if (kind == QStringLiteral("stop"))
            child->stop();
        // After destruction `child` is gone, so only the other kinds wait for it to stop running.
        if (kind == QStringLiteral("destroy"))
            owner.reset();
        else
            QVERIFY(waitFor([child] { return !child->isRunning(); }, 5000));
        if (kind == QStringLiteral("limit"))
            QVERIFY(child->timedOut());
    } else if (kind == QStringLiteral("probe") || kind == QStringLiteral("prober-destroyed")) {
        auto* prober = new DurationProber;
        owner.reset(prober);
        prober->setProgram(m_standIn);
        // The probe kind needs its 500 ms limit to expire; the destroyed kind gets 60 s so that
        // only destruction can end it.
        prober->setTimeLimit(kind == QStringLiteral("probe") ? 500 : 60000);
        QSignalSpy answers(prober, &DurationProber::probed);
        prober->probe(input);
        QVERIFY(waitFor(grandchildRuns, 5000));
        if (kind == QStringLiteral("probe")) {
            QVERIFY(waitFor([&] { return answers.size() == 1; }, 5000));
            // The second argument of `probed` carries the `MediaProbe` whose reason is compared
            // below.
            message = answers[0][1].value<MediaProbe>().reason;
        } else {
            owner.reset();
        }
    } else if (kind.startsWith(QStringLiteral("render"))) {
        auto* render = new PreviewRender;
        owner.reset(render);
        render->setTimeLimit(kind == QStringLiteral("render-limit") ? 500 : 60000);
        QSignalSpy failures(render, &PreviewRender::failed);
        WatermarkOptions options;
        options.fontFile = QStringLiteral("Font.ttf");
        render->start(MakePreviewRequest(input, options, m_dir->path(), m_standIn), 0);
        QVERIFY(waitFor(grandchildRuns, 5000));
        if (kind == QStringLiteral("render-cancel")) {
            render->cancel();
        } else {
            QVERIFY(waitFor([&] { return failures.size() == 1; }, 5000));
            // The first argument of `failed` is the message compared below.
            message = failures[0][0].toString();
        }
    } else if (kind == QStringLiteral("encoder-probe")) {
        const QString encoder = writeScript(m_dir->path() + QStringLiteral("/encoder"),
                                            "sh '" + m_stay.toUtf8() + "' &\necho ' V..... mpeg4 MPEG-4'\n");
        auto* probe = new EncoderProbe(encoder);
        owner.reset(probe);
        QSignalSpy answers(probe, &EncoderProbe::answered);
        probe->ask();
        QVERIFY(waitFor([&] { return answers.size() == 1; }, 5000));
        QCOMPARE(answers[0][0].toBool(), false);
    } else {
        // The engine starts the encoder by its command line in the work
        // folder, and checks outputs with its prober.
        const QString encoder = writeScript(
            m_dir->path() + QStringLiteral("/encoder"),
            kind == QStringLiteral("batch-stop")
                ? "sh '" + m_stay.toUtf8() + "' &\nwait\n"
                : QByteArray("for a; do last=$a; done\necho data > \"$last\"\n"));
        const QString prober = kind == QStringLiteral("batch-check") ? m_standIn : ReaderProgram();
        WatermarkOptions options;
        options.fontFile = QStringLiteral("Font.ttf");
        options.destination = m_dir->path() + QStringLiteral("/out");
        QDir().mkpath(options.destination);
        // `fontFile` is a bare name, so the font must be present in the work folder where the
        // encoder runs.
        QFile::copy(STAMPREEL_BIN_DIR "/Font.ttf", m_dir->path() + QStringLiteral("/Font.ttf"));
        // The engine looks at the input before it encodes: a real video.
        QFile::remove(input);
        QVERIFY(Clips::makeClip(input));
        BatchSource source;
        // The source callbacks describe one video, give its path for any index, and return the
        // same options.
        source.count = [] { return 1; };
        source.path = [input](int) { return input; };
        source.options = [options] { return options; };
        // The encoder is named relative to the work folder, `./encoder`, because the engine runs
        // it there.
        BatchTools tools{m_dir->path(), QStringLiteral("./encoder"), prober};
        tools.checkTimeoutMs = 500;
        auto* engine = new BatchEngine(source, tools);
        owner.reset(engine);
        QSignalSpy outcomes(engine, &BatchEngine::videoFinished);
        QSignalSpy ended(engine, &BatchEngine::finished);
        engine->start();
        QVERIFY(waitFor(grandchildRuns, 10000));
        if (kind == QStringLiteral("batch-stop"))
            engine->stop();
        // One `videoFinished` per video comes before `finished`, so exactly one outcome is
        // expected.
        QVERIFY(waitFor([&] { return ended.size() == 1; }, 10000));
        QCOMPARE(outcomes.size(), 1);
        message = outcomes[0][0].value<VideoOutcome>().message;
    }

    // Only the kinds that hit a time limit report a message; the others are checked just for
    // leftovers.
    if (kind == QStringLiteral("probe") || kind == QStringLiteral("render-limit"))
        QCOMPARE(message, QStringLiteral("The video could not be read in time."));
    if (kind == QStringLiteral("batch-check"))
        QCOMPARE(message, QStringLiteral("The output could not be read back in time to check it."));

    // A killed process leaves a moment after the signal, not at once.
    QList<int> left;
    // `left` is reassigned on each poll, so it keeps the last snapshot whether or not the wait
    // succeeds.
    waitFor([&] { return (left = Clips::processesMentioning(m_stay)).isEmpty(); }, 3000);
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the test
    QVERIFY2(left.isEmpty(), "a grandchild outlived its child");
}

void TestChildProcess::timeLimitKillsAndSays()
{
    ChildProcess child;
    // A 30 s sleep under a 200 ms limit must be killed and reported well before the 5 s bound. The
    // test expects `finished` to carry true and -1.
    child.setTimeLimit(200);
    QSignalSpy finished(&child, &ChildProcess::finished);
    QElapsedTimer t;
    t.start();
    child.startShell(QStringLiteral("sleep 30"), true);
    QVERIFY(finished.wait(5000));
    QVERIFY(child.timedOut());
    QCOMPARE(finished[0][0].toBool(), true);
    QCOMPARE(finished[0][1].toInt(), -1);
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

void TestChildProcess::environmentIsMerged()
{
    ChildProcess child;
    // The value with a space must arrive whole. An empty value sets the variable rather than
    // leaving it unset, so `${…-unset}` prints nothing. The entry with no name must not break the
    // start. `HOME` still being set shows the entries are added to the inherited environment, not
    // replacing it.
    child.setEnvironment({QStringLiteral("STAMPREEL_TEST_A=one two"), QStringLiteral("=no name"),
                          QStringLiteral("STAMPREEL_TEST_B=")});
    QSignalSpy finished(&child, &ChildProcess::finished);
    child.startShell(QStringLiteral("printf '%s|%s|%s' \"$STAMPREEL_TEST_A\" \"${STAMPREEL_TEST_B-unset}\" "
                                    "\"${HOME:+home}\""));
    QVERIFY(finished.wait(5000));
    QCOMPARE(QString::fromUtf8(child.readAll()), QStringLiteral("one two||home"));
}

void TestChildProcess::inputCanBeWritten()
{
    ChildProcess child;
    // Keeping input open lets `write` reach the script's `read`, which gets `a b` and echoes it in
    // angle brackets.
    child.setInputOpen(true);
    QSignalSpy finished(&child, &ChildProcess::finished);
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; echo \"<$line>\"")});
    child.write("a b\n");
    QVERIFY(finished.wait(5000));
    QCOMPARE(child.readAll(), QByteArray("<a b>\n"));
}

// Provides `main` for this test class.
STAMPREEL_CORE_TEST_MAIN(TestChildProcess)
#include "test_childprocess.moc"
