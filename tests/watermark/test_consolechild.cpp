#include "watermark/consolelog.h"
#include "watermark/consolechild.h"
#include "watermark/utf8streamdecoder.h"

#include "support/coretesting.h"
#include "support/clips.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>

namespace {

// The lines of a log, as a list.
QStringList lines(const ConsoleLog& log)
{
    QStringList out;
    for (int i = 0; i < log.lineCount(); ++i)
        out << log.line(i);
    return out;
}

// Some megabytes of lines of many lengths, with characters of two, three and
// four bytes, carriage returns inside lines and one line of several
// megabytes, so that pieces of any size split lines and characters.
QByteArray manyLines(QStringList* lines)
{
    const QByteArray pattern = QStringLiteral("a\u00e9\u20ac\U0001F600\r").toUtf8();
    QByteArray out;
    for (int i = 0; out.size() < (11 << 20); ++i) {
        QByteArray line = "line " + QByteArray::number(i) + ' ';
        const int repeats = i == 30000 ? (5 << 20) / int(pattern.size()) : (i * 7) % 40;
        for (int r = 0; r < repeats; ++r)
            line += pattern;
        out += line + '\n';
        *lines << QString::fromUtf8(line).left(ConsoleLog::MaxLineLength);
    }
    return out;
}

const QString Commencing = QString::fromLatin1(CommencingLine);
const QString Completed = QString::fromLatin1(CompletedLine);
const QString Stars = QString::fromLatin1(StarsLine);

} // namespace

class TestConsoleChild : public QObject {
    Q_OBJECT
private slots:
    void logLines_data();
    void logLines();
    void longLinesAreCut();
    void largeLogKeepsEveryByte_data();
    void largeLogKeepsEveryByte();
    void children_data();
    void children();
    void outputIsReadInLargePieces();
    void largeOutputKeepsEveryByte();
    void characterSplitBetweenReads();
    void decoderKeepsWhatIsInvalid();
    void failedStart();
    void idleIsCalledWhileTheChildRuns();
    void throwingHookStopsEverythingTheChildStarted_data();
    void throwingHookStopsEverythingTheChildStarted();
};

void TestConsoleChild::logLines_data()
{
    // Operations: "+x" adds line x, ">x" appends output x.
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    QTest::newRow("two lines") << QStringList{"+a", "+b"} << QStringList{"a", "b"};
    QTest::newRow("open line continued") << QStringList{">a", ">b\nc"} << QStringList{"ab", "c"};
    QTest::newRow("add after open line") << QStringList{">a", "+b"} << QStringList{"a", "b"};
    QTest::newRow("trailing break adds no line") << QStringList{">a\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("one more break, one empty line") << QStringList{">a\nb\n\n"} << QStringList{"a", "b", ""};
    QTest::newRow("carriage return stays inside")
        << QStringList{">frame=1\rframe=2\r", "+x"} << QStringList{"frame=1\rframe=2\r", "x"};
    QTest::newRow("empty line added") << QStringList{"+a", "+"} << QStringList{"a", ""};
}

void TestConsoleChild::logLines()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);
    ConsoleLog log;
    for (const QString& op : operations) {
        if (op.startsWith(u'+'))
            log.addLine(op.mid(1));
        else
            log.appendOutput(op.mid(1));
    }
    QCOMPARE(lines(log), expected);
    log.clear();
    QCOMPARE(log.lineCount(), 0);
    QCOMPARE(log.text(), QString());
}

void TestConsoleChild::longLinesAreCut()
{
    ConsoleLog log;
    log.addLine(QString(5000, u'x'));
    log.addLine(QStringLiteral("short"));
    QCOMPARE(log.line(0).size(), 4096);
    QCOMPARE(log.line(1), QStringLiteral("short"));
    QCOMPARE(log.line(2), QString());
    QCOMPARE(log.line(-1), QString());

    // A character beyond 16 bits across the cut is left out whole rather
    // than halved (the fuzzer's find: a lone surrogate at the end).
    const QString emoji = QStringLiteral("\U0001F3AC");
    const QString straddling = QString(4095, u'y') + emoji + QStringLiteral("tail");
    const QString fitting = QString(4094, u'z') + emoji + QStringLiteral("tail");
    log.clear();
    log.appendOutput(straddling + QLatin1Char('\n') + fitting + QLatin1Char('\n'));
    QCOMPARE(log.line(0), QString(4095, u'y'));
    QCOMPARE(log.line(1), QString(4094, u'z') + emoji);
}

void TestConsoleChild::largeLogKeepsEveryByte_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("small pieces") << 4093;
    QTest::newRow("pieces of a megabyte and a byte") << (1 << 20) + 1;
    QTest::newRow("pieces larger than the log's first large buffer") << (9 << 20) + 7;
}

// Pieces are appended the way a child's output is read (room for more than
// arrives): the log keeps the bytes, lines and characters across every
// piece and every time its buffer grows.
void TestConsoleChild::largeLogKeepsEveryByte()
{
    QFETCH(int, piece);
    QStringList expected;
    const QByteArray source = manyLines(&expected);
    ConsoleLog log;
    for (qsizetype at = 0; at < source.size();) {
        const qsizetype got = qMin<qsizetype>(piece - at % 3, source.size() - at);
        std::memcpy(log.beginAppend(piece), source.constData() + at, size_t(got));
        log.commitAppend(got);
        at += got;
    }
    QCOMPARE(log.bytes(), QByteArrayView(source));
    QCOMPARE(lines(log), expected);
    QCOMPARE(log.text(), QString::fromUtf8(source));

    ConsoleLog copy = log;
    copy.addLine(QStringLiteral("more"));
    QCOMPARE(log.bytes(), QByteArrayView(source));
    QCOMPARE(copy.lineCount(), log.lineCount() + 1);
    QCOMPARE(copy.line(copy.lineCount() - 2), expected.last());
    const ConsoleLog moved = std::move(copy);
    QCOMPARE(moved.line(moved.lineCount() - 1), QStringLiteral("more"));

    log.clear();
    QCOMPARE(log.lineCount(), 0);
    log.appendOutput(QStringLiteral("again"));
    QCOMPARE(lines(log), QStringList{QStringLiteral("again")});
}

void TestConsoleChild::children_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("output"); // the lines between the banners
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no output") << "true" << QStringList{} << 0;
    QTest::newRow("no final line break") << "printf 'one\\ntwo'" << QStringList{"one", "two"} << 0;
    QTest::newRow("standard error too")
        << "echo out; echo err >&2; echo out2" << QStringList{"out", "err", "out2"} << 0;
    QTest::newRow("exit status") << "echo bad >&2; exit 3" << QStringList{"bad"} << 3;
    QTest::newRow("standard input is empty") << "cat; echo done" << QStringList{"done"} << 0;
    QTest::newRow("zero byte kept") << "printf 'a\\000b\\n'"
                                    << QStringList{QStringLiteral("a") + QChar(0) + u'b'} << 0;
    QTest::newRow("missing program") << "no-such-program-here"
                                     << QStringList{"/bin/sh: 1: no-such-program-here: not found"} << 127;
}

void TestConsoleChild::children()
{
    QFETCH(QString, command);
    QFETCH(QStringList, output);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConsoleLog log;
    log.addLine(command);
    const RunResult r = RunConsoleCommand(command, dir.path(), log);
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, exitCode);
    const QStringList expected =
        QStringList{command, Commencing} + output + QStringList{Completed, Stars, QString()};
    QCOMPARE(lines(log), expected);
    // The line the failure box shows: the last output line, or the banner.
    QCOMPARE(log.line(log.lineCount() - 4), output.isEmpty() ? Commencing : output.last());
}

// Output is read in large pieces (a read takes whatever the pipe holds) and
// joined in the log without any added line break.
void TestConsoleChild::outputIsReadInLargePieces()
{
    QTemporaryDir dir;
    ConsoleLog log;
    const RunResult r =
        RunConsoleCommand(QStringLiteral("head -c 1000000 /dev/zero | tr '\\000' x"), dir.path(), log);
    // 255-byte reads would take almost 4000.
    QVERIFY2(r.reads >= 1 && r.reads < 1000, qPrintable(QString::number(r.reads)));
    QCOMPARE(log.lineCount(), 5);
    QCOMPARE(log.text().count(u'x'), 1000000);
    QCOMPARE(log.line(2), Completed);
}

// Megabytes of output through the pipe: every byte in the log in order, and
// the pieces handed on decode to the same text, however the reads split
// lines and characters.
void TestConsoleChild::largeOutputKeepsEveryByte()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList expected;
    const QByteArray source = manyLines(&expected);
    QFile f(dir.path() + QStringLiteral("/output.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(source), source.size());
    f.close();
    ConsoleLog log;
    RunHooks hooks;
    QString pieces;
    hooks.output = [&](const QString& text) { pieces += text; };
    const RunResult r = RunConsoleCommand(QStringLiteral("cat output.txt"), dir.path(), log, hooks);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.reads > 1, qPrintable(QString::number(r.reads)));
    const QByteArray whole =
        QByteArray(CommencingLine) + '\n' + source + CompletedLine + '\n' + StarsLine + "\n\n";
    QCOMPARE(log.bytes(), QByteArrayView(whole));
    QCOMPARE(lines(log), (QStringList{Commencing} + expected + QStringList{Completed, Stars, QString()}));
    QVERIFY(pieces == QString::fromUtf8(source));
}

void TestConsoleChild::characterSplitBetweenReads()
{
    // 254 bytes and the first byte of a two-byte character, then after a
    // pause the rest: the pieces reach the log in two parts.
    QTemporaryDir dir;
    ConsoleLog log;
    RunHooks hooks;
    QStringList pieces;
    hooks.output = [&](const QString& text) { pieces << text; };
    const RunResult r =
        RunConsoleCommand(QStringLiteral("head -c 254 /dev/zero | tr '\\000' a; printf '\\303'; sleep 0.3; "
                                         "printf '\\251\\342\\202\\254\\n'"),
                          dir.path(), log, hooks);
    QCOMPARE(log.line(1), QString(254, u'a') + QStringLiteral("é€"));
    // A machine stalled long enough reads everything at once: then there was
    // nothing to join.
    if (r.reads < 2 || pieces.size() < 2)
        QSKIP("the output arrived in one read");
}

void TestConsoleChild::decoderKeepsWhatIsInvalid()
{
    Utf8StreamDecoder d;
    QString out = d.decode("ab\xC3", 3);
    out += d.decode("\xA9\xE2", 2);
    out += d.decode("\x82", 1);
    out += d.decode("\xAC!\xFF", 3);
    out += d.decode("\xE2\x82", 2);
    out += d.finish();
    // The invalid byte and the unfinished end each leave replacement marks.
    const QString whole = QStringLiteral("abé€!") + QChar(0xFFFD);
    QVERIFY2(out.startsWith(whole), qPrintable(out));
    const QString rest = out.mid(whole.size());
    QVERIFY(!rest.isEmpty());
    QCOMPARE(rest, QString(rest.size(), QChar(0xFFFD)));
}

void TestConsoleChild::failedStart()
{
    ConsoleLog log;
    log.addLine(QStringLiteral("cmd"));
    const RunResult r = RunConsoleCommand(QStringLiteral("echo hi"), QStringLiteral("/no/such/folder"), log);
    QVERIFY(!r.started);
    QCOMPARE(lines(log), (QStringList{QStringLiteral("cmd"), Commencing, Completed, Stars, {}}));
    QCOMPARE(log.line(log.lineCount() - 4), Commencing);
}

void TestConsoleChild::idleIsCalledWhileTheChildRuns()
{
    QTemporaryDir dir;
    ConsoleLog log;
    RunHooks hooks;
    int idles = 0;
    hooks.idle = [&] { ++idles; };
    RunConsoleCommand(QStringLiteral("sleep 0.5; echo end"), dir.path(), log, hooks);
    QVERIFY2(idles >= 5, qPrintable(QString::number(idles)));
    QCOMPARE(log.line(1), QStringLiteral("end"));
}

void TestConsoleChild::throwingHookStopsEverythingTheChildStarted_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("grandchild") << "sleep 30";
    QTest::newRow("grandchild that ignores SIGTERM") << "trap '' TERM; sleep 30";
}

// The shell runs a script (whose command line names the folder) that is
// still going when the hook throws: it must end with the run.
void TestConsoleChild::throwingHookStopsEverythingTheChildStarted()
{
    QFETCH(QString, script);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile f(dir.path() + QStringLiteral("/stall.sh"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(script.toUtf8() + '\n');
    f.close();
    ConsoleLog log;
    RunHooks hooks;
    int idles = 0;
    hooks.idle = [&] {
        if (++idles == 5)
            throw std::runtime_error("stop");
    };
    QElapsedTimer t;
    t.start();
    bool thrown = false;
    try {
        RunConsoleCommand(QStringLiteral("sh \"%1/stall.sh\"; echo done").arg(dir.path()), dir.path(), log,
                          hooks);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    // A killed process leaves a moment after the signal, not at once (later
    // still on a loaded machine); one that was never killed stays.
    QList<int> left;
    QElapsedTimer gone;
    gone.start();
    while (!(left = Clips::processesMentioning(dir.path() + QStringLiteral("/stall.sh"))).isEmpty() &&
           gone.elapsed() < 3000)
        QThread::msleep(20);
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    QVERIFY(thrown);
    QVERIFY2(left.isEmpty(), "a process of the run outlived it");
    QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(log.line(log.lineCount() - 3), Completed);
}

STAMPREEL_CORE_TEST_MAIN(TestConsoleChild)
#include "test_consolechild.moc"
