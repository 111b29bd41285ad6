// Quality "High" in every output format, measured: a textured 1080p clip is
// watermarked by the batch engine with the real encoder, and the encoder's
// own ssim filter compares each output with the input under the same
// watermark, frame by frame.
#include "watermark/batchengine.h"
#include "watermark/commandline.h"

#include "support/clips.h"
#include "support/coretesting.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

namespace {

constexpr int Frames = 50; // makeTexturedClip: 2 seconds at 25 a second

// The lowest SSIM against the input that "looks like the input" is held to;
// the encoders' defaults give 0.9 and less on this clip outside H.264.
constexpr double LeastSsim = 0.97;

} // namespace

class TestQuality : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void defaultsFlattenTheTexture();
    void highLooksLikeTheInput_data();
    void highLooksLikeTheInput();

private:
    WatermarkOptions options(OutputFormat format, Quality quality) const;
    // The batch's output for the clip, or empty when it is not OK.
    QString watermark(const WatermarkOptions& options);
    // The mean SSIM of the output's frames against the input's under the
    // same watermark; -1 when it cannot be measured.
    double ssim(const QString& output, const WatermarkOptions& options);
    int frameCount(const QString& path);

    QTemporaryDir m_root;
    QString m_clip, m_work;
    qint64 m_mp4DefaultSize = 0;
};

void TestQuality::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_clip = m_root.path() + QStringLiteral("/textured.mkv");
    QVERIFY(Clips::makeTexturedClip(m_clip));
    m_work = m_root.path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(m_work));
    QVERIFY(Clips::prepareWorkFolder(m_work));
    QVERIFY(QDir().mkpath(m_root.path() + QStringLiteral("/out")));
    const QString mp4 = watermark(options(OutputFormat::MP4, Quality::EncoderDefault));
    QVERIFY(!mp4.isEmpty());
    m_mp4DefaultSize = QFileInfo(mp4).size();
    qInfo("MP4 with the encoder's defaults: %lld bytes, SSIM %.4f", m_mp4DefaultSize,
          ssim(mp4, options(OutputFormat::MP4, Quality::EncoderDefault)));
}

WatermarkOptions TestQuality::options(OutputFormat format, Quality quality) const
{
    WatermarkOptions o;
    o.text = QStringLiteral("Stampreel");
    o.destination = m_root.path() + QStringLiteral("/out");
    o.format = format;
    o.quality = quality;
    return o;
}

QString TestQuality::watermark(const WatermarkOptions& options)
{
    BatchSource source;
    source.count = [] { return 1; };
    source.path = [this](int) { return m_clip; };
    source.options = [options] { return options; };
    BatchEngine engine(source, {m_work, QStringLiteral("ffmpeg"),
                                QStandardPaths::findExecutable(QStringLiteral("ffprobe")), 60000});
    QList<VideoOutcome> outcomes;
    QEventLoop loop;
    connect(&engine, &BatchEngine::videoFinished, &loop, [&](const VideoOutcome& o) { outcomes << o; });
    connect(&engine, &BatchEngine::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    engine.start();
    if (engine.isRunning())
        loop.exec();
    if (outcomes.size() != 1 || outcomes[0].status != VideoOutcome::Status::OK) {
        qWarning("%s", outcomes.isEmpty() ? "no outcome" : qPrintable(outcomes[0].log.text().right(2000)));
        return {};
    }
    return outcomes[0].outputPath;
}

double TestQuality::ssim(const QString& output, const WatermarkOptions& options)
{
    // Paired by position, not by time: some containers shift the times of
    // the frames they hold.
    const QString graph = QStringLiteral("[0:v]setpts=N/25/TB[out];[1:v]%1,setpts=N/25/TB[in];[out][in]ssim")
                              .arg(BuildWatermarkFilter(options).filterGraph);
    QString log;
    Clips::run(QStringLiteral("ffmpeg"),
               {"-hide_banner", "-i", QStringLiteral("file:") + output, "-i",
                QStringLiteral("file:") + m_clip, "-lavfi", graph, "-f", "null", "-"},
               &log, m_work);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("SSIM .* All:([0-9.]+)")).match(log);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

int TestQuality::frameCount(const QString& path)
{
    QString out;
    Clips::run(QStringLiteral("ffprobe"),
               {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                "stream=nb_read_frames", "-of", "csv=p=0", QStringLiteral("file:") + path},
               &out);
    return out.trimmed().toInt();
}

// The clip is one the problem shows on: with the encoder's defaults, AVI
// comes out visibly flattened.
void TestQuality::defaultsFlattenTheTexture()
{
    const WatermarkOptions o = options(OutputFormat::AVI, Quality::EncoderDefault);
    const QString avi = watermark(o);
    QVERIFY(!avi.isEmpty());
    const double measured = ssim(avi, o);
    qInfo("AVI with the encoder's defaults: %lld bytes, SSIM %.4f", QFileInfo(avi).size(), measured);
    QVERIFY2(measured > 0 && measured < 0.95, qPrintable(QString::number(measured)));
}

// Every format with High: at least LeastSsim, at a size within the bound
// stated for its family of encoders, as a multiple of the MP4 default's:
// H.264 within twice it; the older MPEG-4 Visual, Microsoft MPEG-4, Sorenson
// and MPEG-1 encoders, which need about eight times the bits of H.264 for
// this look on fine texture, within ten times.
void TestQuality::highLooksLikeTheInput_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("sizeBound");
    for (const OutputFormat f : {OutputFormat::MP4, OutputFormat::MKV, OutputFormat::MOV, OutputFormat::F4V})
        QTest::addRow("%s", qPrintable(OutputFormatLabel(f))) << int(f) << 2.0;
    for (const OutputFormat f : {OutputFormat::AVI, OutputFormat::WMV, OutputFormat::FLV, OutputFormat::MPEG})
        QTest::addRow("%s", qPrintable(OutputFormatLabel(f))) << int(f) << 10.0;
}

void TestQuality::highLooksLikeTheInput()
{
    QFETCH(int, format);
    QFETCH(double, sizeBound);
    QVERIFY(m_mp4DefaultSize > 0);
    const WatermarkOptions o = options(OutputFormat(format), Quality::High);
    const QString output = watermark(o);
    QVERIFY(!output.isEmpty());
    QCOMPARE(frameCount(output), Frames);
    const double measured = ssim(output, o);
    const double ratio = double(QFileInfo(output).size()) / double(m_mp4DefaultSize);
    qInfo("%s High: %lld bytes (%.2f times the MP4 default), SSIM %.4f",
          qPrintable(OutputFormatLabel(OutputFormat(format))), QFileInfo(output).size(), ratio, measured);
    QVERIFY2(measured >= LeastSsim, qPrintable(QString::number(measured)));
    QVERIFY2(ratio <= sizeBound, qPrintable(QString::number(ratio)));
}

STAMPREEL_CORE_TEST_MAIN(TestQuality)
#include "test_quality.moc"
