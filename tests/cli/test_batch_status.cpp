// stampreel-batch's status line: on a terminal only, rewritten in place, out
// of the way of the batch's own lines, and off with --quiet.
#include "support/coretesting.h"
#include "support/clips.h"

#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose slave a child gets as standard error.
struct Terminal {
    int master = -1;
    int slave = -1;
    QString slaveName;

    bool open()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        slaveName = QString::fromLocal8Bit(name);
        // Raw: the terminal hands on exactly the bytes written.
        termios mode{};
        if (::tcgetattr(slave, &mode) != 0)
            return false;
        ::cfmakeraw(&mode);
        return ::tcsetattr(slave, TCSANOW, &mode) == 0 &&
               ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
    }
    ~Terminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    QByteArray read()
    {
        QByteArray all;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return all;
            all.append(buffer, n);
        }
    }
};

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err; // what the terminal got, when standard error was one
};

// Runs the batch with standard error on the terminal, or on a pipe without
// one; the terminal is read while the batch runs, so that it never fills.
Run batch(const QStringList& args, Terminal* terminal)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    if (terminal)
        p.setStandardErrorFile(terminal->slaveName);
    p.start(Testing::programFolder() + QStringLiteral("/stampreel-batch"), args);
    Run r;
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            if (terminal)
                r.err += terminal->read();
            return p.state() == QProcess::NotRunning;
        },
        120000);
    if (p.state() != QProcess::NotRunning)
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    if (terminal) {
        QTest::qWait(50);
        r.err += terminal->read();
    } else {
        r.err = p.readAllStandardError();
    }
    return r;
}

// The status texts written, in order: each is "\r" + text + erase to the end.
QStringList statusTexts(const QByteArray& terminal)
{
    QStringList texts;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = terminal.indexOf("\rvideo ", from);
        if (start < 0)
            return texts;
        const qsizetype end = terminal.indexOf("\x1b[K", start);
        if (end < 0)
            return texts;
        texts << QString::fromUtf8(terminal.mid(start + 1, end - start - 1));
        from = end;
    }
}

} // namespace

class TestBatchStatus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void shownAndRewrittenOnATerminal();
    void nothingExtraIntoAPipe();
    void quietTurnsItOff();
    void pipeInputIsLeftToTheEncoder();

private:
    QStringList clips(int count);
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_out;
};

void TestBatchStatus::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_out = m_root->path() + QStringLiteral("/out");
}

QStringList TestBatchStatus::clips(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = m_root->path() + QStringLiteral("/in/clip%1.mp4").arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!Clips::makeClip(path, QString(), QString(), 2))
            qWarning("could not make %s", qPrintable(path));
        paths << path;
    }
    return paths;
}

void TestBatchStatus::shownAndRewrittenOnATerminal()
{
    Terminal terminal;
    QVERIFY(terminal.open());
    QStringList inputs = clips(3);
    // A video that fails, so that a message goes to the terminal too.
    const QString bad = m_root->path() + QStringLiteral("/in/bad.mp4");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4000, '\x01'));
    f.close();
    inputs.insert(1, bad);
    const Run r = batch(QStringList{QStringLiteral("--dest"), m_out} + inputs, &terminal);
    QCOMPARE(r.exitCode, 1);

    // The status line: "video K of 4 - P%[ - about ... left]", going forward
    // through the videos (the percent may step back once the lengths are
    // known and it goes by media time instead of by count).
    const QStringList texts = statusTexts(r.err);
    QVERIFY2(texts.size() >= 4, r.err.constData());
    const QRegularExpression form(
        QStringLiteral("^video ([1-4]) of 4 - (\\d+)%( - about \\d+ (s|min) left)?$"));
    int lastVideo = 0;
    for (const QString& text : texts) {
        const QRegularExpressionMatch m = form.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QVERIFY(m.captured(1).toInt() >= lastVideo);
        lastVideo = m.captured(1).toInt();
    }
    QCOMPARE(lastVideo, 4);
    QVERIFY(texts.first().startsWith(QStringLiteral("video 1 of 4 - 0%")));

    // The failure's message stands on a line of its own: the status line is
    // cleared before it, and nothing of the status is left on its line.
    const qsizetype message = r.err.indexOf("Invalid data found when processing input");
    QVERIFY2(message >= 0, r.err.constData());
    const qsizetype lineStart = r.err.lastIndexOf('\n', message) + 1;
    const QByteArray line = r.err.mid(lineStart, r.err.indexOf('\n', message) - lineStart);
    const qsizetype cleared = line.lastIndexOf("\r\x1b[K");
    QVERIFY2(cleared >= 0, line.constData());
    const QByteArray shown = line.mid(cleared + 4);
    QVERIFY2(shown.startsWith(QFile::encodeName(inputs[1])), shown.constData());
    QVERIFY2(shown.contains("Invalid data") && !shown.contains('\r') && !shown.contains('\x1b'),
             shown.constData());
    // Cleared at the end, so that the shell's prompt starts on a clean line.
    QVERIFY2(r.err.endsWith("\r\x1b[K"), r.err.right(80).constData());

    // Standard output holds only the result lines.
    const QStringList out = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(out.size(), 4);
    for (const QString& line : out)
        QVERIFY2(QRegularExpression(QStringLiteral("^(OK|Failed)\t[^\r\x1b]*$")).match(line).hasMatch(),
                 qPrintable(line));
}

// The status line reads the lengths of the videos to come, but never from a
// pipe: what it read would be taken from the encoder, which would then see
// a stream with its start missing.
void TestBatchStatus::pipeInputIsLeftToTheEncoder()
{
    Terminal terminal;
    QVERIFY(terminal.open());
    QStringList inputs = clips(2);
    const QString fifo = m_root->path() + QStringLiteral("/in/pipe.mkv");
    QVERIFY(Clips::makeClip(m_root->path() + QStringLiteral("/source.mkv"), QString(), QString(), 2));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    inputs.insert(1, fifo);
    // The writer waits for whoever opens the pipe first.
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""),
                  m_root->path() + QStringLiteral("/source.mkv"), fifo});
    QVERIFY(writer.waitForStarted());
    const Run r = batch(QStringList{QStringLiteral("--dest"), m_out} + inputs, &terminal);
    writer.kill();
    writer.waitForFinished();
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QStringList out = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(out.size(), 3);
    for (const QString& line : out)
        QVERIFY2(line.startsWith(QStringLiteral("OK\t")), qPrintable(line));
    QVERIFY2(!statusTexts(r.err).isEmpty(), r.err.constData());
}

void TestBatchStatus::nothingExtraIntoAPipe()
{
    const Run r =
        batch(QStringList{QStringLiteral("--jobs"), QStringLiteral("2"), QStringLiteral("--dest"), m_out} +
                  clips(3),
              nullptr);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out.count('\n'), 3);
    QVERIFY(!r.out.contains('\r') && !r.out.contains('\x1b'));
}

void TestBatchStatus::quietTurnsItOff()
{
    Terminal terminal;
    QVERIFY(terminal.open());
    const Run r =
        batch(QStringList{QStringLiteral("--quiet"), QStringLiteral("--dest"), m_out} + clips(2), &terminal);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out.count('\n'), 2);
}

STAMPREEL_CORE_TEST_MAIN(TestBatchStatus)
#include "test_batch_status.moc"
