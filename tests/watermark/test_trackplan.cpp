// Which tracks go into an output and how, the quality settings per format,
// and the command lines they make. What the encoder then does with them is
// tested with real clips in test_keeptracks and test_quality.
#include "watermark/commandline.h"
#include "watermark/mediareader.h"
#include "watermark/quality.h"
#include "watermark/trackplan.h"

#include "support/clips.h"
#include "support/coretesting.h"

#include <QTemporaryDir>

namespace {

using Type = MediaStream::Type;

// Builds one stream for the tests. textSubtitle is true only when the type is Subtitle and the
// codec is one of the six listed text codecs, so "subrip" gives true, "hdmv_pgs_subtitle" gives
// false, and a text codec on an Audio stream also gives false.
MediaStream stream(int index, Type type, const QString& codec, const QString& language = QString(),
                   const QString& title = QString())
{
    MediaStream s;
    s.index = index;
    s.type = type;
    s.codec = codec;
    s.language = language;
    s.title = title;
    s.textSubtitle = type == Type::Subtitle &&
                     QStringList{"subrip", "ass", "ssa", "webvtt", "mov_text", "text"}.contains(codec);
    return s;
}

// A cover is a Video stream with attachedPicture set. The rows below expect plans to treat it as a
// cover picture, either kept as an extra track or left out with a cover note, and never as the
// moving picture that gets the watermark.
MediaStream cover(int index, const QString& codec)
{
    MediaStream s = stream(index, Type::Video, codec);
    s.attachedPicture = true;
    return s;
}

// A film as it comes: picture, two languages, text subtitles, picture
// subtitles, a font for the subtitles and a cover.
QList<MediaStream> film()
{
    // Indexes run from 0 to 6 with no gaps, so seven streams match the streamCount of 7 that the
    // tests pass to PlanTracks. Stream 0 is the picture that gets stamped, so no "-map 0:0"
    // appears in any expected argument list.
    return {
        stream(0, Type::Video, QStringLiteral("h264")),
        stream(1, Type::Audio, QStringLiteral("aac"), QStringLiteral("eng"), QStringLiteral("Main")),
        stream(2, Type::Audio, QStringLiteral("opus"), QStringLiteral("spa")),
        stream(3, Type::Subtitle, QStringLiteral("subrip"), QStringLiteral("eng"), QStringLiteral("Subs")),
        stream(4, Type::Subtitle, QStringLiteral("hdmv_pgs_subtitle"), QStringLiteral("fra")),
        stream(5, Type::Attachment, QStringLiteral("ttf")),
        cover(6, QStringLiteral("mjpeg"))};
}

// Every plan that keeps all tracks ends with these words. When nothing else is mapped, the tests
// compare against Tail.mid(1), which drops the leading space so the joined list has no blank at
// its start.
const QString Tail = QStringLiteral(" -map_metadata 0 -map_chapters 0");

} // namespace

// Each slot with a _data twin is run once per row that the _data slot adds.
// shellSeesTheTrackArguments has no twin and runs once.
class TestTrackPlan : public QObject {
    Q_OBJECT
private slots:
    void planPerFormat_data();
    void planPerFormat();
    void oddInputs_data();
    void oddInputs();
    void planFromTheReadersAnswer_data();
    void planFromTheReadersAnswer();
    void qualityPerFormat_data();
    void qualityPerFormat();
    void commandLines_data();
    void commandLines();
    void shellSeesTheTrackArguments();
};

// The same film into every format: what is mapped and converted, and what
// the note names.
void TestTrackPlan::planPerFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("note");

    // The N in -c:N counts output tracks, not input indexes. Output 0 is the stamped picture, then
    // 0:1→1, 0:2→2, 0:3→3 (converted to mov_text). Inputs 4 and 5 are dropped, so the cover 0:6
    // becomes output 4.
    QTest::newRow("MP4") << int(OutputFormat::MP4)
                         << "-map 0:1 -c:1 copy -map 0:2 -c:2 copy -map 0:3 -c:3 mov_text -map 0:6 -c:4 copy"
                         << "Left out: subtitle track #4 (hdmv_pgs_subtitle, fra): MP4 cannot hold these "
                            "subtitles, which are pictures; attachment #5 (ttf): MP4 holds no attachments.";
    // MKV drops nothing before the cover, so each -c:N matches its input index. Only the cover,
    // the last stream, is named in the note.
    QTest::newRow("MKV") << int(OutputFormat::MKV)
                         << "-map 0:1 -c:1 copy -map 0:2 -c:2 copy -map 0:3 -c:3 copy -map 0:4 -c:4 copy "
                            "-map 0:5 -c:5 copy"
                         << "Left out: cover picture #6 (mjpeg): MKV keeps no cover pictures.";
    // The Opus track gets "-map 0:2" with no -c:2, so the encoder picks its codec. Output
    // numbering still counts it, which is why the subtitle is -c:3.
    QTest::newRow("MOV, which takes no Opus: encoded")
        << int(OutputFormat::MOV) << "-map 0:1 -c:1 copy -map 0:2 -map 0:3 -c:3 mov_text"
        << "Left out: subtitle track #4 (hdmv_pgs_subtitle, fra): MOV cannot hold these subtitles, which are "
           "pictures; attachment #5 (ttf): MOV holds no attachments; cover picture #6 (mjpeg): MOV keeps no "
           "cover pictures.";
    // Only the first audio track is kept; the Spanish track is named with the reason "FLV holds
    // one audio track". Titles appear in quotes in the note, as "Subs" does here.
    QTest::newRow("FLV: one audio track")
        << int(OutputFormat::FLV) << "-map 0:1 -c:1 copy"
        << "Left out: audio track #2 (opus, spa): FLV holds one audio track; subtitle track #3 (subrip, eng, "
           "\"Subs\"): FLV holds no subtitles; subtitle track #4 (hdmv_pgs_subtitle, fra): FLV holds no "
           "subtitles; attachment #5 (ttf): FLV holds no attachments; cover picture #6 (mjpeg): FLV keeps no "
           "cover pictures.";
    // Both audio tracks are mapped without any -c, so each is encoded rather than copied.
    QTest::newRow("AVI: audio encoded to its usual codec")
        << int(OutputFormat::AVI) << "-map 0:1 -map 0:2"
        << "Left out: subtitle track #3 (subrip, eng, \"Subs\"): AVI holds no subtitles; subtitle track #4 "
           "(hdmv_pgs_subtitle, fra): AVI holds no subtitles; attachment #5 (ttf): AVI holds no attachments; "
           "cover picture #6 (mjpeg): AVI keeps no cover pictures.";
    QTest::newRow("MPEG")
        << int(OutputFormat::MPEG) << "-map 0:1 -map 0:2"
        << "Left out: subtitle track #3 (subrip, eng, \"Subs\"): MPEG holds no subtitles; "
           "subtitle track #4 (hdmv_pgs_subtitle, fra): MPEG holds no subtitles; attachment #5 "
           "(ttf): MPEG holds no attachments; cover picture #6 (mjpeg): MPEG keeps no cover "
           "pictures.";
    QTest::newRow("WMV")
        << int(OutputFormat::WMV) << "-map 0:1 -map 0:2"
        << "Left out: subtitle track #3 (subrip, eng, \"Subs\"): WMV holds no subtitles; "
           "subtitle track #4 (hdmv_pgs_subtitle, fra): WMV holds no subtitles; attachment #5 "
           "(ttf): WMV holds no attachments; cover picture #6 (mjpeg): WMV keeps no cover "
           "pictures.";
    // The cover is kept here. After the stamped picture and two audio tracks it is output 3, so it
    // gets -c:3.
    QTest::newRow("F4V")
        << int(OutputFormat::F4V) << "-map 0:1 -c:1 copy -map 0:2 -map 0:6 -c:3 copy"
        << "Left out: subtitle track #3 (subrip, eng, \"Subs\"): F4V holds no subtitles; "
           "subtitle track #4 (hdmv_pgs_subtitle, fra): F4V holds no subtitles; attachment #5 "
           "(ttf): F4V holds no attachments.";
}

void TestTrackPlan::planPerFormat()
{
    QFETCH(int, format);
    QFETCH(QString, arguments);
    QFETCH(QString, note);
    // film() is fully listed with streamCount 7, so every format is expected to give keepAll.
    const TrackPlan plan = PlanTracks(film(), 7, OutputFormat(format));
    QVERIFY(plan.keepAll);
    QCOMPARE(plan.arguments.join(u' '), arguments + Tail);
    QCOMPARE(plan.note, note);
}

void TestTrackPlan::oddInputs_data()
{
    QTest::addColumn<QList<MediaStream>>("streams");
    QTest::addColumn<int>("streamCount");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("note");

    // With a single picture nothing else is mapped. The expected argument string is empty, so
    // oddInputs compares against the bare Tail, and the note is empty because nothing was left
    // out.
    QTest::newRow("picture alone") << QList<MediaStream>{stream(0, Type::Video, "h264")} << 1
                                   << int(OutputFormat::MP4) << QString() << QString();
    // The watermark goes on the first moving picture, wherever it stands.
    QTest::newRow("cover first") << QList<MediaStream>{cover(0, "png"), stream(1, Type::Video, "h264"),
                                                       stream(2, Type::Audio, "mp3")}
                                 << 3 << int(OutputFormat::MP4) << "-map 0:0 -c:1 copy -map 0:2 -c:2 copy"
                                 << QString();
    // A second moving picture is a track of its own: 0:1 becomes output 1 and is copied into MKV.
    QTest::newRow("second picture copied where it fits")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Video, "hevc")} << 2
        << int(OutputFormat::MKV) << "-map 0:1 -c:1 copy" << QString();
    // MOV takes no vp9, so the second picture is dropped. The note names the codec in its reason.
    QTest::newRow("second picture the container cannot hold")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Video, "vp9")} << 2
        << int(OutputFormat::MOV) << QString()
        << "Left out: video track #1 (vp9): MOV cannot hold vp9 video.";
    QTest::newRow("FLV holds one picture")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Video, "h264")} << 2
        << int(OutputFormat::FLV) << QString()
        << "Left out: video track #1 (h264): FLV holds one video track.";
    // mov_text is converted with "-c:1 srt" for MKV, while ass and webvtt are copied as they are.
    QTest::newRow("text subtitles into MKV: copied or made SubRip")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Subtitle, "mov_text", "deu"),
                              stream(2, Type::Subtitle, "ass"), stream(3, Type::Subtitle, "webvtt")}
        << 4 << int(OutputFormat::MKV) << "-map 0:1 -c:1 srt -map 0:2 -c:2 copy -map 0:3 -c:3 copy"
        << QString();
    // DVD subtitles are pictures too, but unlike hdmv_pgs_subtitle in the MP4 film row they are
    // copied into MP4.
    QTest::newRow("DVD subtitles into MP4 are copied")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Subtitle, "dvd_subtitle")} << 2
        << int(OutputFormat::MP4) << "-map 0:1 -c:1 copy" << QString();
    // Data streams are called "data track" in the note, while Unknown ones are just "track". Both
    // get the same reason.
    QTest::newRow("data and unknown streams")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Data, "bin_data"),
                              stream(2, Type::Unknown, "none")}
        << 3 << int(OutputFormat::MKV) << QString()
        << "Left out: data track #1 (bin_data): MKV cannot hold it; track #2 (none): MKV cannot hold it.";
    // pcm_s16le is mapped without -c, so MP4 gets it encoded rather than dropped.
    QTest::newRow("audio the container does not take is encoded")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Audio, "pcm_s16le")} << 2
        << int(OutputFormat::MP4) << "-map 0:1" << QString();
    // 40 streams counted but 2 listed gives 40 − 2 = 38 unlisted tracks. These are kept in the
    // note's count, and the arguments hold only what was listed.
    QTest::newRow("more streams than were listed")
        << QList<MediaStream>{stream(0, Type::Video, "h264"), stream(1, Type::Audio, "aac")} << 40
        << int(OutputFormat::MKV) << "-map 0:1 -c:1 copy"
        << "Left out: 38 more tracks, which could not be listed.";
    // The title goes into the note as it is: its own quotes and ampersand are not escaped inside
    // the outer quotes.
    QTest::newRow("titles and languages in the note")
        << QList<MediaStream>{stream(0, Type::Video, "h264"),
                              stream(1, Type::Subtitle, "subrip", "jpn", "Signs & \"Songs\"")}
        << 2 << int(OutputFormat::WMV) << QString()
        << "Left out: subtitle track #1 (subrip, jpn, \"Signs & \"Songs\"\"): WMV holds no subtitles.";
}

void TestTrackPlan::oddInputs()
{
    QFETCH(QList<MediaStream>, streams);
    QFETCH(int, streamCount);
    QFETCH(int, format);
    QFETCH(QString, arguments);
    QFETCH(QString, note);
    const TrackPlan plan = PlanTracks(streams, streamCount, OutputFormat(format));
    // An empty expected argument string stands for "Tail only", without the leading blank.
    QCOMPARE(plan.arguments.join(u' '), arguments.isEmpty() ? Tail.mid(1) : arguments + Tail);
    QCOMPARE(plan.note, note);
}

// The reader's answer line, as ParseReaderAnswer reads it, decides between
// the full plan and the usual tracks.
void TestTrackPlan::planFromTheReadersAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("keepAll");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("note");

    // The fields of a readable answer, left open so each row can append streamCount, the streams
    // list and the closing brace.
    const QByteArray head = R"({"verdict":"ok","reason":"","detail":"","readable":true,"video":true,)"
                            R"("duration":2.0,"durationEstimated":false,"measured":null,"width":160,)"
                            R"("height":120,"rotation":0,"displayWidth":160,"displayHeight":120,)"
                            R"("frameRate":10.0)";
    // The reader's own textSubtitle flag marks ass as text, so for MP4 it is converted to mov_text
    // as output 2.
    QTest::newRow("streams listed")
        << head + R"(,"streamCount":3,"streams":[)"
                  R"({"index":0,"type":"video","codec":"h264","language":"","title":"",)"
                  R"("attachedPicture":false,"textSubtitle":false},)"
                  R"({"index":1,"type":"audio","codec":"aac","language":"eng","title":"Main",)"
                  R"("attachedPicture":false,"textSubtitle":false},)"
                  R"({"index":2,"type":"subtitle","codec":"ass","language":"","title":"",)"
                  R"("attachedPicture":false,"textSubtitle":true}]})"
        << true << "-map 0:1 -c:1 copy -map 0:2 -c:2 mov_text" + Tail << QString();
    // The audio entry has no index. It is skipped, yet it still counts toward streamCount, giving
    // 2 − 1 = "1 more track", singular. Since the video is listed, keepAll stays true.
    QTest::newRow("a stream without a number is passed over")
        << head + R"(,"streamCount":2,"streams":[)"
                  R"({"index":0,"type":"video","codec":"h264"},{"type":"audio","codec":"aac"}]})"
        << true << Tail.mid(1) << "Left out: 1 more track, which could not be listed.";
    // When the listed streams lack the video, the full plan is not trusted. keepAll is false,
    // there are no arguments, and the note says the output has the encoder's usual tracks.
    QTest::newRow("the video track beyond those listed")
        << head + R"(,"streamCount":200,"streams":[)"
                  R"({"index":0,"type":"audio","codec":"aac","language":"","title":"",)"
                  R"("attachedPicture":false,"textSubtitle":false}]})"
        << false << QString()
        << "Not every track was kept: the input's tracks could not be read (the video track was not among "
           "those listed). The output has the encoder's usual choice of tracks.";
    QTest::newRow("an answer without streams")
        << head + "}" << false << QString()
        << "Not every track was kept: the input's tracks could not be read (no list of them came back). The "
           "output has the encoder's usual choice of tracks.";
    // The reader's reason goes into the parentheses without its final full stop: "…read in time."
    // becomes "(… read in time)".
    QTest::newRow("the reader gave up")
        << QByteArray(R"({"verdict":"unchecked","reason":"The video could not be read in time.",)"
                      R"("streamCount":0,"streams":[]})")
        << false << QString()
        << "Not every track was kept: the input's tracks could not be read (The video could not be read in "
           "time). The output has the encoder's usual choice of tracks.";
    QTest::newRow("no video") << QByteArray(
                                     R"({"verdict":"failed","reason":"This file has no video stream.",)"
                                     R"("streamCount":1,"streams":[{"index":0,"type":"audio",)"
                                     R"("codec":"mp3"}]})")
                              << false << QString()
                              << "Not every track was kept: the input's tracks could not be read (This file "
                                 "has no video stream). The output has the encoder's usual choice of tracks.";
    // Input that cannot be parsed gets ParseReaderAnswer's own reason, which is then wrapped in
    // the same usual-tracks sentence.
    QTest::newRow("not an answer") << QByteArray("garbage") << false << QString()
                                   << "Not every track was kept: the input's tracks could not be read (The "
                                      "video could not be checked: the reader's answer was not understood). "
                                      "The output has the encoder's usual choice of tracks.";
}

void TestTrackPlan::planFromTheReadersAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, keepAll);
    QFETCH(QString, arguments);
    QFETCH(QString, note);
    // Every row is planned for MP4 only; the format-specific choices are covered by planPerFormat.
    const TrackPlan plan = TrackPlanFor(ParseReaderAnswer(answer), OutputFormat::MP4);
    QCOMPARE(plan.keepAll, keepAll);
    QCOMPARE(plan.arguments.join(u' '), arguments);
    QCOMPARE(plan.note, note);
}

void TestTrackPlan::qualityPerFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("openH264");
    QTest::addColumn<QString>("high");

    const QString h264 = QStringLiteral("-crf 18");
    const QString finest = QStringLiteral("-q:v 1 -qmin 1");
    const QString openH264 = QStringLiteral("-rc_mode quality -qmax 20");
    // Runs over every label index, so each format gets a row. A format with no case below leaves
    // high empty.
    for (int f = 0; f < OutputFormatLabels().size(); ++f) {
        const auto format = OutputFormat(f);
        const QString label = OutputFormatLabel(format);
        QString high;
        switch (format) {
        case OutputFormat::MP4:
        case OutputFormat::MKV:
        case OutputFormat::MOV:
        case OutputFormat::F4V:
            high = h264;
            break;
        case OutputFormat::AVI:
        case OutputFormat::WMV:
        case OutputFormat::FLV:
            high = finest;
            break;
        case OutputFormat::MPEG:
            // MPEG adds buffer and rate limits after the finest quantiser settings.
            high = finest + QStringLiteral(" -bufsize 16M -maxrate 100M");
            break;
        }
        QTest::addRow("%s", qPrintable(label)) << f << false << high;
        // With OpenH264 the high-quality words are the same for every format.
        QTest::addRow("%s OpenH264", qPrintable(label)) << f << true << openH264;
    }
}

void TestTrackPlan::qualityPerFormat()
{
    QFETCH(int, format);
    QFETCH(bool, openH264);
    QFETCH(QString, high);
    const EncoderChoice encoder = openH264 ? EncoderChoice::OpenH264 : EncoderChoice::Mpeg4;
    // EncoderDefault adds nothing, whatever the format or encoder.
    QCOMPARE(QualityArguments(OutputFormat(format), encoder, Quality::EncoderDefault), QStringList());
    QCOMPARE(QualityArguments(OutputFormat(format), encoder, Quality::High).join(u' '), high);
}

// Whole lines: the options at their defaults give the program's usual line
// whatever plan is given; each option adds its own part.
void TestTrackPlan::commandLines_data()
{
    QTest::addColumn<bool>("keepTracks");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("openH264");
    QTest::addColumn<bool>("image");
    QTest::addColumn<int>("plan"); // 0: none, 1: PlanTracks of the film, 2: UsualTracks
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("note");

    // Building blocks of the expected lines. usual is the line with a plain -filter:v and no -map
    // at all.
    const QString head = QStringLiteral("ffmpeg -y -i \"/v/film.mkv\" ");
    const QString text = QStringLiteral("drawtext=fontsize=24:box=1:fontfile=Font.ttf:text='x':x=1:y=1");
    const QString out = QStringLiteral(" \"/o/film.mp4\"");
    const QString usual = head + "-filter:v \"" + text + "\"" + out;
    const QString maps =
        QStringLiteral(" -map \"[stamped]\" -map 0:1 -c:1 copy -map 0:2 -c:2 copy -map 0:3 -c:3 "
                       "mov_text -map 0:6 -c:4 copy -map_metadata 0 -map_chapters 0");
    // The expected notes come from the same functions the lines are built from, so these rows
    // check only that the plan's note is carried into the CommandLine unchanged.
    const QString filmNote = PlanTracks(film(), 7, OutputFormat::MP4).note;
    const QString usualNote = UsualTracks(QStringLiteral("gone")).note;
    const int q0 = int(Quality::EncoderDefault), q1 = int(Quality::High);

    // Without keepTracks, neither having a plan nor lacking one changes the line, and no note is
    // given.
    QTest::newRow("defaults, no plan") << false << q0 << false << false << 0 << usual << QString();
    QTest::newRow("defaults with a plan") << false << q0 << false << false << 1 << usual << QString();
    QTest::newRow("keep, no plan given: usual") << true << q0 << false << false << 0 << usual << QString();
    // Plan 2 is UsualTracks: the line stays usual but carries that plan's note.
    QTest::newRow("keep, tracks unread: usual with a note")
        << true << q0 << false << false << 2 << usual << usualNote;
    // The filter reads the first video stream, [0:V:0], which in ffmpeg's stream syntax excludes
    // attached pictures. It names its result [stamped], which is mapped first, followed by the
    // plan's maps.
    QTest::newRow("keep") << true << q0 << false << false << 1
                          << head + "-filter_complex \"[0:V:0]" + text + "[stamped]\"" + maps + out
                          << filmNote;
    // The image is a second input, "-i" after the film, overlaid at 10:10 before the text is
    // drawn. "@" is replaced in commandLines by the real logo path.
    QTest::newRow("keep with an image") << true << q0 << false << true << 1
                                        << head + "-i \"@\" -filter_complex \"[0:V:0][1:v:0]overlay=10:10," +
                                               text + "[stamped]\"" + maps + out
                                        << filmNote;
    QTest::newRow("high") << false << q1 << false << false << 0
                          << head + "-filter:v \"" + text + "\" -crf 18" + out << QString();
    // The OpenH264 choice adds -vcodec libopenh264 ahead of its quality words. The Mpeg4 choice
    // adds no -vcodec.
    QTest::newRow("high, OpenH264") << false << q1 << true << false << 0
                                    << head + "-filter:v \"" + text +
                                           "\" -vcodec libopenh264 -rc_mode quality -qmax 20" + out
                                    << QString();
    // With all options on, the quality words come after the maps and the metadata and chapter
    // arguments, just before the output path.
    QTest::newRow("keep, high, OpenH264") << true << q1 << true << false << 1
                                          << head + "-filter_complex \"[0:V:0]" + text + "[stamped]\"" +
                                                 maps + " -vcodec libopenh264 -rc_mode quality -qmax 20" + out
                                          << filmNote;
}

void TestTrackPlan::commandLines()
{
    QFETCH(bool, keepTracks);
    QFETCH(int, quality);
    QFETCH(bool, openH264);
    QFETCH(bool, image);
    QFETCH(int, plan);
    QFETCH(QString, expected);
    QFETCH(QString, note);
    // The logo is a real, empty file in a temporary directory that is removed when dir goes out of
    // scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logo = dir.path() + QStringLiteral("/logo.png");
    QFile f(logo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    WatermarkOptions o;
    o.text = QStringLiteral("x");
    o.keepTracks = keepTracks;
    o.quality = Quality(quality);
    o.encoder = openH264 ? EncoderChoice::OpenH264 : EncoderChoice::Mpeg4;
    if (image)
        o.imagePath = logo;
    // Plan 0 still builds UsualTracks, but nullptr is passed to BuildCommandLine below, so that
    // plan goes unused.
    const TrackPlan tracks = plan == 1 ? PlanTracks(film(), 7, OutputFormat::MP4) : UsualTracks("gone");
    const CommandLine c = BuildCommandLine(QStringLiteral("/v/film.mkv"), QStringLiteral("/o/film.mp4"), o,
                                           QStringLiteral("ffmpeg"), plan == 0 ? nullptr : &tracks);
    // Only the "@" placeholder, quotes included, is replaced, so the logo path appears quoted
    // exactly once.
    QCOMPARE(c.text, QString(expected).replace(QStringLiteral("\"@\""), u'"' + logo + u'"'));
    QCOMPARE(c.note, note);
}

// The track arguments reach the encoder as the words they are.
void TestTrackPlan::shellSeesTheTrackArguments()
{
    // MPEG with High gives the longest quality words, which the expected list checks at its end.
    WatermarkOptions o;
    o.keepTracks = true;
    o.quality = Quality::High;
    o.format = OutputFormat::MPEG;
    const TrackPlan tracks = PlanTracks(film(), 7, OutputFormat::MPEG);
    // printf '%s\n' stands in for the encoder, so the shell prints each word it was given on a
    // line of its own. The spaces in "a b" must not split the paths into two words.
    const CommandLine c = BuildCommandLine(QStringLiteral("/v/a b.mkv"), QStringLiteral("/o/a b.mpeg"), o,
                                           QStringLiteral("printf '%s\\n'"), &tracks);
    QString out;
    QCOMPARE(Clips::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), c.text}, &out), 0);
    QStringList words = out.split(u'\n');
    // The last word ends with a newline, so splitting leaves one empty string after it.
    QCOMPARE(words.takeLast(), QString());
    // tracks.arguments are compared word by word, which includes the Tail words.
    const QStringList expected =
        QStringList{
            "-y",   "-i",       "/v/a b.mkv", "-filter_complex", "[0:V:0]" + TextFilter(o) + "[stamped]",
            "-map", "[stamped]"} +
        tracks.arguments +
        QStringList{"-q:v", "1", "-qmin", "1", "-bufsize", "16M", "-maxrate", "100M", "/o/a b.mpeg"};
    QCOMPARE(words, expected);
}

// Expands to the test runner's main for TestTrackPlan. The moc include after it supplies the
// Q_OBJECT code for the class defined in this file.
STAMPREEL_CORE_TEST_MAIN(TestTrackPlan)
#include "test_trackplan.moc"
