/*
 * Tests StatusLine, which keeps a one-line progress text on a file descriptor, and
 * BatchProgressLine, which builds that text. On a pseudo-terminal each changed text rewrites the
 * line in place, an unchanged text is skipped, clear() blanks the line, newlines come out as
 * spaces, and disabling blanks the line once and then hides later text. On a pipe the line stays
 * disabled even when enabling is asked for, and nothing is written.
 */
#include "watermark/statusline.h"
#include "watermark/timeleft.h"

#include "support/coretesting.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Everything that can be read from fd now.
QByteArray drain(int fd)
{
    // Reads in 4096-byte chunks until read() returns 0 or -1. The descriptors passed in are
    // non-blocking, so -1 with nothing left to read ends the loop instead of waiting.
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, n);
    }
}

} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    void lineText();
    void rewrittenInPlaceOnATerminal();
    void nothingIntoAPipe();
};

void TestStatusLine::lineText()
{
    // When the time left is std::nullopt, only the video count and the percentage appear, with no
    // trailing " - ".
    QCOMPARE(BatchProgressLine(3, 10, ProgressText(42, 180.0)),
             QStringLiteral("video 3 of 10 - 42% - about 3 min left"));
    QCOMPARE(BatchProgressLine(1, 10, ProgressText(0, std::nullopt)), QStringLiteral("video 1 of 10 - 0%"));
}

void TestStatusLine::rewrittenInPlaceOnATerminal()
{
    int master = -1, slave = -1;
    // StatusLine writes to the slave end, and the test reads exactly those bytes back from the
    // master end.
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    // Raw: the terminal hands on exactly the bytes written.
    termios mode{};
    QVERIFY(::tcgetattr(slave, &mode) == 0);
    ::cfmakeraw(&mode);
    QVERIFY(::tcsetattr(slave, TCSANOW, &mode) == 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    {
        // The line lives in an inner block so that its destructor runs before either descriptor is
        // closed.
        StatusLine line(slave);
        QVERIFY(line.enabled());
        line.show(QStringLiteral("video 1 of 2 - 10%"));
        line.show(QStringLiteral("video 1 of 2 - 10%")); // unchanged: not written again
        line.show(QStringLiteral("video 2 of 2 - 60% - about 4 s left"));
        line.clear();
        line.show(QStringLiteral("two\nlines"));
        // Gives the bytes time to pass through the pty before the non-blocking drain.
        QTest::qWait(50);
        // Each show is a carriage return, the text, then erase-to-end-of-line. The repeated show
        // adds nothing, clear() is a bare carriage return and erase, and the newline in
        // "two\nlines" arrives as a space.
        QCOMPARE(drain(master), QByteArray("\rvideo 1 of 2 - 10%\x1b[K"
                                           "\rvideo 2 of 2 - 60% - about 4 s left\x1b[K"
                                           "\r\x1b[K"
                                           "\rtwo lines\x1b[K"));
        // --quiet
        line.setEnabled(false);
        line.show(QStringLiteral("hidden"));
        QTest::qWait(50);
        // Disabling erases the visible line once, and the later show("hidden") writes nothing.
        QCOMPARE(drain(master), QByteArray("\r\x1b[K"));
    }
    ::close(slave);
    ::close(master);
}

void TestStatusLine::nothingIntoAPipe()
{
    int fds[2];
    // A non-blocking read end lets drain() return at once when the pipe is empty.
    QVERIFY(::pipe2(fds, O_NONBLOCK) == 0);
    {
        StatusLine line(fds[1]);
        // A pipe is not a terminal, so the line starts disabled and setEnabled(true) does not turn
        // it on.
        QVERIFY(!line.enabled());
        line.setEnabled(true);
        QVERIFY(!line.enabled());
        line.show(QStringLiteral("video 1 of 2 - 10%"));
        line.clear();
    }
    QCOMPARE(drain(fds[0]), QByteArray());
    ::close(fds[0]);
    ::close(fds[1]);
}

STAMPREEL_CORE_TEST_MAIN(TestStatusLine)
#include "test_statusline.moc"
