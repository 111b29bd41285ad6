// Keep All Tracks with real clips: the reader lists an input's streams, the
// batch engine builds the line from them, the encoder writes the output, and
// ffprobe reads back what is in it.
#include "watermark/batchengine.h"
#include "watermark/mediareader.h"
#include "watermark/trackplan.h"

#include "support/clips.h"
#include "support/coretesting.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Outcomes arrive in the order the engine emits videoFinished; ended turns true only when finished
// arrives, so it stays false if the one-minute timer is what ended the wait.
struct Result {
    QList<VideoOutcome> outcomes;
    bool ended = false;
};

// Both connections are made before start(), so signals emitted during start() or afterStart are
// not missed; the engine must still be alive when the loop runs, since the lambdas capture r and
// loop by reference.
Result runToEnd(BatchEngine& engine, const std::function<void()>& afterStart = {})
{
    Result r;
    QEventLoop loop;
    QObject::connect(&engine, &BatchEngine::videoFinished, &loop,
                     [&](const VideoOutcome& o) { r.outcomes << o; });
    QObject::connect(&engine, &BatchEngine::finished, &loop, [&] {
        r.ended = true;
        loop.quit();
    });
    // Bounds a batch that never finishes: the loop quits after 60 s with ended still false, which
    // the callers check.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    engine.start();
    if (afterStart)
        afterStart();
    // If the engine already stopped during start() or afterStart, finished has already been seen
    // (or never will be), so running the loop would only wait out the full minute.
    if (engine.isRunning())
        loop.exec();
    return r;
}

// Each lambda captures its own copy of inputs or options, so the returned source stays usable
// after the caller's arguments are gone.
BatchSource listOf(const QStringList& inputs, const WatermarkOptions& options)
{
    BatchSource s;
    s.count = [inputs] { return int(inputs.size()); };
    s.path = [inputs](int i) { return inputs.at(i); };
    s.options = [options] { return options; };
    return s;
}

// What ffprobe reads from a file: its streams, chapters and format.
QJsonObject probe(const QString& path)
{
    QString out;
    // The "file:" prefix makes ffprobe take the path as a file name even if it looks like a
    // protocol; any nonzero exit gives an empty object, so later lookups find no streams instead
    // of failing here.
    if (Clips::run(QStringLiteral("ffprobe"),
                   {"-v", "error", "-show_streams", "-show_chapters", "-show_format", "-of", "json",
                    QStringLiteral("file:") + path},
                   &out) != 0)
        return {};
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// Keeps the order ffprobe lists the streams in, which the tests rely on when they index audio[0]
// and audio[1].
QJsonArray streamsOfType(const QJsonObject& probed, const QString& type)
{
    QJsonArray found;
    for (const QJsonValue& s : probed.value(QStringLiteral("streams")).toArray()) {
        if (s[QStringLiteral("codec_type")].toString() == type)
            found << s;
    }
    return found;
}

// A stream without tags, or without that tag, gives an empty string, since lookups on an undefined
// QJsonValue stay undefined.
QString tag(const QJsonValue& stream, const char* name)
{
    return stream[QStringLiteral("tags")][QString::fromLatin1(name)].toString();
}

// The text of a file's first subtitle track, as SubRip.
QString subtitleText(const QString& path)
{
    QString out;
    // The exit status is not checked: on failure the text is whatever was printed, and the cue
    // checks that follow fail instead.
    Clips::run(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", QStringLiteral("file:") + path, "-map", "0:s:0", "-f", "srt", "-"},
               &out);
    return out;
}

// Titles come in the order ffprobe lists the chapters; a chapter without a title adds an empty
// string.
QStringList chapterTitles(const QJsonObject& probed)
{
    QStringList titles;
    for (const QJsonValue& c : probed.value(QStringLiteral("chapters")).toArray())
        titles << tag(c, "title");
    return titles;
}

// The colour of one pixel of a file's first frame, as red, green and blue
// bytes.
QByteArray pixelAt(const QString& path, int x, int y)
{
    QProcess p;
    // Converts to rgb24, crops a 1x1 square at (x, y) and writes one raw frame, so a good run
    // prints exactly 3 bytes; a failure or timeout gives fewer, which near() rejects.
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", QStringLiteral("file:") + path, "-vf",
                                       QStringLiteral("format=rgb24,crop=1:1:%1:%2").arg(x).arg(y),
                                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// Each channel may be off by up to 40 to absorb lossy encoding and colour conversion; for example
// (10, 230, 20) counts as near lime (0, 255, 0), while a red pixel does not.
bool near(const QByteArray& rgb, int r, int g, int b)
{
    return rgb.size() == 3 && qAbs(quint8(rgb[0]) - r) <= 40 && qAbs(quint8(rgb[1]) - g) <= 40 &&
           qAbs(quint8(rgb[2]) - b) <= 40;
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives empty bytes, so the title searches in it fail.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The multi-track film is made once for the whole case; each test gets fresh work and output
// folders from init().
class TestKeepTracks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void readerListsTheStreams();
    void readerKeepsItsAnswerShort();
    void everyTrackKept_data();
    void everyTrackKept();
    void coverKeptAndImageStamped();
    void unreadableTracksGiveTheUsualOnes();
    void stopWhileTracksAreRead();

private:
    WatermarkOptions options(OutputFormat format) const;
    Result run(const QString& input, const WatermarkOptions& options, const QString& reader = QString());

    // Lives for the whole test case and holds the film every test reads.
    QTemporaryDir m_shared;
    QString m_film;
    // Replaced in init(), which deletes the previous QTemporaryDir and its folders before the next
    // test makes new ones.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_work, m_out;
};

void TestKeepTracks::initTestCase()
{
    QVERIFY(m_shared.isValid());
    m_film = m_shared.path() + QStringLiteral("/film.mkv");
    // If the film cannot be made, the whole test case stops here.
    QVERIFY(Clips::makeMultiTrackClip(m_film, m_shared.path()));
}

void TestKeepTracks::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_work = m_root->path() + QStringLiteral("/work");
    m_out = m_root->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(m_work) && QDir().mkpath(m_out));
    // The work folder is readied before any engine is given it.
    QVERIFY(Clips::prepareWorkFolder(m_work));
}

// keepTracks is on in every option set made here; the watermark text is a single character and
// outputs go to this test's out folder.
WatermarkOptions TestKeepTracks::options(OutputFormat format) const
{
    WatermarkOptions o;
    o.text = QStringLiteral("x");
    o.destination = m_out;
    o.format = format;
    o.keepTracks = true;
    return o;
}

Result TestKeepTracks::run(const QString& input, const WatermarkOptions& options, const QString& reader)
{
    // The engine gets the work folder, the encoder by name and ffprobe as found on PATH; the
    // reader is replaced only when a program is given.
    BatchEngine engine(listOf({input}, options), {m_work, QStringLiteral("ffmpeg"),
                                                  QStandardPaths::findExecutable(QStringLiteral("ffprobe"))});
    if (!reader.isEmpty())
        engine.setReaderProgram(reader);
    return runToEnd(engine);
}

// The reader beside the program lists every stream with its tags; an MP4's
// chapter track, which is the file's own bookkeeping, is not one of them.
void TestKeepTracks::readerListsTheStreams()
{
    MediaReader reader;
    QList<MediaReading> readings;
    QEventLoop loop;
    // The loop ends once both probes are answered; the timer below ends it otherwise, and the size
    // check then fails.
    connect(&reader, &MediaReader::answered, &loop, [&](quint64, const MediaReading& r) {
        readings << r;
        if (readings.size() == 2)
            loop.quit();
    });
    const QString withChapterTrack = m_shared.path() + QStringLiteral("/chapters.mp4");
    // Copies the video and first audio into MP4 with nothing re-encoded; the check below confirms
    // this container added a data track, so a streamCount of 2 later shows the reader leaves it
    // out.
    QCOMPARE(Clips::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", m_film, "-map", "0:v", "-map",
                                                   "0:a:0", "-c", "copy", withChapterTrack}),
             0);
    QVERIFY(streamsOfType(probe(withChapterTrack), QStringLiteral("data")).size() == 1);
    reader.probe(m_film);
    reader.probe(withChapterTrack);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(readings.size(), 2);

    using T = MediaStream::Type;
    auto stream = [](int index, T type, const char* codec, const char* language, const char* title,
                     bool text = false) {
        MediaStream s;
        s.index = index;
        s.type = type;
        s.codec = QString::fromLatin1(codec);
        s.language = QString::fromLatin1(language);
        s.title = QString::fromLatin1(title);
        s.textSubtitle = text;
        return s;
    };
    // readings[0] is taken as the film's answer, so these comparisons rely on answers coming in
    // the order the probes were made.
    QCOMPARE(readings[0].verdict, MediaReading::Verdict::OK);
    QCOMPARE(readings[0].streamCount, 4);
    QCOMPARE(
        readings[0].streams,
        (QList<MediaStream>{stream(0, T::Video, "h264", "", ""), stream(1, T::Audio, "aac", "eng", "English"),
                            stream(2, T::Audio, "opus", "spa", "Comentario"),
                            stream(3, T::Subtitle, "subrip", "eng", "Subs", true)}));
    // Two streams, the video and the one audio track, without the data track ffprobe reported.
    QCOMPARE(readings[1].streamCount, 2);
    QCOMPARE(readings[1].streams.size(), 2);
    QCOMPARE(readings[1].streams[1].type, T::Audio);
}

// A file with more tracks than an answer line holds, and titles long and
// full of control characters: the answer lists what fits, cut and cleaned,
// says how many there are, and the plan names the rest.
void TestKeepTracks::readerKeepsItsAnswerShort()
{
    constexpr int AudioTracks = 150;
    const QString many = m_root->path() + QStringLiteral("/many.mkv");
    QString title;
    // Every tenth character is a control character and the rest are é; i is then a multiple of 10,
    // so i % 20 is 0 or 10 and the characters are U+0001 or U+000B; 300 characters at two UTF-8
    // bytes for most exceed 128 bytes.
    for (int i = 0; i < 300; ++i)
        title += i % 10 == 0 ? QChar(u'\x01' + i % 20) : QChar(u'\u00e9');
    QStringList args = {"-v", "error", "-y", "-f",           "lavfi", "-i", "color=s=64x48:r=5:d=1",
                        "-f", "lavfi", "-i", "anullsrc=d=1", "-map",  "0:v"};
    // All 150 audio tracks are the same silent source mapped again.
    for (int i = 0; i < AudioTracks; ++i)
        args << "-map"
             << "1:a";
    args << "-c:v"
         << "ffv1"
         << "-c:a"
         << "pcm_s16le"
         << "-metadata:s:a" << QStringLiteral("title=") + title << many;
    QCOMPARE(Clips::run(QStringLiteral("ffmpeg"), args), 0);

    MediaReader reader;
    QSignalSpy answered(&reader, &MediaReader::answered);
    reader.probe(many);
    QVERIFY(answered.wait(30000));
    // The first emission's second argument is the reading; the first is the request id.
    const MediaReading r = answered.at(0).at(1).value<MediaReading>();
    QCOMPARE(r.verdict, MediaReading::Verdict::OK);
    // The count covers every stream, the video and all 150 audio tracks, even though fewer are
    // listed.
    QCOMPARE(r.streamCount, 1 + AudioTracks);
    // The listing must be cut, yet still hold a good share; the failure message prints how many
    // came.
    QVERIFY2(r.streams.size() > 50 && r.streams.size() < 1 + AudioTracks,
             qPrintable(QString::number(r.streams.size())));
    // The first stream is the video, which has no title, so only audio titles are checked.
    for (const MediaStream& s : r.streams.mid(1)) {
        QVERIFY(s.title.toUtf8().size() <= 128);
        // The title's first character, U+0001, must come back as a space, followed by é.
        QVERIFY(s.title.startsWith(QStringLiteral(" \u00e9")));
        for (const QChar c : s.title)
            QVERIFY(c >= u' ');
    }
    const TrackPlan plan = TrackPlanFor(r, OutputFormat::MKV);
    QVERIFY(plan.keepAll);
    // The note names the streams left unlisted: if 90 were listed, 151 - 90 = 61 more tracks.
    QVERIFY2(plan.note.endsWith(QStringLiteral("%1 more tracks, which could not be listed.")
                                    .arg(1 + AudioTracks - r.streams.size())),
             qPrintable(plan.note));
}

// The film into each format with Keep All Tracks: both audio tracks with
// their languages, the subtitles as text with their cues, the chapters and
// the title, as far as the container holds them; what it cannot hold is
// named while the video is OK.
void TestKeepTracks::everyTrackKept_data()
{
    // The format is held as an int and turned back with OutputFormat(format) when the row runs.
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("audioCodecs");
    QTest::addColumn<bool>("languages");
    QTest::addColumn<QString>("subtitleCodec"); // empty: none
    QTest::addColumn<bool>("chapters");
    QTest::addColumn<QString>("note");

    QTest::newRow("MP4") << int(OutputFormat::MP4) << QStringList{"aac", "opus"} << true << "mov_text" << true
                         << QString();
    QTest::newRow("MKV") << int(OutputFormat::MKV) << QStringList{"aac", "opus"} << true << "subrip" << true
                         << QString();
    // MOV keeps both tracks but the Opus one comes out as AAC.
    QTest::newRow("MOV, Opus made AAC")
        << int(OutputFormat::MOV) << QStringList{"aac", "aac"} << true << "mov_text" << true << QString();
    // AVI keeps both audio tracks as MP3, without languages, subtitles or chapters; the note names
    // the film's subtitle stream by its index 3, codec, language and title.
    QTest::newRow("AVI, which holds no subtitles")
        << int(OutputFormat::AVI) << QStringList{"mp3", "mp3"} << false << QString() << false
        << "Left out: subtitle track #3 (subrip, eng, \"Subs\"): AVI holds no subtitles.";
}

void TestKeepTracks::everyTrackKept()
{
    QFETCH(int, format);
    QFETCH(QStringList, audioCodecs);
    QFETCH(bool, languages);
    QFETCH(QString, subtitleCodec);
    QFETCH(bool, chapters);
    QFETCH(QString, note);

    const Result r = run(m_film, options(OutputFormat(format)));
    QVERIFY(r.ended);
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& o = r.outcomes[0];
    QVERIFY2(o.status == VideoOutcome::Status::OK, qPrintable(o.message + u'\n' + o.log.text()));
    // An empty note means the formats that hold everything give no message at all.
    QCOMPARE(o.message, note);
    if (!note.isEmpty())
        QVERIFY2(o.log.text().contains(note), qPrintable(o.log.text()));

    const QJsonObject p = probe(o.outputPath);
    QCOMPARE(streamsOfType(p, QStringLiteral("video")).size(), 1);
    const QJsonArray audio = streamsOfType(p, QStringLiteral("audio"));
    QCOMPARE(audio.size(), audioCodecs.size());
    for (int i = 0; i < audio.size(); ++i)
        QCOMPARE(audio[i][QStringLiteral("codec_name")].toString(), audioCodecs[i]);
    if (languages) {
        QCOMPARE(tag(audio[0], "language"), QStringLiteral("eng"));
        QCOMPARE(tag(audio[1], "language"), QStringLiteral("spa"));
    }
    // The titles: read back where the reading library reads them; in MP4
    // and MOV it reads no track titles, so there they are looked for in the
    // track's own "name" box.
    const QByteArray bytes = contentsOf(o.outputPath);
    for (const auto& [i, title] : {std::pair{0, "English"}, std::pair{1, "Comentario"}}) {
        if (format == int(OutputFormat::MP4) || format == int(OutputFormat::MOV))
            QVERIFY2(bytes.contains(QByteArray("name") + title), title);
        else
            QCOMPARE(tag(audio[i], "title"), QString::fromLatin1(title));
    }

    const QJsonArray subtitles = streamsOfType(p, QStringLiteral("subtitle"));
    if (subtitleCodec.isEmpty()) {
        QCOMPARE(subtitles.size(), 0);
    } else {
        QCOMPARE(subtitles.size(), 1);
        QCOMPARE(subtitles[0][QStringLiteral("codec_name")].toString(), subtitleCodec);
        QCOMPARE(tag(subtitles[0], "language"), QStringLiteral("eng"));
        const QString text = subtitleText(o.outputPath);
        // Every cue of the film must be found in the subtitle text read back from the output.
        for (const QString& cue : Clips::MultiTrackCues())
            QVERIFY2(text.contains(cue), qPrintable(text));
    }
    if (chapters)
        QCOMPARE(chapterTitles(p), (QStringList{"Opening", "Ending"}));
    // The container title is expected in every format, AVI included.
    QCOMPARE(p.value(QStringLiteral("format"))[QStringLiteral("tags")][QStringLiteral("title")].toString(),
             QStringLiteral("Holiday Reel"));
}

// A cover picture stays a cover where the container keeps covers, and the
// image watermark is the image, not the cover, whichever comes first.
void TestKeepTracks::coverKeptAndImageStamped()
{
    const QString blue = m_root->path() + QStringLiteral("/blue.mp4");
    const QString cover = m_root->path() + QStringLiteral("/cover.png");
    const QString logo = m_root->path() + QStringLiteral("/logo.png");
    const QString withCover = m_root->path() + QStringLiteral("/with-cover.mp4");
    QVERIFY(Clips::makeClip(blue, QStringLiteral("blue")));
    QVERIFY(Clips::makeImage(cover, QStringLiteral("red"), 64, 64));
    QVERIFY(Clips::makeImage(logo, QStringLiteral("lime"), 30, 30));
    // The cover is added as a second video stream marked attached_pic; all streams are copied, not
    // re-encoded.
    QCOMPARE(
        Clips::run(QStringLiteral("ffmpeg"), {"-v",           "error",  "-y",   "-i",     blue,
                                              "-i",           cover,    "-map", "0:v",    "-map",
                                              "1:v",          "-map",   "0:a",  "-c:v:0", "copy",
                                              "-c:v:1",       "copy",   "-c:a", "copy",   "-disposition:v:1",
                                              "attached_pic", withCover}),
        0);
    WatermarkOptions o = options(OutputFormat::MP4);
    o.imagePath = logo;
    o.imageCorner = Corner::BottomRight;
    const Result r = run(withCover, o);
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& out = r.outcomes[0];
    QVERIFY2(out.status == VideoOutcome::Status::OK, qPrintable(out.message + u'\n' + out.log.text()));
    QCOMPARE(out.message, QString());
    const QJsonArray video = streamsOfType(probe(out.outputPath), QStringLiteral("video"));
    // The main video and the cover, with the cover second and still marked attached_pic.
    QCOMPARE(video.size(), 2);
    QCOMPARE(video[1][QStringLiteral("disposition")][QStringLiteral("attached_pic")].toInt(), 1);
    QCOMPARE(streamsOfType(probe(out.outputPath), QStringLiteral("audio")).size(), 1);
    // The image's middle, 10 pixels in from the bottom right corner of the
    // 160x120 picture: the lime image, not the red cover.
    const QByteArray stamped = pixelAt(out.outputPath, 160 - 25, 120 - 25);
    QVERIFY2(near(stamped, 0, 255, 0), stamped.toHex().constData());
}

// When the reader cannot say which tracks there are, the video still goes
// through with the usual tracks, and the note says so.
void TestKeepTracks::unreadableTracksGiveTheUsualOnes()
{
    const Result r =
        run(m_film, options(OutputFormat::MP4), m_root->path() + QStringLiteral("/no-such-reader"));
    QCOMPARE(r.outcomes.size(), 1);
    const VideoOutcome& o = r.outcomes[0];
    QVERIFY2(o.status == VideoOutcome::Status::OK, qPrintable(o.message + u'\n' + o.log.text()));
    // The message begins with fixed text and goes on with the reader's own failure reason.
    QVERIFY2(o.message.startsWith(QStringLiteral("Not every track was kept: the input's tracks could not be "
                                                 "read (The video could not be checked: ")),
             qPrintable(o.message));
    // With no track listing the command line has no -map, so only the encoder's usual streams go
    // out: one audio track, not two.
    QVERIFY2(!o.commandLine.contains(QStringLiteral("-map")), qPrintable(o.commandLine));
    QCOMPARE(streamsOfType(probe(o.outputPath), QStringLiteral("audio")).size(), 1);
}

// Stop while the reader is still at an input: the video is Stopped, its
// claimed name is gone and no encoder ever started.
void TestKeepTracks::stopWhileTracksAreRead()
{
    const QString reader = m_root->path() + QStringLiteral("/slow-reader");
    QFile script(reader);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 30\n");
    script.close();
    // Without the owner's execute bit the script could not be started as a program.
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));

    // Two inputs, yet only one outcome is expected: stopping during the first leaves the second
    // never begun.
    BatchEngine engine(
        listOf({m_film, m_film}, options(OutputFormat::MKV)),
        {m_work, QStringLiteral("ffmpeg"), QStandardPaths::findExecutable(QStringLiteral("ffprobe"))});
    engine.setReaderProgram(reader);
    bool started = false;
    connect(&engine, &BatchEngine::videoStarted, this, [&] { started = true; });
    // The stop is queued 300 ms after start, while the first input is still with the sleeping
    // reader.
    const Result r = runToEnd(engine, [&] { QTimer::singleShot(300, &engine, &BatchEngine::stop); });
    QVERIFY(r.ended);
    // videoStarted never came, so no encoder was started for either input.
    QVERIFY(!started);
    QCOMPARE(r.outcomes.size(), 1);
    QCOMPARE(r.outcomes[0].status, VideoOutcome::Status::Stopped);
    // No output file may be left in the out folder, not even an empty one.
    QCOMPARE(QDir(m_out).entryList(QDir::Files), QStringList());
    // Polls until no running process mentions the reader's path.
    QTRY_VERIFY(Clips::processesMentioning(reader).isEmpty());
}

STAMPREEL_CORE_TEST_MAIN(TestKeepTracks)
#include "test_keeptracks.moc"
