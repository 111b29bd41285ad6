/*
 * Tests UpdateNotice through a ScriptedDesktop, which records calls such as openUrl so that a test
 * can count them and read their arguments. Each test builds a notice from a program name, a
 * version and a download address, and waits until the notice shows itself. It then checks one of
 * these: the notice's geometry, what a click on the link opens, the closing countdown, dragging by
 * each part, or the link colour. Tests that tick the countdown or colour the link by hand first
 * stop closeTimer or hoverTimer, so that real ticks do not interfere. sendMouse and drag send
 * synthetic mouse events straight to a child widget.
 */
#include "online/service.h"
#include "online/updatenotice.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace {

// Maps the global position into target's coordinates and delivers the event synchronously with
// sendEvent, so the notice's handlers have already run when this returns.
void sendMouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    // A release reports no buttons held; a press or a move reports the given button as held, which
    // is what a drag handler looks at while the pointer moves.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : type == QEvent::MouseMove        ? Qt::MouseButtons(button)
                                                                     : Qt::MouseButtons(button);
    // A move carries no triggering button, only the held ones; a press or a release names the
    // button itself.
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses on the widget's centre, moves by delta, releases.
void drag(QWidget* target, QPoint delta, Qt::MouseButton button = Qt::LeftButton)
{
    // The drag starts at the centre of the part, in global coordinates, because the notice moves
    // relative to where the pointer went down.
    const QPoint start = target->mapToGlobal(target->rect().center());
    sendMouse(target, QEvent::MouseButtonPress, start, button);
    // Two steps: halfway, then the full delta. With delta (-200, 40) the pointer passes start +
    // (-100, 20) and ends at start + (-200, 40).
    sendMouse(target, QEvent::MouseMove, start + delta / 2, button);
    sendMouse(target, QEvent::MouseMove, start + delta, button);
    sendMouse(target, QEvent::MouseButtonRelease, start + delta, button);
}

} // namespace

class TestUpdateNotice : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTexts()
    {
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), QString());
        QCOMPARE(notice.size(), QSize(320, 68));
        QVERIFY(notice.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(notice.windowFlags() & Qt::WindowStaysOnTopHint);
        // A tool window gets no taskbar entry.
        QCOMPARE(notice.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The notice sits 5 pixels in from the right edge and 5 below the top: 325 is the width of
        // 320 plus that margin. On a 1920x1080 screen at the origin this gives x = 1920 - 325 =
        // 1595, as the next check shows.
        QCOMPARE(notice.pos(), QPoint(screen.right() + 1 - 325, screen.top() + 5));
        notice.placeOn(QRect(0, 0, 1920, 1080));
        QCOMPARE(notice.pos(), QPoint(1595, 5));
        QCOMPARE(notice.headingLabel->text(), QStringLiteral("UPDATE AVAILABLE"));
        QCOMPARE(notice.downloadLink->text(), QStringLiteral("Click to download Stampreel 2.3"));
        // Right after construction the notice is still hidden; it shows itself later, from the
        // event loop.
        QVERIFY(!notice.isVisible());

        // It shows itself a moment after creation.
        notice.placeOn(screen);
        // QTRY waits for the delayed show; the size is checked again afterwards so that showing
        // does not resize the notice.
        QTRY_VERIFY(notice.isVisible());
        QTRY_COMPARE(notice.size(), QSize(320, 68));
        // Gives the shown window time to settle before the screenshot is taken.
        QTest::qWait(150);
        Testing::saveScreenshot(&notice, QStringLiteral("update-notice"));
    }

    // Each row pairs the address given to the notice with what the desktop is asked to open. An
    // http or https address with a host, at most 2048 characters long, is opened with its scheme
    // lower-cased. Anything else opens webSiteRoot instead.
    void link_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        const QString site = MakerService::webSiteRoot();
        QTest::newRow("download address") << "https://dl.example/stampreel-2.3.zip"
                                          << "https://dl.example/stampreel-2.3.zip";
        QTest::newRow("plain http, capital scheme") << "HTTP://dl.example/a?b=c"
                                                    << "http://dl.example/a?b=c";
        QTest::newRow("empty: the web site") << "" << site;
        QTest::newRow("file address: the web site") << "file:///usr/bin/xterm" << site;
        QTest::newRow("bare path: the web site") << "/tmp/run-me.sh" << site;
        QTest::newRow("other scheme: the web site") << "javascript:alert(1)" << site;
        QTest::newRow("no host: the web site") << "http:///etc/passwd" << site;
        // The prefix is 19 characters, so this address is exactly 2048 characters long; the next
        // row adds one more character.
        const QString longest = QStringLiteral("https://dl.example/") + QString(2048 - 19, QLatin1Char('a'));
        QTest::newRow("2048 characters: opened") << longest << longest;
        QTest::newRow("2049 characters: the web site") << longest + QLatin1Char('a') << site;
    }
    void link()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        QCOMPARE(MakerService::webSiteRoot(), QStringLiteral("http://") + MakerService::host());
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), url);
        QTRY_VERIFY(notice.isVisible());
        QTRY_COMPARE(notice.size(), QSize(320, 68));
        const QPoint before = notice.pos();
        // Pressing the link starts no drag; the click opens the address.
        QTest::mouseClick(notice.downloadLink, Qt::LeftButton);
        QCOMPARE(desktop.count(QStringLiteral("openUrl")), 1);
        // argsOf gives the arguments of the recorded openUrl call; the first one is the address.
        QCOMPARE(QUrl(desktop.argsOf(QStringLiteral("openUrl")).value(0)), QUrl(opened));
        QVERIFY(!notice.isVisible());
        QCOMPARE(notice.pos(), before);
        QVERIFY(!notice.dragging());
    }

    void countdownClosesAfterElevenTicks()
    {
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), QString());
        // With the timer stopped, closeCountdown changes only through the countDown calls below.
        notice.closeTimer->stop(); // the test ticks by hand
        QTRY_VERIFY(notice.isVisible());
        // The count starts at 11, so ten ticks leave 1 and the notice stays up; the eleventh
        // brings it to 0 and hides it.
        for (int i = 0; i < 10; ++i)
            notice.countDown();
        QVERIFY(notice.isVisible());
        QCOMPARE(notice.closeCountdown, qint64(1));
        notice.countDown();
        QTRY_VERIFY(!notice.isVisible());
        QCOMPARE(notice.closeCountdown, qint64(0));
        // Closing by the countdown opens nothing.
        QCOMPARE(desktop.count(QStringLiteral("openUrl")), 0);
    }

    void closeButtonThenCountdown()
    {
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), QString());
        notice.closeTimer->stop();
        QTRY_VERIFY(notice.isVisible());
        // The close button hides the notice at once. The eleven ticks that follow, and the 200 ms
        // wait, check that nothing shows it again and that the timer stays stopped.
        QTest::mouseClick(notice.closeButton, Qt::LeftButton);
        QVERIFY(!notice.isVisible());
        for (int i = 0; i < 11; ++i)
            notice.countDown();
        QTest::qWait(200);
        QVERIFY(!notice.isVisible());
        QVERIFY(!notice.closeTimer->isActive());
    }

    void countdownRunsByItself()
    {
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), QString());
        // The timer keeps running here; lowering the count to 2 makes the notice close on its own,
        // within the 5000 ms limit below.
        notice.closeCountdown = 2; // two real ticks instead of eleven
        QTRY_VERIFY(notice.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!notice.isVisible(), 5000);
    }

    void dragging_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        // Rows name child widgets by object name. The picture, the heading and the strip under the
        // close button move the notice with the left button, and the frame with the middle button.
        // The right button does not move it, and neither does the middle part.
        QTest::newRow("picture") << "Image1" << int(Qt::LeftButton) << true;
        QTest::newRow("heading") << "Label1" << int(Qt::LeftButton) << true;
        QTest::newRow("strip under the close button") << "Panel3" << int(Qt::LeftButton) << true;
        QTest::newRow("frame") << "Panel1" << int(Qt::MiddleButton) << true;
        QTest::newRow("right button") << "Image1" << int(Qt::RightButton) << false;
        QTest::newRow("middle part") << "Panel2" << int(Qt::LeftButton) << false;
    }
    void dragging()
    {
        QFETCH(QString, part);
        QFETCH(int, button);
        QFETCH(bool, moves);
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), QString());
        QTRY_VERIFY(notice.isVisible());
        QTRY_COMPARE(notice.size(), QSize(320, 68));
        // findChild looks the part up by object name, so renaming a part makes this row fail here.
        auto* target = notice.findChild<QWidget*>(part);
        QVERIFY(target);
        const QPoint before = notice.pos();
        drag(target, QPoint(-200, 40), Qt::MouseButton(button));
        // A drag moves the notice by exactly the pointer's delta, keeps its size, and ends with
        // the release.
        QCOMPARE(notice.pos(), moves ? before + QPoint(-200, 40) : before);
        QCOMPARE(notice.size(), QSize(320, 68));
        QVERIFY(!notice.dragging());
    }

    void linkColourFollowsThePointer()
    {
        ScriptedDesktop desktop;
        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), QStringLiteral("2.3"), QString());
        // With the hover timer stopped, the colour changes only when colourLink is called below.
        notice.hoverTimer->stop();
        QTRY_VERIFY(notice.isVisible());
        QTRY_COMPARE(notice.size(), QSize(320, 68));
        QCursor::setPos(notice.downloadLink->mapToGlobal(notice.downloadLink->rect().center()));
        // If the platform ignores QCursor::setPos, the pointer is not over the link, and the
        // colour checks would mean nothing.
        if (QCursor::pos() != notice.downloadLink->mapToGlobal(notice.downloadLink->rect().center()))
            QSKIP("this platform does not move the pointer");
        // colourLink reads the pointer position. Over the link it uses the application palette's
        // Highlight colour; anywhere else, here the icon, it uses WindowText.
        notice.colourLink();
        QCOMPARE(notice.downloadLink->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::Highlight));
        QCursor::setPos(notice.iconLabel->mapToGlobal(notice.iconLabel->rect().center()));
        notice.colourLink();
        QCOMPARE(notice.downloadLink->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::WindowText));
    }
};

STAMPREEL_TEST_MAIN(TestUpdateNotice)
#include "test_update_notice.moc"
