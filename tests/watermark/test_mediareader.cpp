// The media reader: the real stampreel-reader on clips the real encoder makes
// (good outputs of every format, cut-off, frameless and short ones, odd
// names), and stand-in readers that die, hang or babble, to show that every
// request is answered once and no reader is left behind.
#include "watermark/mediareader.h"

#include "support/coretesting.h"
#include "support/clips.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/consolechild.h"
#include "watermark/watermarkoptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Verdict = MediaReading::Verdict;

QString readerProgram()
{
    return QStringLiteral(STAMPREEL_READER_EXE);
}

const char* verdictName(Verdict v)
{
    switch (v) {
    case Verdict::OK:
        return "OK";
    case Verdict::Failed:
        return "Failed";
    case Verdict::Unchecked:
        break;
    }
    return "Unchecked";
}

QString describe(const MediaReading& r)
{
    return QStringLiteral("%1: %2 (%3) duration %4 measured %5")
        .arg(QLatin1String(verdictName(r.verdict)), r.reason, r.detail)
        .arg(r.duration)
        .arg(r.measured);
}

// Waits in an event loop until every id is answered (or a minute passes);
// the answers by id. An answer that comes twice is recorded as a failure.
struct Answers {
    QHash<quint64, MediaReading> byId;
    QList<quint64> order;
    bool twice = false;
};

Answers waitFor(MediaReader& reader, const QList<quint64>& ids, int limitMs = 60000)
{
    Answers a;
    QEventLoop loop;
    const auto done = [&] {
        for (const quint64 id : ids) {
            if (!a.byId.contains(id))
                return false;
        }
        return true;
    };
    const QMetaObject::Connection c =
        QObject::connect(&reader, &MediaReader::answered, &loop, [&](quint64 id, const MediaReading& r) {
            if (a.byId.contains(id))
                a.twice = true;
            a.byId.insert(id, r);
            a.order << id;
            if (done())
                loop.quit();
        });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    QObject::disconnect(c);
    return a;
}

MediaReading readOne(MediaReader& reader, quint64 id)
{
    const Answers a = waitFor(reader, {id});
    if (a.byId.contains(id))
        return a.byId[id];
    MediaReading none;
    none.reason = QStringLiteral("no answer came");
    return none;
}

// Lets the event loop run for a while, answers and all.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString ffmpeg()
{
    return QStringLiteral("ffmpeg");
}

// A 160x120 video at 25 frames a second with sound; extra options go before
// the output's name.
bool makeVideo(const QString& path, double seconds, const QStringList& extra = {})
{
    const QString d = QString::number(seconds);
    QStringList args = {
        "-v", "error", "-y", "-f",          "lavfi",    "-i", "testsrc2=s=160x120:r=25:d=" + d,
        "-f", "lavfi", "-i", "sine=d=" + d, "-shortest"};
    args << extra << QStringLiteral("file:") + path;
    return Clips::run(ffmpeg(), args) == 0 && QFileInfo(path).size() > 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString writeScript(const QString& path, const QByteArray& body)
{
    if (!writeFile(path, "#!/bin/sh\n" + body))
        return {};
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// The fields of /proc/PID/stat after the command's name: [0] state,
// [2] process group, [16] nice value. Empty when the process is gone.
QList<QByteArray> statFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).split(' ');
}

// The processes of a group that have not ended (zombies waiting for their
// parent to notice count as ended).
QList<qint64> liveMembers(qint64 group)
{
    QList<qint64> members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> f = statFields(pid);
        if (f.size() > 2 && f[2].toLongLong() == group && f[0] != "Z" && f[0] != "X")
            members << pid;
    }
    return members;
}

// True once the group has no live member (a few seconds at most).
bool groupGone(qint64 group)
{
    QElapsedTimer t;
    t.start();
    while (!liveMembers(group).isEmpty()) {
        if (t.elapsed() > 5000)
            return false;
        spin(20);
    }
    return true;
}

int niceOf(qint64 pid)
{
    const QList<QByteArray> f = statFields(pid);
    return f.size() > 16 ? f[16].toInt() : -100;
}

// A stand-in reader: answers each request by the words in its path.
//   die   - kills itself                 hang    - waits for ever (in a child)
//   slow  - answers after 0.7 s          garbage - answers with no JSON
//   spawn - leaves a child running, answers
//   anything else - answers "ok" with a duration of 1.5 s
const QByteArray StandIn = R"(
ok='{"verdict":"ok","reason":"","detail":"","readable":true,"video":true,"duration":1.5}'
echo "$$" >> "$(dirname "$0")/pids"
while IFS= read -r line; do
  case "$line" in
    *die*) kill -KILL $$ ;;
    *hang*) sleep 600 & wait ;;
    *slow*) sleep 0.7; echo "$ok" ;;
    *garbage*) echo 'this is not an answer' ;;
    *spawn*) sleep 600 & echo "$ok" ;;
    *) echo "$ok" ;;
  esac
done
)";

// The first frame as the encoder shows it (turned as the file says): its
// size and whether its top left corner is red (else blue).
bool shownFrame(const QString& video, int& width, int& height, bool& redTopLeft)
{
    QProcess p;
    p.start(ffmpeg(), {"-v", "error", "-i", QStringLiteral("file:") + video, "-frames:v", "1", "-f",
                       "image2pipe", "-c:v", "ppm", "pipe:1"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    const QByteArray ppm = p.readAllStandardOutput();
    // "P6\nW H\n255\n" and RGB bytes.
    const QList<QByteArray> head = ppm.left(64).split('\n');
    if (head.size() < 4 || head[0] != "P6")
        return false;
    const QList<QByteArray> size = head[1].split(' ');
    if (size.size() != 2)
        return false;
    width = size[0].toInt();
    height = size[1].toInt();
    const qsizetype pixels = head[0].size() + head[1].size() + head[2].size() + 3;
    if (ppm.size() < pixels + 3)
        return false;
    const auto red = static_cast<unsigned char>(ppm[pixels]);
    const auto blue = static_cast<unsigned char>(ppm[pixels + 2]);
    redTopLeft = red > 150 && blue < 100;
    return width > 0 && height > 0;
}

} // namespace

class TestMediaReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void goodOutputOfEveryFormat_data();
    void goodOutputOfEveryFormat();
    void badOutputs_data();
    void badOutputs();
    void probeTable_data();
    void probeTable();
    void rotationAsShown_data();
    void rotationAsShown();
    void oddNames_data();
    void oddNames();
    void noName();
    void damagedFilesAreAllAnswered_data();
    void damagedFilesAreAllAnswered();
    void readerProtocol();
    void readerGivesUpAtItsDeadline();
    void readerThatDiesOrHangsIsReplaced_data();
    void readerThatDiesOrHangsIsReplaced();
    void timeLimitCountsFromTheWrite();
    void stopAndDestroyEndTheGroup_data();
    void stopAndDestroyEndTheGroup();
    void readerThatCannotStart();
    void cancelledRequestsGetNoAnswer();
    void handlerMayDestroyTheReader();
    void niceness();

private:
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }
    QString standInFolder();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_six; // 6 s of video and sound (mp4)
    double m_sixSeconds = 0;
    // One reader for the real-file tests: a batch's checks all go to one
    // process.
    std::unique_ptr<MediaReader> m_shared;
    qint64 m_sharedPid = 0;
};

void TestMediaReader::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFileInfo(readerProgram()).isExecutable());
    m_six = path(QStringLiteral("six.mkv"));
    QVERIFY(makeVideo(m_six, 6));
    m_shared = std::make_unique<MediaReader>();
    m_shared->setProgram(readerProgram());
    // Far above what any of these files needs, even in a sanitizer build on
    // a busy machine: only a hang may run into it.
    m_shared->setTimeLimit(30000);
    const MediaReading six = readOne(*m_shared, m_shared->probe(m_six));
    QVERIFY2(six.verdict == Verdict::OK, qPrintable(describe(six)));
    QVERIFY2(qAbs(six.duration - 6) < 0.1, qPrintable(describe(six)));
    m_sixSeconds = six.duration;
    m_sharedPid = m_shared->processId();
    QVERIFY(m_sharedPid > 0);
}

void TestMediaReader::cleanupTestCase()
{
    // Every answer came from the one reader started first.
    QCOMPARE(m_shared->processId(), m_sharedPid);
    m_shared.reset();
    QVERIFY(groupGone(m_sharedPid));
}

// Each format of the format list, written by the program's own command line
// (the codecs the encoder picks for it), checks out against the input.
void TestMediaReader::goodOutputOfEveryFormat_data()
{
    QTest::addColumn<int>("format");
    for (int i = 0; i < OutputFormatLabels().size(); ++i)
        QTest::newRow(qPrintable(OutputFormatLabels()[i])) << i;
}

void TestMediaReader::goodOutputOfEveryFormat()
{
    QFETCH(int, format);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(Clips::prepareWorkFolder(work.path()));
    const QString input = work.path() + QStringLiteral("/in.mkv");
    QVERIFY(makeVideo(input, 3));
    WatermarkOptions options;
    options.text = QStringLiteral("Stamp");
    options.format = OutputFormat(format);
    const QString output = work.path() + QStringLiteral("/out.") + OutputFormatExtension(options.format);
    ConsoleLog log;
    const RunResult run = RunConsoleCommand(BuildCommandLine(input, output, options).text, work.path(), log,
                                            {}, EncoderEnvironment());
    QVERIFY2(run.exitCode == 0, qPrintable(log.text()));

    const quint64 inputId = m_shared->probe(input);
    const MediaReading in = readOne(*m_shared, inputId);
    QVERIFY2(in.verdict == Verdict::OK, qPrintable(describe(in)));
    QVERIFY2(qAbs(in.duration - 3) < 0.1, qPrintable(describe(in)));

    const quint64 checkId = m_shared->check(output, in.trustedDuration());
    const quint64 probeId = m_shared->probe(output);
    const Answers a = waitFor(*m_shared, {checkId, probeId});
    const MediaReading checked = a.byId.value(checkId);
    QVERIFY2(checked.verdict == Verdict::OK, qPrintable(describe(checked)));
    QVERIFY(checked.reason.isEmpty());
    QVERIFY2(qAbs(checked.measured - 3) < 0.5, qPrintable(describe(checked)));
    const MediaReading probed = a.byId.value(probeId);
    QVERIFY2(probed.verdict == Verdict::OK, qPrintable(describe(probed)));
    QVERIFY(probed.readable && probed.hasVideo);
    QCOMPARE(probed.width, 160);
    QCOMPARE(probed.height, 120);
    QCOMPARE(probed.displayWidth, 160);
    QCOMPARE(probed.rotation, 0);
    QVERIFY2(qAbs(probed.frameRate - 25) < 0.01, qPrintable(QString::number(probed.frameRate)));
    QVERIFY2(qAbs(probed.duration - 3) < 0.5, qPrintable(describe(probed)));
    // Answered in the order asked.
    QCOMPARE(a.order, (QList<quint64>{checkId, probeId}));
}

// Outputs that are no good, and good ones near the limits of the length
// comparison. make: shell code run in the test's folder with $SRC the 6 s
// clip and $OUT the file to make.
void TestMediaReader::badOutputs_data()
{
    QTest::addColumn<QByteArray>("make");
    QTest::addColumn<double>("expected"); // -1: unknown, 6: the input's
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason"); // exact, or "prefix*suffix"

    const QByteArray ff = "ffmpeg -v error -y -i \"$SRC\" ";
    const QByteArray fastStart = ff + "-movflags +faststart full.mp4 && "
                                      "head -c $(($(stat -c %s full.mp4) / 10)) full.mp4 > \"$OUT\"";
    QTest::newRow("first tenth of a fast-start mp4")
        << fastStart << 6.0 << "Failed"
        << "The output is shorter than the input: 0.*s of 6.0 s.";
    QTest::newRow("first tenth of a fast-start mp4, input length unknown")
        << fastStart << -1.0 << "Failed"
        << "The output is cut off: only 0.*s of its 6.0 s can be read.";
    QTest::newRow("first half of an mkv")
        << ff + "full.mkv && head -c $(($(stat -c %s full.mkv) / 2)) full.mkv > \"$OUT\"" << 6.0 << "Failed"
        << "The output is shorter than the input: *s of 6.0 s.";
    QTest::newRow("mp4 cut before its index")
        << ff + "full.mp4 && head -c $(($(stat -c %s full.mp4) / 2)) full.mp4 > \"$OUT\"" << 6.0 << "Failed"
        << "The output is not a readable video file.";
    QTest::newRow("avi without frames")
        << ff + "-map 0:v -map 0:a -frames:v 0 -f avi \"$OUT\"" << 6.0 << "Failed"
        << "The output has no picture.";
    QTest::newRow("half as long") << ff + "-t 3 -f mp4 \"$OUT\"" << 6.0 << "Failed"
                                  << "The output is shorter than the input: 3.0 s of 6.0 s.";
    QTest::newRow("half as long, input length unknown") << ff + "-t 3 -f mp4 \"$OUT\"" << -1.0 << "OK"
                                                        << "";
    QTest::newRow("0.4 s short: within half a second") << ff + "-t 5.6 -f mp4 \"$OUT\"" << 6.0 << "OK"
                                                       << "";
    QTest::newRow("0.8 s short") << ff + "-t 5.2 -f mp4 \"$OUT\"" << 6.0 << "Failed"
                                 << "The output is shorter than the input: 5.2 s of 6.0 s.";
    // 2% of 40 s is 0.8 s: more than half a second.
    const QByteArray long40 =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=10:d=%1 -f lavfi -i sine=d=%1 "
        "-shortest -c:v mpeg4 -f mp4 \"$OUT\"";
    QTest::newRow("0.6 s short of 40 s: within 2%")
        << QByteArray(long40).replace("%1", "39.4") << 40.0 << "OK"
        << "";
    QTest::newRow("1 s short of 40 s") << QByteArray(long40).replace("%1", "39") << 40.0 << "Failed"
                                       << "The output is shorter than the input: 39.0 s of 40.0 s.";
    QTest::newRow("audio only") << ff + "-vn -f mp4 \"$OUT\"" << 6.0 << "Failed"
                                << "The output has no video stream.";
    QTest::newRow("text") << QByteArray("echo 'no video here' > \"$OUT\"") << 6.0 << "Failed"
                          << "The output is not a readable video file.";
    QTest::newRow("empty") << QByteArray(": > \"$OUT\"") << 6.0 << "Failed"
                           << "The output is not a readable video file.";
    QTest::newRow("missing") << QByteArray(":") << 6.0 << "Failed"
                             << "The output is not a readable video file.";
    QTest::newRow("folder") << QByteArray("mkdir \"$OUT\"") << 6.0 << "Failed"
                            << "The output is not a readable video file.";
    QTest::newRow("fifo without writer") << QByteArray("mkfifo \"$OUT\"") << 6.0 << "Failed"
                                         << "The output is not a readable video file.";
    QTest::newRow("link to a fifo") << QByteArray("mkfifo fifo && ln -s \"$PWD/fifo\" \"$OUT\"") << 6.0
                                    << "Failed"
                                    << "The output is not a readable video file.";
    QTest::newRow("good mp4") << ff + "-f mp4 \"$OUT\"" << 6.0 << "OK"
                              << "";
    QTest::newRow("link to a good mp4")
        << ff + "-f mp4 real.mp4 && ln -s \"$PWD/real.mp4\" \"$OUT\"" << 6.0 << "OK"
        << "";
}

void TestMediaReader::badOutputs()
{
    QFETCH(QByteArray, make);
    QFETCH(double, expected);
    QFETCH(QString, verdict);
    QFETCH(QString, reason);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString out = work.path() + QStringLiteral("/out");
    QProcess shell;
    shell.setWorkingDirectory(work.path());
    shell.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SRC"), m_six);
    env.insert(QStringLiteral("OUT"), out);
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(make)});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAll().constData());

    const double expect = expected == 6.0 ? m_sixSeconds : expected;
    const MediaReading r = readOne(*m_shared, m_shared->check(out, expect));
    QVERIFY2(QLatin1String(verdictName(r.verdict)) == verdict, qPrintable(describe(r)));
    const qsizetype star = reason.indexOf(u'*');
    if (star < 0) {
        QCOMPARE(r.reason, reason);
    } else {
        QVERIFY2(r.reason.startsWith(reason.left(star)) && r.reason.endsWith(reason.mid(star + 1)),
                 qPrintable(describe(r)));
    }
    // The same reader answered: no file made it stop.
    QCOMPARE(m_shared->processId(), m_sharedPid);
}

void TestMediaReader::probeTable_data()
{
    QTest::addColumn<QByteArray>("make"); // as in badOutputs, $OUT the file
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("hasVideo");
    QTest::addColumn<double>("duration"); // -1: unknown
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("frameRate");

    const QByteArray lavfi = "ffmpeg -v error -y -f lavfi -i ";
    QTest::newRow("video with sound, 2.5 s")
        << lavfi + "testsrc2=s=320x180:r=30:d=2.5 -f lavfi -i sine=d=2.5 -shortest -f mp4 \"$OUT\""
        << "OK"
        << "" << true << true << 2.5 << 320 << 180 << 30.0;
    QTest::newRow("video without sound, 4 s, 12 frames a second")
        << lavfi + "testsrc2=s=64x48:r=12:d=4 -f matroska \"$OUT\""
        << "OK"
        << "" << true << true << 4.0 << 64 << 48 << 12.0;
    QTest::newRow("sound only") << lavfi + "sine=d=2 -f mp4 \"$OUT\""
                                << "Failed"
                                << "This file has no video stream." << true << false << 2.0 << 0 << 0 << 0.0;
    QTest::newRow("sound with a cover picture")
        << lavfi + "sine=d=2 -f lavfi -i color=c=red:s=32x32:d=1 -map 0:a -map 1:v -frames:v 1 "
                   "-c:v png -disposition:v attached_pic -c:a libmp3lame -f mp3 \"$OUT\""
        << "Failed"
        << "This file has no video stream." << true << false << 2.0 << 0 << 0 << 0.0;
    QTest::newRow("empty") << QByteArray(": > \"$OUT\"") << "Failed"
                           << "This file is not a video file that can be read." << false << false << -1.0 << 0
                           << 0 << 0.0;
    QTest::newRow("text") << QByteArray("echo hello > \"$OUT\"") << "Failed"
                          << "This file is not a video file that can be read." << false << false << -1.0 << 0
                          << 0 << 0.0;
    QTest::newRow("missing") << QByteArray(":") << "Failed"
                             << "This file is not a video file that can be read." << false << false << -1.0
                             << 0 << 0 << 0.0;
    // Never waited on: no writer ever comes.
    QTest::newRow("fifo") << QByteArray("mkfifo \"$OUT\"") << "Failed"
                          << "This is not a regular file." << false << false << -1.0 << 0 << 0 << 0.0;
    QTest::newRow("folder") << QByteArray("mkdir \"$OUT\"") << "Failed"
                            << "This is not a regular file." << false << false << -1.0 << 0 << 0 << 0.0;
    // A playlist would have the library open the files it names (here a
    // FIFO, which would block): it is not followed.
    QTest::newRow("playlist naming a fifo")
        << QByteArray("mkfifo fifo && printf '#EXTM3U\\n#EXT-X-TARGETDURATION:2\\n#EXTINF:2,\\n%s\\n"
                      "#EXT-X-ENDLIST\\n' \"$PWD/fifo\" > \"$OUT.m3u8\" && mv \"$OUT.m3u8\" \"$OUT\"")
        << "Failed"
        << "This file is not a video file that can be read." << false << false << -1.0 << 0 << 0 << 0.0;
}

void TestMediaReader::probeTable()
{
    QFETCH(QByteArray, make);
    QFETCH(QString, verdict);
    QFETCH(QString, reason);
    QFETCH(bool, readable);
    QFETCH(bool, hasVideo);
    QFETCH(double, duration);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, frameRate);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString out = work.path() + QStringLiteral("/file");
    QProcess shell;
    shell.setWorkingDirectory(work.path());
    shell.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OUT"), out);
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(make)});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAll().constData());

    const MediaReading r = readOne(*m_shared, m_shared->probe(out));
    QVERIFY2(QLatin1String(verdictName(r.verdict)) == verdict, qPrintable(describe(r)));
    QCOMPARE(r.reason, reason);
    QCOMPARE(r.readable, readable);
    QCOMPARE(r.hasVideo, hasVideo);
    if (duration < 0)
        QCOMPARE(r.duration, -1.0);
    else
        QVERIFY2(qAbs(r.duration - duration) < 0.1, qPrintable(describe(r)));
    QCOMPARE(r.width, width);
    QCOMPARE(r.height, height);
    QCOMPARE(r.displayWidth, width);
    QCOMPARE(r.displayHeight, height);
    QVERIFY2(qAbs(r.frameRate - frameRate) < 0.01, qPrintable(QString::number(r.frameRate)));
    QCOMPARE(m_shared->processId(), m_sharedPid);
}

// A 1280x720 picture, red on the left and blue on the right, with a rotate
// tag: the reader's rotation and size once turned are what the encoder
// shows when it turns the picture as the file says.
void TestMediaReader::rotationAsShown_data()
{
    QTest::addColumn<int>("tag"); // -1: none
    QTest::newRow("no tag") << -1;
    QTest::newRow("rotate 90") << 90;
    QTest::newRow("rotate 180") << 180;
    QTest::newRow("rotate 270") << 270;
}

void TestMediaReader::rotationAsShown()
{
    QFETCH(int, tag);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString plain = work.path() + QStringLiteral("/plain.mp4");
    QCOMPARE(Clips::run(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=red:s=640x720:r=25:d=0.2[l];color=c=blue:s=640x720:r=25:d=0.2[r];"
                                   "[l][r]hstack",
                                   plain}),
             0);
    QString video = plain;
    if (tag >= 0) {
        video = work.path() + QStringLiteral("/turned.mp4");
        QCOMPARE(Clips::run(ffmpeg(), {"-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                                       QStringLiteral("rotate=%1").arg(tag), video}),
                 0);
    }
    int shownWidth = 0, shownHeight = 0;
    bool redTopLeft = false;
    QVERIFY(shownFrame(video, shownWidth, shownHeight, redTopLeft));
    const bool sideways = shownWidth == 720;
    // Turned clockwise by 90 the left edge goes to the top, by 270 the
    // right edge; by 180 the right edge goes to the left.
    const int shownRotation = sideways ? (redTopLeft ? 90 : 270) : (redTopLeft ? 0 : 180);

    const MediaReading r = readOne(*m_shared, m_shared->probe(video));
    QVERIFY2(r.verdict == Verdict::OK, qPrintable(describe(r)));
    QCOMPARE(r.width, 1280);
    QCOMPARE(r.height, 720);
    QCOMPARE(r.rotation, shownRotation);
    QCOMPARE(r.displayWidth, shownWidth);
    QCOMPARE(r.displayHeight, shownHeight);
    if (tag == 90 || tag == 270) {
        QCOMPARE(r.displayWidth, 720);
        QCOMPARE(r.displayHeight, 1280);
    }
}

// Any name a file may have reaches the reader whole, and is only ever a
// file's name.
void TestMediaReader::oddNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("line feed") << QStringLiteral("a\nb.mp4");
    QTest::newRow("line feed at the end") << QStringLiteral("ab.mp4\n");
    QTest::newRow("carriage return") << QStringLiteral("a\rb.mp4");
    QTest::newRow("tab") << QStringLiteral("a\tb.mp4");
    QTest::newRow("backslashes") << QStringLiteral("a\\nb\\.mp4");
    QTest::newRow("leading dash") << QStringLiteral("-i.mp4");
    QTest::newRow("spaces") << QStringLiteral(" a  b .mp4");
    QTest::newRow("percent signs") << QStringLiteral("100%0A%zz%.mp4");
    QTest::newRow("quotes") << QStringLiteral("\"it's\".mp4");
    QTest::newRow("non-ASCII") << QStringLiteral("\u00e9t\u00e9 \u65e5\u672c \U0001F600.mp4");
    QTest::newRow("protocol-like") << QStringLiteral("pipe:0");
    QTest::newRow("concat-like") << QStringLiteral("concat:a.mp4|b.mp4");
    QTest::newRow("escape and delete characters") << QStringLiteral("a\x1b[1m\x7f.mp4");
}

void TestMediaReader::oddNames()
{
    QFETCH(QString, name);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString file = work.path() + u'/' + name;
    QVERIFY(QFile::copy(m_six, file));
    // Beside it, files the name could be mistaken for.
    QVERIFY(writeFile(work.path() + QStringLiteral("/a"), "not a video"));
    QVERIFY(writeFile(work.path() + QStringLiteral("/a.mp4"), "not a video"));

    const quint64 probeId = m_shared->probe(file);
    const quint64 checkId = m_shared->check(file, m_sixSeconds);
    const Answers a = waitFor(*m_shared, {probeId, checkId});
    QVERIFY2(a.byId.value(probeId).verdict == Verdict::OK, qPrintable(describe(a.byId.value(probeId))));
    QVERIFY2(qAbs(a.byId.value(probeId).duration - 6) < 0.1, qPrintable(describe(a.byId.value(probeId))));
    QVERIFY2(a.byId.value(checkId).verdict == Verdict::OK, qPrintable(describe(a.byId.value(checkId))));

    // A name relative to this process's folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const quint64 relativeId = m_shared->probe(name);
    QVERIFY(QDir::setCurrent(before));
    const MediaReading relative = readOne(*m_shared, relativeId);
    QVERIFY2(relative.verdict == Verdict::OK, qPrintable(describe(relative)));
    QCOMPARE(m_shared->processId(), m_sharedPid);
}

// An empty name names no file (and is no empty request).
void TestMediaReader::noName()
{
    const quint64 probeId = m_shared->probe(QString());
    const quint64 checkId = m_shared->check(QString(), 6);
    const Answers a = waitFor(*m_shared, {probeId, checkId});
    QCOMPARE(a.byId.value(probeId).verdict, Verdict::Failed);
    QCOMPARE(a.byId.value(probeId).reason, QStringLiteral("This is not a regular file."));
    QCOMPARE(a.byId.value(checkId).verdict, Verdict::Failed);
    QCOMPARE(a.byId.value(checkId).reason, QStringLiteral("The output is not a readable video file."));
}

// Files damaged in many ways (bytes changed, a stretch zeroed, cut anywhere)
// are each answered once, whatever the verdict, and never hold the reader
// up past its limit.
void TestMediaReader::damagedFilesAreAllAnswered_data()
{
    QTest::addColumn<QString>("extension");
    for (const char* extension : {"mp4", "mkv", "avi", "flv", "mpeg", "wmv"})
        QTest::newRow(extension) << QString::fromLatin1(extension);
}

void TestMediaReader::damagedFilesAreAllAnswered()
{
    QFETCH(QString, extension);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString whole = work.path() + QStringLiteral("/whole.") + extension;
    QCOMPARE(Clips::run(ffmpeg(), {"-v", "error", "-y", "-i", m_six, "-t", "2", whole}), 0);
    QFile source(whole);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    QVERIFY(bytes.size() > 1000);
    // The same damage on every run.
    QRandomGenerator random(quint32(qHash(extension)));
    MediaReader reader;
    reader.setProgram(readerProgram());
    reader.setTimeLimit(20000);
    QList<quint64> ids;
    constexpr int Files = 24;
    for (int i = 0; i < Files; ++i) {
        QByteArray damaged = bytes;
        switch (i % 3) {
        case 0: // bytes changed here and there
            for (int n = 1 + random.bounded(40); n > 0; --n)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            break;
        case 1: { // a stretch zeroed
            const int from = random.bounded(int(damaged.size()));
            const int length = qMin(int(damaged.size()) - from, 1 + random.bounded(4096));
            damaged.replace(from, length, QByteArray(length, '\0'));
            break;
        }
        default: // cut anywhere
            damaged.truncate(random.bounded(int(damaged.size())));
            break;
        }
        const QString file = work.path() + QStringLiteral("/damaged-%1.").arg(i) + extension;
        QVERIFY(writeFile(file, damaged));
        ids << reader.check(file, 2) << reader.probe(file);
    }
    const Answers a = waitFor(reader, ids, 120000);
    QVERIFY(!a.twice);
    QCOMPARE(a.order, ids);
    for (const quint64 id : ids) {
        const MediaReading& r = a.byId[id];
        QVERIFY2(r.verdict == Verdict::OK || !r.reason.isEmpty(), qPrintable(describe(r)));
        QVERIFY2(r.reason != QStringLiteral("The video could not be read in time."), qPrintable(describe(r)));
    }
}

// The reader on its own: one answer line per request line, in order, each a
// JSON object with every key; a request it cannot read is answered, not
// fatal; the end of input ends it with 0 (and, in a sanitizer build, with
// nothing leaked).
void TestMediaReader::readerProtocol()
{
    const QByteArray six = QFile::encodeName(m_six).toPercentEncoding("/");
    // The same name with some plain bytes written as escapes, in both cases.
    QByteArray mixed = QFile::encodeName(m_six);
    mixed.replace("six", "%73i%78");
    mixed.replace("/", "%2f");
    const QList<QPair<QByteArray, QString>> requests = {
        {"probe " + six, "ok"},
        {"check " + six + " 6", "ok"},
        {"check " + six + " -1", "ok"},
        {"check " + six + " 6.000", "ok"},
        {"probe " + mixed, "ok"},
        {"check " + six + " 20", "failed"},
        {"", "unchecked"},
        {"probe", "unchecked"},
        {"probe  " + six, "unchecked"},
        {"probe " + six + " ", "unchecked"},
        {"probe " + six + " 6", "unchecked"},
        {"check " + six, "unchecked"},
        {"check " + six + " nan", "unchecked"},
        {"check " + six + " inf", "unchecked"},
        {"check " + six + " 0x10", "unchecked"},
        {"check " + six + " six", "unchecked"},
        {"PROBE " + six, "unchecked"},
        {"list /", "unchecked"},
        {"probe %zz", "unchecked"},
        {"probe abc%4", "unchecked"},
        {"probe abc%", "unchecked"},
        {"probe %00", "unchecked"},
        {"probe a%00b", "unchecked"},
        {"probe a\tb", "unchecked"},
        {"probe a\rb", "unchecked"},
        {"probe " + QByteArray(100000, 'x'), "unchecked"},
        {"probe /nonexistent/file", "failed"},
        {"probe " + six, "ok"},
    };
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(readerProgram(), QStringList());
    QVERIFY(reader.waitForStarted());
    for (const auto& r : requests)
        reader.write(r.first + '\n');
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(120000));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    QList<QByteArray> lines = reader.readAllStandardOutput().split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // every answer ends its line
    QCOMPARE(lines.size(), requests.size());
    const QStringList keys = {
        "verdict",  "reason", "detail", "readable", "video",        "duration",      "durationEstimated",
        "measured", "width",  "height", "rotation", "displayWidth", "displayHeight", "frameRate",
        "streamCount", "streams"};
    for (int i = 0; i < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument d = QJsonDocument::fromJson(lines[i], &error);
        QVERIFY2(error.error == QJsonParseError::NoError && d.isObject(), lines[i].constData());
        const QJsonObject o = d.object();
        QCOMPARE(o.keys().size(), keys.size());
        for (const QString& key : keys)
            QVERIFY2(o.contains(key), qPrintable(key));
        QVERIFY2(o.value(QStringLiteral("verdict")).toString() == requests[i].second,
                 qPrintable(QString::number(i) + QStringLiteral(": ") + QString::fromUtf8(lines[i])));
        if (requests[i].second == QStringLiteral("unchecked"))
            QCOMPARE(o.value(QStringLiteral("reason")).toString(),
                     QStringLiteral("The request was not understood."));
    }
    // A last request without its line feed is still answered.
    QProcess last;
    last.start(readerProgram(), QStringList());
    QVERIFY(last.waitForStarted());
    last.write("probe " + six);
    last.closeWriteChannel();
    QVERIFY(last.waitForFinished(60000));
    QVERIFY(last.readAllStandardOutput().startsWith("{\"verdict\":\"ok\""));
    QCOMPARE(last.exitCode(), 0);
}

// With its own deadline passed, the reader answers "unchecked" itself and
// carries on with the next request.
void TestMediaReader::readerGivesUpAtItsDeadline()
{
    // Large enough that reading it takes many reads: uncompressed pictures.
    const QString big = path(QStringLiteral("big.mkv"));
    QVERIFY(makeVideo(big, 6, {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}));
    QVERIFY(QFileInfo(big).size() > 2'000'000);
    QProcess reader;
    reader.start(readerProgram(), {QStringLiteral("--deadline-ms"), QStringLiteral("1")});
    QVERIFY(reader.waitForStarted());
    reader.write("check " + QFile::encodeName(big).toPercentEncoding("/") + " 6\n");
    reader.write("probe /nonexistent\n");
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(60000));
    const QList<QByteArray> lines = reader.readAllStandardOutput().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(
        lines[0].startsWith("{\"verdict\":\"unchecked\",\"reason\":\"The video could not be read in time.\""),
        lines[0].constData());
    QVERIFY2(lines[1].startsWith("{\"verdict\":\"failed\""), lines[1].constData());
    QCOMPARE(reader.exitCode(), 0);
    // And a deadline that is no number is a usage error.
    QCOMPARE(Clips::run(readerProgram(), {QStringLiteral("--deadline-ms"), QStringLiteral("soon")}), 2);
}

QString TestMediaReader::standInFolder()
{
    static int count = 0;
    const QString folder = path(QStringLiteral("stand-in-%1").arg(++count));
    if (!QDir().mkpath(folder) || writeScript(folder + QStringLiteral("/reader"), StandIn).isEmpty())
        return {};
    return folder;
}

// A reader that dies on a file, or hangs on it, costs that request only: it
// is answered Unchecked within the limit, the reader's whole group goes, and
// a new reader answers the next request.
void TestMediaReader::readerThatDiesOrHangsIsReplaced_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("reason");
    QTest::newRow("dies") << "die"
                          << "The video could not be read: the reader stopped on it.";
    QTest::newRow("hangs") << "hang"
                           << "The video could not be read in time.";
    QTest::newRow("answers nonsense")
        << "garbage"
        << "The video could not be checked: the reader's answer was not understood.";
}

void TestMediaReader::readerThatDiesOrHangsIsReplaced()
{
    QFETCH(QString, word);
    QFETCH(QString, reason);
    const QString folder = standInFolder();
    QVERIFY(!folder.isEmpty());
    MediaReader reader;
    reader.setProgram(folder + QStringLiteral("/reader"));
    reader.setTimeLimit(1000);
    const quint64 before = reader.probe(QStringLiteral("/v/first.mp4"));
    const quint64 bad = reader.check(folder + u'/' + word, 6);
    const quint64 after = reader.probe(QStringLiteral("/v/after.mp4"));
    QElapsedTimer clock;
    clock.start();
    const MediaReading first = readOne(reader, before);
    QCOMPARE(first.verdict, Verdict::OK);
    QCOMPARE(first.duration, 1.5);
    const qint64 firstPid = reader.processId();
    QVERIFY(firstPid > 0);
    const Answers a = waitFor(reader, {bad, after});
    QVERIFY(!a.twice);
    QCOMPARE(a.order, (QList<quint64>{bad, after}));
    QCOMPARE(a.byId[bad].verdict, Verdict::Unchecked);
    QCOMPARE(a.byId[bad].reason, reason);
    if (word == QStringLiteral("hang"))
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(a.byId[after].verdict, Verdict::OK);
    // Answered by a new reader; nothing of the old one is left, the child
    // it waited on included.
    QVERIFY(reader.processId() > 0);
    QVERIFY(reader.processId() != firstPid);
    QVERIFY(groupGone(firstPid));
    QFile pids(folder + QStringLiteral("/pids"));
    QVERIFY(pids.open(QIODevice::ReadOnly));
    QCOMPARE(pids.readAll().trimmed().split('\n').size(), 2);
}

// Requests that each take most of the limit all get through, however long
// the later ones waited in the queue.
void TestMediaReader::timeLimitCountsFromTheWrite()
{
    const QString folder = standInFolder();
    QVERIFY(!folder.isEmpty());
    MediaReader reader;
    reader.setProgram(folder + QStringLiteral("/reader"));
    reader.setTimeLimit(1500);
    QList<quint64> ids;
    for (int i = 0; i < 4; ++i)
        ids << reader.probe(QStringLiteral("/v/slow-%1.mp4").arg(i));
    QCOMPARE(reader.pending(), 4);
    const Answers a = waitFor(reader, ids);
    for (const quint64 id : ids)
        QVERIFY2(a.byId.value(id).verdict == Verdict::OK, qPrintable(describe(a.byId.value(id))));
    QCOMPARE(a.order, ids);
    QCOMPARE(reader.pending(), 0);
}

// Stopping the reader, or destroying it, ends its whole group, a child it
// left running included; requests still open get no answer.
void TestMediaReader::stopAndDestroyEndTheGroup_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("stop") << false;
    QTest::newRow("destroy") << true;
}

void TestMediaReader::stopAndDestroyEndTheGroup()
{
    QFETCH(bool, destroy);
    const QString folder = standInFolder();
    QVERIFY(!folder.isEmpty());
    auto reader = std::make_unique<MediaReader>();
    reader->setProgram(folder + QStringLiteral("/reader"));
    const MediaReading spawned = readOne(*reader, reader->probe(QStringLiteral("/v/spawn.mp4")));
    QCOMPARE(spawned.verdict, Verdict::OK);
    const qint64 pid = reader->processId();
    QVERIFY(pid > 0);
    QCOMPARE(liveMembers(pid).size(), 2); // the reader and its child
    int answers = 0;
    connect(reader.get(), &MediaReader::answered, this, [&] { ++answers; });
    reader->probe(QStringLiteral("/v/hang.mp4"));
    reader->probe(QStringLiteral("/v/queued.mp4"));
    spin(200);
    if (destroy)
        reader.reset();
    else
        reader->stop();
    QVERIFY(groupGone(pid));
    spin(200);
    QCOMPARE(answers, 0);
    if (!destroy) {
        QCOMPARE(reader->pending(), 0);
        QCOMPARE(reader->processId(), 0);
        // It can be used again.
        QCOMPARE(readOne(*reader, reader->probe(QStringLiteral("/v/again.mp4"))).verdict, Verdict::OK);
    }
}

void TestMediaReader::readerThatCannotStart()
{
    MediaReader reader;
    reader.setProgram(path(QStringLiteral("no-such-reader")));
    const quint64 first = reader.probe(m_six);
    const quint64 second = reader.check(m_six, 6);
    const Answers a = waitFor(reader, {first, second});
    for (const quint64 id : {first, second}) {
        QCOMPARE(a.byId.value(id).verdict, Verdict::Unchecked);
        QCOMPARE(a.byId.value(id).reason,
                 QStringLiteral("The video could not be checked: %1 could not be started.")
                     .arg(path(QStringLiteral("no-such-reader"))));
    }
    // Once there is a reader, the same object uses it.
    reader.setProgram(readerProgram());
    QCOMPARE(readOne(reader, reader.probe(m_six)).verdict, Verdict::OK);
    // The default is the reader beside the running program.
    QCOMPARE(MediaReader::defaultProgram(), QCoreApplication::applicationDirPath() + "/stampreel-reader");
}

void TestMediaReader::cancelledRequestsGetNoAnswer()
{
    const QString folder = standInFolder();
    QVERIFY(!folder.isEmpty());
    MediaReader reader;
    reader.setProgram(folder + QStringLiteral("/reader"));
    const quint64 slow = reader.probe(QStringLiteral("/v/slow.mp4"));
    const quint64 queued = reader.probe(QStringLiteral("/v/queued.mp4"));
    const quint64 last = reader.probe(QStringLiteral("/v/last.mp4"));
    spin(100); // the slow one is with the reader now
    reader.cancel(slow);
    reader.cancel(queued);
    QCOMPARE(reader.pending(), 1);
    const Answers a = waitFor(reader, {last}, 10000);
    QCOMPARE(a.order, QList<quint64>{last});
    spin(100);
}

// A handler of answered() may destroy the reader, with requests still
// queued behind the one answered.
void TestMediaReader::handlerMayDestroyTheReader()
{
    const QString folder = standInFolder();
    QVERIFY(!folder.isEmpty());
    auto* reader = new MediaReader;
    reader->setProgram(folder + QStringLiteral("/reader"));
    reader->probe(QStringLiteral("/v/a.mp4"));
    reader->probe(QStringLiteral("/v/b.mp4"));
    int answers = 0;
    qint64 pid = 0;
    QEventLoop loop;
    connect(reader, &MediaReader::answered, &loop, [&] {
        ++answers;
        pid = reader->processId();
        delete reader;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(answers, 1);
    QVERIFY(pid > 0);
    QVERIFY(groupGone(pid));
    spin(200);
}

// The real reader runs at the nice value asked for; a change applies to the
// running reader, or to the one that replaces it.
void TestMediaReader::niceness()
{
    MediaReader reader;
    reader.setProgram(readerProgram());
    reader.setNiceness(10);
    QCOMPARE(readOne(reader, reader.probe(m_six)).verdict, Verdict::OK);
    const qint64 pid = reader.processId();
    QCOMPARE(niceOf(pid), 10);
    reader.setNiceness(15);
    QCOMPARE(niceOf(pid), 15);
    QCOMPARE(reader.processId(), pid);
    // Back to the normal priority: in place where the system allows it,
    // else by a new reader.
    reader.setNiceness(0);
    QCOMPARE(readOne(reader, reader.probe(m_six)).verdict, Verdict::OK);
    QCOMPARE(niceOf(reader.processId()), 0);
    reader.setNiceness(99);
    QCOMPARE(reader.niceness(), 19);
}

STAMPREEL_CORE_TEST_MAIN(TestMediaReader)
#include "test_mediareader.moc"
