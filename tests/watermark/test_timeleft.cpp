#include "support/clips.h"
#include "watermark/batchestimate.h"
#include "watermark/durationprober.h"
#include "watermark/progressparser.h"
#include "watermark/mediaprobe.h"
#include "watermark/mediareader.h"
#include "watermark/timeleft.h"

#include "support/coretesting.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Stands in for the encoder: says the video lasts 4 s, then reports 0.4 s of
// it every 0.1 s, as the encoder does with "time=".
const char PacedEncoder[] =
    "#!/bin/sh\n"
    "echo '  Duration: 00:00:04.00, start: 0.000000, bitrate: 100 kb/s' >&2\n"
    "for t in 0.40 0.80 1.20 1.60 2.00 2.40 2.80 3.20 3.60 4.00; do\n"
    "  sleep 0.1\n"
    "  case $t in 4.00) s=04.00 ;; *) s=0$t ;; esac\n"
    "  printf 'frame=   10 fps=0.0 q=-0.0 size=       0kB time=00:00:%s bitrate=N/A speed=4x\\r' $s >&2\n"
    "done\n"
    "echo >&2\n";

} // namespace

class TestTimeLeft : public QObject {
    Q_OBJECT
private slots:
    void timeLeftText_data();
    void timeLeftText();
    void estimate_data();
    void estimate();
    void countChangesDuringTheBatch();
    void absurdDurationsAreUnknown();
    void shownPercentNeverFalls();
    void severalAtOnce_data();
    void severalAtOnce();
    void estimateAfterThreeOfTenIsClose();
    void mixedResolutionsWeighTheirPixels_data();
    void mixedResolutionsWeighTheirPixels();
};

void TestTimeLeft::timeLeftText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("under a second") << 0.2 << "about 1 s left";
    QTest::newRow("seconds") << 45.0 << "about 45 s left";
    QTest::newRow("just under a minute") << 59.4 << "about 59 s left";
    QTest::newRow("rounds up to a minute") << 59.6 << "about 1 min left";
    QTest::newRow("a minute and a half rounds up") << 90.0 << "about 2 min left";
    QTest::newRow("three minutes") << 180.0 << "about 3 min left";
    QTest::newRow("119 minutes") << 119 * 60.0 << "about 119 min left";
    QTest::newRow("rounds up to two hours") << 119.6 * 60 << "about 2 h left";
    QTest::newRow("hours and minutes") << 2 * 3600.0 + 5 * 60 << "about 2 h 5 min left";
    QTest::newRow("a day and more") << 26 * 3600.0 + 59 * 60 + 40 << "about 27 h left";
    // Beyond any real batch: a long time, never "about 1 s".
    QTest::newRow("absurdly long") << 1e30 << "about 2777777 h 47 min left";
    QTest::newRow("not a number") << std::nan("") << "about 2777777 h 47 min left";
    QTest::newRow("negative") << -5.0 << "about 1 s left";
}

void TestTimeLeft::timeLeftText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(TimeLeftText(seconds), text);
    QCOMPARE(ProgressText(42, seconds), QStringLiteral("42% - ") + text);
    QCOMPARE(ProgressText(42, std::nullopt), QStringLiteral("42%"));
}

// durations: one per video, 0 for not known yet.
void TestTimeLeft::estimate_data()
{
    QTest::addColumn<QList<double>>("durations");
    QTest::addColumn<int>("done");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("text");
    const QList<double> unknown(10, 0.0);
    QTest::newRow("nothing done yet") << unknown << 0 << 0.0 << 0.0 << "0%";
    QTest::newRow("running video of unknown length") << unknown << 0 << 30.0 << 20.0 << "0%";
    QTest::newRow("by count") << unknown << 3 << 0.0 << 30.0 << "30% - about 1 min left";
    QTest::newRow("by count, seconds") << unknown << 5 << 0.0 << 10.0 << "50% - about 10 s left";
    QList<double> firstKnown = unknown;
    firstKnown[0] = 100;
    QTest::newRow("share of the running video")
        << firstKnown << 0 << 50.0 << 60.0 << "5% - about 19 min left";
    const QList<double> known = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
    QTest::newRow("by media time") << known << 4 << 12.0 << 126.0 << "42% - about 3 min left";
    const QList<double> uneven = {600, 60, 60, 60, 60, 60, 60, 60, 60, 60};
    // One long video done: 600 of 1140 media seconds in 300 s, so the other
    // nine take another 270 s; by count it would be 2700 s.
    QTest::newRow("long video first") << uneven << 1 << 0.0 << 300.0 << "52% - about 5 min left";
    QTest::newRow("too early to tell") << known << 0 << 1.0 << 0.5 << "0%";
    QTest::newRow("hours") << QList<double>{7200, 7200, 7200} << 0 << 720.0 << 360.0
                           << "3% - about 2 h 54 min left";
    QTest::newRow("all done") << known << 10 << 0.0 << 600.0 << "100%";
    QTest::newRow("last video at its end is not all done")
        << known << 9 << 60.0 << 600.0 << "99% - about 1 s left";
}

void TestTimeLeft::estimate()
{
    QFETCH(QList<double>, durations);
    QFETCH(int, done);
    QFETCH(double, current);
    QFETCH(double, elapsed);
    QFETCH(QString, text);
    TimeLeftEstimator e(int(durations.size()));
    for (int i = 0; i < durations.size(); ++i)
        e.setDuration(i, durations[i]);
    e.setProgress(done, current, elapsed);
    QCOMPARE(e.text(), text);
}

void TestTimeLeft::countChangesDuringTheBatch()
{
    TimeLeftEstimator e(4);
    for (int i = 0; i < 4; ++i)
        e.setDuration(i, 10);
    e.setProgress(2, 0, 20);
    QCOMPARE(e.text(), QStringLiteral("50% - about 20 s left"));
    // Four rows added: their lengths are not known, so it goes by count.
    e.setVideoCount(8);
    QCOMPARE(e.text(), QStringLiteral("25% - about 1 min left"));
    for (int i = 4; i < 8; ++i)
        e.setDuration(i, 10);
    QCOMPARE(e.text(), QStringLiteral("25% - about 1 min left"));
    // Rows deleted: done can never exceed the whole.
    e.setVideoCount(1);
    e.setProgress(2, 0, 20);
    QCOMPARE(e.text(), QStringLiteral("100%"));
}

// A file or an encoder line claiming an absurd length (a broken or hostile
// header) leaves the length unknown instead of swamping the estimate.
void TestTimeLeft::absurdDurationsAreUnknown()
{
    ProgressParser p;
    p.feed(QStringLiteral("  Duration: 99999999999999999999:00:00.00, start: 0.000000\n"));
    p.feed(QStringLiteral("frame=1 time=99999999999999999999:00:00.00 bitrate=N/A\r"));
    QCOMPARE(p.duration(), 0.0);
    QCOMPARE(p.time(), 0.0);
    QCOMPARE(p.fraction(), 0.0);

    TimeLeftEstimator e(2);
    e.setDuration(0, 1e20);
    e.setDuration(1, 10);
    e.setProgress(1, 0, 30);
    // By count, as the first length is not known.
    QCOMPARE(e.text(), QStringLiteral("50% - about 30 s left"));

    const MediaReading reading = ParseReaderAnswer(
        R"({"verdict":"ok","reason":"","detail":"","readable":true,"video":true,"duration":1e300,)"
        R"("durationEstimated":false,"measured":1e300,"width":16,"height":16,"rotation":0,"displayWidth":16,)"
        R"("displayHeight":16,"frameRate":25})");
    QCOMPARE(reading.verdict, MediaReading::Verdict::OK);
    QCOMPARE(reading.duration, -1.0);
    QCOMPARE(reading.measured, -1.0);
}

// Durations that arrive late lower the computed share; the percentage shown
// stays where it was until the work catches up.
void TestTimeLeft::shownPercentNeverFalls()
{
    BatchEstimate estimate([] { return 4; }, [](int) { return QString(); });
    estimate.start(QString());
    estimate.videoStarted(0);
    estimate.progress(0, 1, 1);
    estimate.videoFinished(0);
    QVERIFY2(estimate.text().startsWith(QStringLiteral("25%")), qPrintable(estimate.text()));
    // Every length known now: 2 of 301 media seconds are done.
    estimate.progress(1, 1, 100);
    estimate.progress(2, 0, 100);
    estimate.progress(3, 0, 100);
    QCOMPARE(estimate.estimator().percent(), 0);
    QVERIFY2(estimate.text().startsWith(QStringLiteral("25%")), qPrintable(estimate.text()));
    // A new batch starts from nothing again.
    estimate.start(QString());
    QVERIFY2(estimate.text().startsWith(QStringLiteral("0%")), qPrintable(estimate.text()));
}

// Several videos under way at once, finished out of list order.
void TestTimeLeft::severalAtOnce_data()
{
    QTest::addColumn<QList<double>>("durations");
    QTest::addColumn<QList<int>>("finished");
    QTest::addColumn<QList<double>>("running"); // pairs: position, media seconds
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("text");
    const QList<double> known = {10, 10, 10, 10};
    // 10 + 5 + 5 of 40 media seconds in 10 s: 20 more take 10 s.
    QTest::newRow("second over, first and third under way")
        << known << QList<int>{1} << QList<double>{0, 5, 2, 5} << 10.0 << "50% - about 10 s left";
    QTest::newRow("a finished video's progress counts once")
        << known << QList<int>{1} << QList<double>{1, 10, 0, 5, 2, 5} << 10.0 << "50% - about 10 s left";
    QTest::newRow("by count, the unknown length counts nothing")
        << QList<double>{0, 10, 10, 10} << QList<int>{2} << QList<double>{0, 5, 1, 5} << 10.0
        << "37% - about 17 s left";
    QTest::newRow("all over, out of order")
        << known << QList<int>{3, 1, 0, 2} << QList<double>{} << 40.0 << "100%";
    QTest::newRow("last ones under way")
        << known << QList<int>{0, 1} << QList<double>{2, 10, 3, 10} << 40.0 << "99% - about 1 s left";
    QTest::newRow("positions beyond the batch are ignored")
        << known << QList<int>{7, -1} << QList<double>{9, 10} << 10.0 << "0%";
}

void TestTimeLeft::severalAtOnce()
{
    QFETCH(QList<double>, durations);
    QFETCH(QList<int>, finished);
    QFETCH(QList<double>, running);
    QFETCH(double, elapsed);
    QFETCH(QString, text);
    TimeLeftEstimator e(int(durations.size()));
    for (int i = 0; i < durations.size(); ++i)
        e.setDuration(i, durations[i]);
    QHash<int, double> underWay;
    for (int i = 0; i + 1 < running.size(); i += 2)
        underWay.insert(int(running[i]), running[i + 1]);
    e.setProgress(finished, underWay, elapsed);
    QCOMPARE(e.text(), text);
}

// Ten equal clips through a stand-in encoder that encodes 4 s of video in
// about a second; their durations come from the real prober meanwhile. Once
// three are done, the time left must be within 25% of what the rest takes.
void TestTimeLeft::estimateAfterThreeOfTenIsClose()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.path() + QStringLiteral("/clip0.mp4");
    QVERIFY(Clips::makeClip(first, QString(), QString(), 4));
    QStringList clips{first};
    for (int i = 1; i < 10; ++i) {
        clips << dir.path() + QStringLiteral("/clip%1.mp4").arg(i);
        QVERIFY(QFile::copy(first, clips.last()));
    }
    const QString encoder = dir.path() + QStringLiteral("/paced-encoder");
    QFile script(encoder);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(PacedEncoder);
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));

    TimeLeftEstimator estimator(int(clips.size()));
    DurationProber prober;
    int probed = 0;
    connect(&prober, &DurationProber::probed, this, [&](const QString& path, const MediaProbe& result) {
        estimator.setDuration(int(clips.indexOf(path)), result.duration);
        ++probed;
    });
    for (const QString& clip : clips)
        prober.probe(clip);

    static const QRegularExpression time(QStringLiteral("time=(\\d+):(\\d+):(\\d+\\.\\d+)"));
    QElapsedTimer clock;
    clock.start();
    std::optional<double> estimateAfterThree;
    qint64 threeDoneAt = 0;
    QStringList texts;
    for (int i = 0; i < clips.size(); ++i) {
        if (i == 3) {
            estimator.setProgress(3, 0, clock.elapsed() / 1000.0);
            estimateAfterThree = estimator.secondsLeft();
            threeDoneAt = clock.elapsed();
        }
        QProcess encoding;
        encoding.setStandardInputFile(QProcess::nullDevice());
        encoding.setProcessChannelMode(QProcess::MergedChannels);
        connect(&encoding, &QProcess::readyRead, this, [&] {
            auto matches = time.globalMatch(QString::fromLatin1(encoding.readAll()));
            while (matches.hasNext()) {
                const auto m = matches.next();
                const double media = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 +
                                     m.captured(3).toDouble();
                estimator.setProgress(i, media, clock.elapsed() / 1000.0);
                texts << estimator.text();
            }
        });
        QEventLoop loop;
        connect(&encoding, &QProcess::finished, &loop, &QEventLoop::quit);
        encoding.start(encoder, {clips[i]});
        QVERIFY(encoding.waitForStarted());
        loop.exec();
        QCOMPARE(encoding.exitCode(), 0);
    }
    estimator.setProgress(int(clips.size()), 0, clock.elapsed() / 1000.0);
    QCOMPARE(estimator.text(), QStringLiteral("100%"));
    const double restTook = (clock.elapsed() - threeDoneAt) / 1000.0;

    QCOMPARE(probed, 10);
    QVERIFY(estimateAfterThree.has_value());
    qInfo("after three: estimated %.2f s, the rest took %.2f s", *estimateAfterThree, restTook);
    QVERIFY2(qAbs(*estimateAfterThree - restTook) <= 0.25 * restTook,
             qPrintable(QStringLiteral("estimated %1 s, took %2 s").arg(*estimateAfterThree).arg(restTook)));
    // The text on the way: a percentage that never goes back, and an estimate
    // once a second has passed.
    int last = -1;
    for (const QString& text : texts) {
        const int percent = text.section(u'%', 0, 0).toInt();
        QVERIFY2(percent >= last, qPrintable(texts.join(u'\n')));
        last = percent;
    }
    QVERIFY(texts.last().startsWith(QStringLiteral("99% - about ")));
}

// A batch that mixes 360p and 2160p clips, their lengths and picture sizes
// read by the real reader. The encoder is modelled as doing a steady number
// of pixels per second, so that the real rest is known exactly: once a third
// of the work is done, the estimate is within 25% of it, in whatever order
// the sizes come.
void TestTimeLeft::mixedResolutionsWeighTheirPixels_data()
{
    QTest::addColumn<QString>("order"); // S: 360p, L: 2160p
    QTest::newRow("small ones first") << "SSSSLL";
    QTest::newRow("large one first") << "LSSSSL";
    QTest::newRow("alternating") << "SLSLSS";
}

void TestTimeLeft::mixedResolutionsWeighTheirPixels()
{
    QFETCH(QString, order);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString small = dir.path() + QStringLiteral("/small.mp4");
    const QString large = dir.path() + QStringLiteral("/large.mp4");
    for (const auto& [path, size] : {std::pair{small, "640x360"}, std::pair{large, "3840x2160"}}) {
        QCOMPARE(Clips::run(QStringLiteral("ffmpeg"),
                            {"-v", "error", "-f", "lavfi", "-i",
                             QStringLiteral("color=c=blue:s=%1:r=2:d=2").arg(QLatin1String(size)), "-c:v",
                             "mpeg4", path}),
                 0);
    }
    QStringList clips;
    for (int i = 0; i < order.size(); ++i) {
        clips << dir.path() + QStringLiteral("/clip%1.mp4").arg(i);
        QVERIFY(QFile::copy(order[i] == u'L' ? large : small, clips.last()));
    }

    TimeLeftEstimator estimator(int(clips.size()));
    DurationProber prober;
    QList<double> seconds(clips.size(), 0), pixels(clips.size(), 0);
    int probed = 0;
    connect(&prober, &DurationProber::probed, this, [&](const QString& path, const MediaProbe& result) {
        const int i = int(clips.indexOf(path));
        seconds[i] = result.duration;
        pixels[i] = double(result.displayWidth) * result.displayHeight;
        estimator.setDuration(i, result.duration);
        estimator.setPixels(i, pixels[i]);
        ++probed;
    });
    for (const QString& clip : clips)
        prober.probe(clip);
    QTRY_COMPARE_WITH_TIMEOUT(probed, int(clips.size()), 30000);
    QCOMPARE(pixels[order.indexOf(u'L')], 3840.0 * 2160.0);
    QCOMPARE(pixels[order.indexOf(u'S')], 640.0 * 360.0);

    // The model encoder: 2160p at half real time, so 360p at 18 times.
    const double pixelsPerSecond = 3840.0 * 2160.0 / 2;
    double total = 0;
    for (int i = 0; i < clips.size(); ++i)
        total += seconds[i] * pixels[i] / pixelsPerSecond;
    double elapsed = 0;
    std::optional<double> estimate;
    double restAtEstimate = 0;
    for (int i = 0; i < clips.size() && !estimate; ++i) {
        // Progress every tenth of a media second, as the encoder reports it.
        for (double media = 0.1; media <= seconds[i] + 1e-9 && !estimate; media += 0.1) {
            elapsed += 0.1 * pixels[i] / pixelsPerSecond;
            estimator.setProgress(i, media, elapsed);
            if (elapsed >= total / 3 && elapsed >= TimeLeftEstimator::MinimumElapsed) {
                estimate = estimator.secondsLeft();
                restAtEstimate = total - elapsed;
            }
        }
    }
    QVERIFY(estimate.has_value());
    QVERIFY2(qAbs(*estimate - restAtEstimate) <= 0.25 * restAtEstimate,
             qPrintable(QStringLiteral("estimated %1 s, the rest takes %2 s").arg(*estimate).arg(restAtEstimate)));
}

STAMPREEL_CORE_TEST_MAIN(TestTimeLeft)
#include "test_timeleft.moc"
