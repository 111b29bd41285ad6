// The JSON line of one video's outcome and the report file that many runs
// append such lines to at once.
#include "watermark/batchreport.h"

#include "support/coretesting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns the parsed object. When the bytes are not valid JSON it logs the error and returns an
// empty object, so callers see missing fields instead of aborting.
QJsonObject parsed(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON (%s): %s", qPrintable(error.errorString()), line.constData());
    return doc.object();
}

// True only when every byte is printable ASCII, 0x20 to 0x7e. Tabs, line feeds, DEL and any UTF-8
// byte make it false, and empty input gives true.
bool plainAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

} // namespace

class TestBatchReport : public QObject {
    Q_OBJECT
private slots:
    void jsonString_data();
    void jsonString();
    void everyCharacterReadsBack();
    void outcomeLine_data();
    void outcomeLine();
    void linesFromManyProcessesStayWhole();
    void keepsWhatTheFileHeld();
    void failuresAreTold();
};

void TestBatchReport::jsonString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QStringLiteral("/v/clip.mp4") << QByteArray(R"("/v/clip.mp4")");
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
    QTest::newRow("quote") << QStringLiteral("a\"b") << QByteArray(R"("a\"b")");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray(R"("a\\b")");
    QTest::newRow("tab, newline, return") << QStringLiteral("a\tb\nc\rd") << QByteArray(R"("a\tb\nc\rd")");
    QTest::newRow("other controls") << QString::fromUtf8("\x01\x1f\x7f\b\f")
                                    << QByteArray(R"("\u0001\u001f\u007f\b\f")");
    QTest::newRow("accented") << QString::fromUtf8("café") << QByteArray(R"("caf\u00e9")");
    QTest::newRow("CJK") << QString::fromUtf8("日本") << QByteArray(R"("\u65e5\u672c")");
    QTest::newRow("beyond the BMP") << QString::fromUtf8("\xf0\x9f\x8e\xac")
                                    << QByteArray(R"("\ud83c\udfac")");
    // A lone surrogate is replaced by U+FFFD, and the character after it is kept unchanged.
    QTest::newRow("lone high surrogate") << QString(QChar(0xd83c)) + u'x' << QByteArray(R"("\ufffdx")");
    QTest::newRow("lone low surrogate") << QString(QChar(0xdfac)) << QByteArray(R"("\ufffd")");
    QTest::newRow("slash and angle brackets") << QStringLiteral("</script>") << QByteArray(R"("</script>")");
}

void TestBatchReport::jsonString()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QCOMPARE(JsonString(text), json);
}

// Every UTF-16 code unit sequence that is text comes back the same through a
// JSON reader, and the line never holds a byte outside printable ASCII.
void TestBatchReport::everyCharacterReadsBack()
{
    QString all;
    // Every code point up to 0x2fff is covered, then every 97th (0x3000, 0x3061, …) to sample the
    // higher planes. Surrogate values are skipped because, alone, they come back as U+FFFD rather
    // than themselves.
    for (char32_t c = 1; c < 0x110000; c += (c < 0x3000 ? 1 : 97)) {
        if (c >= 0xd800 && c < 0xe000)
            continue;
        all += QString::fromUcs4(&c, 1);
    }
    // The string is wrapped in an array because `QJsonDocument` holds an array or an object.
    const QByteArray json = "[" + JsonString(all) + "]";
    QVERIFY(plainAscii(json));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.array().at(0).toString() == all);
}

// The expected lines fix the key order. `reason` is null when the message is empty, `seconds`
// always has three decimals, an exit code of -1 is written as null, and `check` is an object only
// when the check ran, otherwise null.
void TestBatchReport::outcomeLine_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("encoderExit");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QByteArray>("expected"); // the line without its line feed

    QTest::newRow("OK") << int(VideoOutcome::Status::OK) << QString() << 0 << true
                        << QByteArray(R"({"input":"/v/a\tb.mp4","output":"/o/a\tb.mp4","status":"OK",)"
                                      R"("reason":null,"seconds":1.250,"encoder_exit":0,)"
                                      R"("check":{"verdict":"ok","timed_out":false,"readable":true,"video":true,)"
                                      R"("seconds":6.000,"expected_seconds":6.020}})");
    QTest::newRow("encoder failed")
        << int(VideoOutcome::Status::Failed) << QStringLiteral("bad \"data\"") << 1 << false
        << QByteArray(R"({"input":"/v/a\tb.mp4","output":"/o/a\tb.mp4","status":"Failed",)"
                      R"("reason":"bad \"data\"","seconds":1.250,"encoder_exit":1,"check":null})");
    QTest::newRow("stopped") << int(VideoOutcome::Status::Stopped) << QString() << -1 << false
                             << QByteArray(
                                    R"({"input":"/v/a\tb.mp4","output":"/o/a\tb.mp4","status":"Stopped",)"
                                    R"("reason":null,"seconds":1.250,"encoder_exit":null,"check":null})");
}

void TestBatchReport::outcomeLine()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, encoderExit);
    QFETCH(bool, checked);
    QFETCH(QByteArray, expected);
    VideoOutcome o;
    o.status = VideoOutcome::Status(status);
    o.inputPath = QStringLiteral("/v/a\tb.mp4");
    o.outputPath = QStringLiteral("/o/a\tb.mp4");
    o.message = message;
    o.seconds = 1.25;
    o.encoderExitCode = encoderExit;
    if (checked) {
        o.check.ran = true;
        o.check.verdict = QStringLiteral("ok");
        o.check.readable = true;
        o.check.hasVideo = true;
        o.check.seconds = 6;
        o.check.expectedSeconds = 6.02;
    }
    // The line must end in one line feed, match byte for byte, stay printable ASCII despite the
    // tabs in the paths, and parse back to the original input path.
    const QByteArray line = OutcomeJsonLine(o);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.chopped(1), expected);
    QVERIFY(plainAscii(line.chopped(1)));
    QCOMPARE(parsed(line).value(QStringLiteral("input")).toString(), o.inputPath);
}

// Lines far longer than a pipe's atomic write, from several processes at
// once: each one whole, none lost.
void TestBatchReport::linesFromManyProcessesStayWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.jsonl"));
    // Writer w pads its line with 100000 + 1000·w copies of the letter `'a'+w`, so each writer's
    // line has its own length and letter, and any interleaving breaks both the JSON and the byte
    // comparison below.
    constexpr int Writers = 4;
    constexpr int LinesEach = 40;
    QList<QByteArray> lines;
    for (int w = 0; w < Writers; ++w)
        lines << QByteArray(R"({"writer":)") + QByteArray::number(w) + R"(,"pad":")" +
                     QByteArray(100000 + w * 1000, char('a' + w)) + "\"}\n";
    QList<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        // The child reports only through its exit code; `_exit` skips the destructors and stdio
        // flushing of state copied from the parent.
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // Each writer opens the file itself, as each run of the batch does.
            ReportFile report;
            // `open` and `append` return an empty string on success and a message on failure.
            bool ok = report.open(path).isEmpty();
            for (int i = 0; ok && i < LinesEach; ++i)
                ok = report.append(lines[w]).isEmpty();
            ::_exit(ok ? 0 : 1);
        }
        children << pid;
    }
    for (const pid_t pid : children) {
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Splitting after the final line feed leaves one empty element, hence the `+ 1` and the empty
    // last entry.
    const QList<QByteArray> read = f.readAll().split('\n');
    QCOMPARE(read.size(), Writers * LinesEach + 1);
    QCOMPARE(read.last(), QByteArray());
    int count[Writers] = {};
    for (qsizetype i = 0; i + 1 < read.size(); ++i) {
        // `toInt(-1)` turns a missing or unreadable writer into -1, which fails the range check.
        // Because `QVERIFY2` returns on failure, `count[w]` is never indexed out of range. The
        // failure message is the line index.
        const int w = parsed(read[i]).value(QStringLiteral("writer")).toInt(-1);
        QVERIFY2(w >= 0 && w < Writers && read[i] + '\n' == lines[w], qPrintable(QString::number(i)));
        ++count[w];
    }
    for (int w = 0; w < Writers; ++w)
        QCOMPARE(count[w], LinesEach);
}

// `open` appends to what the file already holds instead of truncating it, and `append` adds a
// missing line feed.
void TestBatchReport::keepsWhatTheFileHeld()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.jsonl"));
    QFile before(path);
    QVERIFY(before.open(QIODevice::WriteOnly));
    before.write("{\"earlier\":1}\n");
    before.close();
    {
        ReportFile report;
        QCOMPARE(report.open(path), QString());
        QCOMPARE(report.append("{\"later\":2}"), QString()); // the line feed is added
    }
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), QByteArray("{\"earlier\":1}\n{\"later\":2}\n"));
}

void TestBatchReport::failuresAreTold()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ReportFile report;
    // A missing folder, a folder as path and an empty path each give a message. After a failed
    // open `isOpen` is false, and `append` on an unopened report reports an error.
    QVERIFY(!report.open(dir.filePath(QStringLiteral("missing/report.jsonl"))).isEmpty());
    QVERIFY(!report.isOpen());
    QVERIFY(!report.open(dir.path()).isEmpty()); // a folder
    QVERIFY(!report.open(QString()).isEmpty());
    QVERIFY(!report.append("{}").isEmpty());
    // A full device takes the file but not the line.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        // On Linux `/dev/full` opens normally but every write fails with ENOSPC, so the error must
        // come from `append`.
        QCOMPARE(report.open(QStringLiteral("/dev/full")), QString());
        QVERIFY(!report.append("{}").isEmpty());
    }
}

// Provides `main` for this test class.
STAMPREEL_CORE_TEST_MAIN(TestBatchReport)
#include "test_batchreport.moc"
