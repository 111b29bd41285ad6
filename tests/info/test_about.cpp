/*
 * Drives the about window end to end through a fixture that hands it a scripted desktop, a
 * hand-set clock, a seeded random source and a temporary program folder, so every run sees the
 * same rain and the same calls. Tests read the window's public widgets, timers and rain state
 * directly, feed it mouse and key events, and check what it asked the desktop to do: open
 * addresses, open a text editor or show a message. Tests that call exec() queue their input on
 * zero-delay timers, which fire only once the modal loop runs, and add a five second timer that
 * ends the dialog with -1 so a failure cannot hang the run.
 */
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "info/aboutwindow.h"
#include "online/service.h"
#include "platform/clock.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <random>

namespace {

// Test clock whose tick count moves only when a test adds to now, so the info menu's timing can be
// stepped to the millisecond; today() never changes.
struct ManualClock : Clock {
    qint64 now = 1'000'000;
    qint64 tickCount() const override { return now; }
    QDate today() const override { return QDate(2026, 1, 1); }
};

// Builds a repeatable random source: the engine sits in a shared_ptr, so every copy of the
// returned function draws from one sequence, and each call returns a value from 0 to bound - 1,
// which needs a bound of at least 1.
RainRandom seeded(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(*engine); };
}

// Members are destroyed in reverse order, so box goes before the desktop, clock and folder it was
// given.
struct Fixture {
    ScriptedDesktop desktop;
    ManualClock clock;
    QTemporaryDir folder;
    std::unique_ptr<AboutWindow> box;

    Fixture()
    {
        AboutWindowSetup setup;
        setup.product = QStringLiteral("Stampreel");
        setup.version = QStringLiteral("2.2");
        // The license tests write license.txt into this folder, which is removed with the fixture.
        setup.programFolder = folder.path();
        setup.clock = &clock;
        // Seed 11 fixes the drops, so hand-stepped screenshots match from run to run.
        setup.random = seeded(11);
        box = std::make_unique<AboutWindow>(desktop, std::move(setup));
    }
};

// Sends one synthetic mouse event straight to target, its local position mapped from the global
// one; a press carries the button as both the changing and the held button, a move carries it only
// as held so it reads as a drag, and a release holds none.
void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPoint global)
{
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTexts()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        QCOMPARE(box.windowTitle(), QStringLiteral("About Stampreel"));
        QVERIFY(box.windowFlags() & Qt::Tool);
        QCOMPARE(box.size(), QSize(446, 374));
        QCOMPARE(box.minimumSize(), box.maximumSize()); // not resizable by the user
        // The panel is centred across the width: (446 - 350) / 2 = 48.
        QCOMPARE(box.contentPanel->geometry(), QRect(48, 42, 350, 291));
        QCOMPARE(box.logoLabel->size(), QSize(344, 105));
        QCOMPARE(box.iconLabel->geometry(), QRect(10, 123, 32, 32));
        QCOMPARE(box.versionLabel->text(), QStringLiteral("Stampreel 2.2"));
        QCOMPARE(box.okButton->text(), QStringLiteral("OK"));
        QCOMPARE(box.infoButton->text(), QStringLiteral("Info"));
        QCOMPARE(box.okButton->geometry(), QRect(49, 224, 122, 33));
        QCOMPARE(box.infoButton->geometry(), QRect(177, 224, 122, 33));
        QVERIFY(!box.infoButton->icon().isNull());
        QStringList items;
        for (QAction* a : box.infoMenu->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{QStringLiteral("Acknowledgements..."),
                                     QStringLiteral("How to uninstall..."), QStringLiteral("License...")}));
        QCOMPARE(box.linkLabel->text(), MakerService::domain());
        QCOMPARE(box.linkLabel->toolTip(), MakerService::webSite());
        QCOMPARE(box.linkLabel->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(box.linkLabel->font().underline());
        QVERIFY(box.linkLabel->geometry().bottom() < box.contentPanel->height());
        // The picture waits hidden, centred, under the content panel.
        QVERIFY(box.picturePanel->isHidden());
        // Worked: (446 - 324) / 2 = 61 and (374 - 220) / 2 = 77 centre the picture panel, and the
        // 320 x 214 label sits 2 and 3 pixels in, centred in its 324 x 220 panel.
        QCOMPARE(box.picturePanel->geometry(), QRect(61, 77, 324, 220));
        QCOMPARE(box.pictureLabel->geometry(), QRect(2, 3, 320, 214));
        // Later siblings paint over earlier ones, so the content panel's higher index is what
        // keeps the picture covered.
        QVERIFY(box.children().indexOf(box.contentPanel) > box.children().indexOf(box.picturePanel));
        // The stored images are drawn at their display size.
        QCOMPARE(box.logoLabel->pixmap().deviceIndependentSize().toSize(), QSize(344, 105));
        QCOMPARE(box.pictureLabel->pixmap().deviceIndependentSize().toSize(), QSize(320, 214));
        // The resources are stored at twice the display size: 688 x 210 for the 344 x 105 logo,
        // and 640 x 427 for the picture, whose 213.5 rows show as 214.
        QCOMPARE(QImage(QStringLiteral(":/about/zomtrix-logo-big-ai-black.png")).size(), QSize(688, 210));
        QCOMPARE(QImage(QStringLiteral(":/about/cat.png")).size(), QSize(640, 427));
        // The rain runs from creation, two drops per column.
        QVERIFY(box.rainTimer->isActive());
        // Fifty milliseconds a step, twenty steps a second.
        QCOMPARE(box.rainTimer->interval(), 50);
        QCOMPARE(box.rain().dropCount(), 2 * box.rain().matrixWidth());
    }

    // Once shown, the rain's grid is the window's outer size (frame and title
    // bar included) in cells, and the window as a whole is centred.
    void gridAndPlaceFollowTheFrame()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCoreApplication::processEvents();
        const QRect frame = box.frameGeometry();
        // Without a frame the frame and client sizes match and the test could not tell which one
        // the grid follows, so it fails with this note.
        QVERIFY2(frame.size() != box.size(), "the window system gives the window no frame to test with");
        const QPoint middle = box.screen()->availableGeometry().center();
        // One pixel of slack allows for halving an odd difference between the frame and the
        // screen's free area.
        QVERIFY2(qAbs(frame.center().x() - middle.x()) <= 1 && qAbs(frame.center().y() - middle.y()) <= 1,
                 qPrintable(QStringLiteral("frame centre %1,%2, screen centre %3,%4")
                                .arg(frame.center().x())
                                .arg(frame.center().y())
                                .arg(middle.x())
                                .arg(middle.y())));
        // Cells are 8 pixels wide and 12 high; a frame 460 pixels wide, say, gives 57 columns and
        // so 114 drops.
        QCOMPARE(box.rain().matrixWidth(), frame.width() / 8);
        QCOMPARE(box.rain().matrixHeight(), frame.height() / 12);
        QCOMPARE(box.rain().dropCount(), 2 * (frame.width() / 8));
        // Since the frame is at least as wide as the client, its columns reach the client's right
        // edge: 57 columns cover 456 pixels of 446.
        QVERIFY(box.rain().matrixWidth() * 8 >= box.width()); // rain up to the right edge
        QCOMPARE(box.size(), QSize(446, 374));
    }

    // Every rain step has the cells it changed repainted on the screen: the
    // paint events that follow the step cover each changed pixel, and what the
    // window system holds for the window shows the new cells, all without
    // asking the window to paint itself anew.
    void rainStepRepaintsTheCellsItChanged()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Stopped so that the step measured below is the only one, taken against a picture that
        // has settled.
        box.rainTimer->stop();
        QTest::qWait(100); // the first paints are over

        // Gathers the region of every paint the window receives; returning false lets each paint
        // go through as usual.
        struct PaintWatch : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } watch;
        box.installEventFilter(&watch);

        // copy() detaches, so before keeps the old pixels while the rain draws into its image.
        const QImage before = box.rainImage().image().copy();
        // One step of the running timer, stopped right after it.
        QImage after;
        connect(box.rainTimer, &QTimer::timeout, &box, [&] {
            box.rainTimer->stop();
            after = box.rainImage().image().copy();
        });
        box.rainTimer->start();
        QTRY_VERIFY(!after.isNull());
        // Leaves time for the paint events the step queued to arrive before the filter comes off.
        QTest::qWait(200);
        box.removeEventFilter(&watch);

        QCOMPARE(after.size(), box.size());
        // Grabs what the screen holds for the window rather than asking it to render, so a changed
        // cell that never reached the screen shows old pixels; converted so its pixels compare as
        // plain RGB values.
        const QImage shown =
            box.screen()->grabWindow(box.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!shown.isNull());
        int changed = 0, unpainted = 0, notShown = 0;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (before.pixel(x, y) == after.pixel(x, y))
                    continue;
                // The content panel hides the rain behind it.
                if (box.contentPanel->geometry().contains(x, y))
                    continue;
                ++changed;
                // A changed pixel outside every paint region counts as unpainted; one that was
                // painted but differs on screen counts as not shown.
                if (!watch.painted.contains(QPoint(x, y)))
                    ++unpainted;
                else if (shown.pixel(x, y) != after.pixel(x, y))
                    ++notShown;
            }
        }
        // Without at least one changed pixel the two checks below would pass with nothing tested.
        QVERIFY(changed > 0);
        QCOMPARE(unpainted, 0);
        QCOMPARE(notShown, 0);
    }

    void screenshots()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        box.rainTimer->stop(); // steps by hand, so the picture is the same each run
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Sixty steps of the seeded rain give the same picture each run.
        for (int i = 0; i < 60; ++i)
            box.stepRain();
        QCoreApplication::processEvents();
        Testing::saveScreenshot(&box, QStringLiteral("about-at-rest"));
        // The rain shows around the panel.
        const QImage rest = box.grab().toImage();
        bool green = false;
        // Looks in the strip left of x = 40, which lies left of the content panel at x = 48, for
        // any pixel whose green passes 60.
        for (int y = 0; y < rest.height() && !green; ++y)
            for (int x = 0; x < 40 && !green; ++x)
                green = qGreen(rest.pixel(x, y)) > 60;
        QVERIFY(green);

        QTest::mouseDClick(box.iconLabel, Qt::LeftButton);
        // The slide timer stopping means the panel has left and the picture lies fully uncovered
        // for the second screenshot.
        QTRY_VERIFY_WITH_TIMEOUT(!box.slideTimer->isActive(), 10000);
        for (int i = 0; i < 10; ++i)
            box.stepRain();
        QCoreApplication::processEvents();
        Testing::saveScreenshot(&box, QStringLiteral("about-picture-uncovered"));
    }

    // Left to its own timer, the rain goes on falling and the window goes on
    // being painted: on every platform the window may meet, Wayland's
    // paced redraws among them.
    void rainRunsOnItsOwnTimer()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                paints += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } count;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.rainTimer->isActive());
        // Installed after the window is exposed, so the paints of the first exposure are not
        // counted.
        box.installEventFilter(&count);
        int ticks = 0;
        connect(box.rainTimer, &QTimer::timeout, &box, [&] { ++ticks; });
        // Ten ticks at 50 ms take about half a second; the ten second bound is only a ceiling for
        // slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 10000);
        // The grid may have been taken anew once the window's frame was
        // known, and the rain started again; it has fallen since all the same.
        QVERIFY(box.rain().frameCount() > 0);
        const int paintsBefore = count.paints;
        // Five further paints show that repainting keeps pace with the running rain rather than
        // stopping after the first frames.
        QTRY_VERIFY_WITH_TIMEOUT(count.paints >= paintsBefore + 5, 10000);
        QVERIFY(box.isVisible());
        box.removeEventFilter(&count);
    }

    void slideAndReturn()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // home is the panel's resting x, 48 in the 446-wide client.
        const int home = box.contentPanel->x();
        QTest::mouseDClick(box.iconLabel, Qt::LeftButton);
        QVERIFY(box.picturePanel->isVisible());
        QVERIFY(box.slideTimer->isActive());
        QCOMPARE(box.slideTimer->interval(), 5);
        // Before the slide ends the picture does not answer.
        box.coverPicture();
        QVERIFY(box.picturePanel->isVisible());
        QVERIFY(box.slideTimer->isActive());
        // A second double-click on the icon does not start another slide.
        const int during = box.contentPanel->x();
        box.uncoverPicture();
        QCOMPARE(box.contentPanel->x(), during);
        QTRY_VERIFY_WITH_TIMEOUT(!box.slideTimer->isActive(), 10000);
        // Steps of 5 pixels until the panel's left edge is past the client width.
        QCOMPARE((box.contentPanel->x() - home) % 5, 0);
        QVERIFY(box.contentPanel->x() > box.width());
        QVERIFY(box.contentPanel->x() - 5 <= box.width());
        // With the panel gone, the middle of the window falls on the picture.
        QCOMPARE(box.childAt(box.width() / 2, box.height() / 2), box.pictureLabel);

        // Covering happens at once, not by a slide: right after the double-click the picture is
        // hidden and the panel is back home.
        QTest::mouseDClick(box.pictureLabel, Qt::LeftButton);
        QVERIFY(box.picturePanel->isHidden());
        QCOMPARE(box.contentPanel->x(), (box.width() - box.contentPanel->width()) / 2);
        QCOMPARE(box.childAt(box.width() / 2, box.height() / 2)->parentWidget(), box.contentPanel);
    }

    // The clock moves by later between the first and second clicks; the rows put the edge between
    // 99 and 100 ms, so a click under 100 ms after the menu closed is swallowed and one at 100 ms
    // or more opens it again.
    void popupToggle_data()
    {
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("opens");
        QTest::newRow("the click that closed it") << qint64(0) << false;
        QTest::newRow("99 ms") << qint64(99) << false;
        QTest::newRow("100 ms") << qint64(100) << true;
        QTest::newRow("a while") << qint64(5000) << true;
    }
    void popupToggle()
    {
        QFETCH(qint64, later);
        QFETCH(bool, opens);
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        int shown = 0;
        QPoint where;
        // Each time the menu is about to show, count it, then note its position and close it from
        // a zero-delay timer so the test goes on without a real click to dismiss it.
        connect(box.infoMenu, &QMenu::aboutToShow, &box, [&] {
            ++shown;
            QTimer::singleShot(0, box.infoMenu, [&] {
                where = box.infoMenu->pos();
                box.infoMenu->hide();
            });
        });
        QTest::mouseClick(box.infoButton, Qt::LeftButton);
        QCOMPARE(shown, 1);
        // The menu opens under the button, its top-left corner at the button's bottom-left.
        QCOMPARE(where, box.infoButton->mapToGlobal(QPoint(0, box.infoButton->height())));
        f.clock.now += later;
        QTest::mouseClick(box.infoButton, Qt::LeftButton);
        QCOMPARE(shown, opens ? 2 : 1);
        // Either the second click was swallowed and the pair forgotten, so the
        // third opens the menu, or the second opened it and the third, at the
        // same instant it closed, is swallowed.
        QTest::mouseClick(box.infoButton, Qt::LeftButton);
        QCOMPARE(shown, 2);
    }

    // Targets are named by their object names as they stand; left or middle on the window body,
    // logo, version label or panel starts a drag, while the right button or a left press on the
    // link does not.
    void dragging_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QString>("on");
        QTest::addColumn<bool>("moves");
        QTest::newRow("left on the window") << Qt::LeftButton << QStringLiteral("AboutBox") << true;
        QTest::newRow("middle on the logo") << Qt::MiddleButton << QStringLiteral("Image2") << true;
        QTest::newRow("left on the version") << Qt::LeftButton << QStringLiteral("Label2") << true;
        QTest::newRow("left on the panel") << Qt::LeftButton << QStringLiteral("Panel1") << true;
        QTest::newRow("right on the window") << Qt::RightButton << QStringLiteral("AboutBox") << false;
        QTest::newRow("right on the icon") << Qt::RightButton << QStringLiteral("Image1") << false;
        QTest::newRow("left on the link") << Qt::LeftButton << QStringLiteral("Label5") << false;
    }
    void dragging()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QString, on);
        QFETCH(bool, moves);
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The window's own name picks the window itself; any other name is looked up among its
        // children.
        QWidget* target = on == box.objectName() ? &box : box.findChild<QWidget*>(on);
        QVERIFY(target);
        const QPoint start = box.pos();
        // Three pixels in from the corner keeps the press inside target.
        const QPoint grip = target->mapToGlobal(QPoint(3, 3));
        sendMouse(target, QEvent::MouseButtonPress, button, grip);
        QCOMPARE(box.dragging(), moves);
        // The moves end 45, 10 from the grip, and the window must land there: it follows the last
        // position, not the sum 75, 30 of the two moves.
        sendMouse(target, QEvent::MouseMove, button, grip + QPoint(30, 20));
        sendMouse(target, QEvent::MouseMove, button, grip + QPoint(45, 10));
        sendMouse(target, QEvent::MouseButtonRelease, button, grip + QPoint(45, 10));
        QVERIFY(!box.dragging());
        QCOMPARE(box.pos(), moves ? start + QPoint(45, 10) : start);
        // Dragging moves the window and never resizes it.
        QCOMPARE(box.size(), QSize(446, 374));
        // After the button is up, moving the mouse moves nothing.
        sendMouse(target, QEvent::MouseMove, button, grip + QPoint(90, 90));
        QCOMPARE(box.pos(), moves ? start + QPoint(45, 10) : start);
    }

    void addresses()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The left click and the two menu actions each open one address, which the scripted
        // desktop records in order.
        QTest::mouseClick(box.linkLabel, Qt::LeftButton);
        box.creditsAction->trigger();
        box.uninstallAction->trigger();
        const QString host = MakerService::host();
        // The expected addresses keep the schemes the window uses: http for the site and the
        // uninstall page, https for the credits.
        QCOMPARE(
            f.desktop.argsOf(QStringLiteral("openUrl")),
            (QStringList{QStringLiteral("http://%1/").arg(host),
                         QStringLiteral("https://%1/blog/credits-and-acknowledgements/").arg(host),
                         QStringLiteral("http://%1/blog/how-to-uninstall-zomtrix-software/").arg(host)}));
        // A right click on the link opens nothing.
        QTest::mouseClick(box.linkLabel, Qt::RightButton);
        QCOMPARE(f.desktop.count(QStringLiteral("openUrl")), 3);
    }

    void license_data()
    {
        QTest::addColumn<QString>("present"); // "file", "folder" or ""
        QTest::newRow("beside the program") << QStringLiteral("file");
        QTest::newRow("missing") << QString();
        QTest::newRow("a folder of that name") << QStringLiteral("folder");
    }
    void license()
    {
        QFETCH(QString, present);
        Fixture f;
        const QString path = QDir(f.folder.path()).filePath(QStringLiteral("license.txt"));
        // The empty value writes nothing, leaving the folder with no license.txt at all.
        if (present == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("terms\n");
        } else if (present == QLatin1String("folder")) {
            // A folder named license.txt must count as no file: no editor opens and the error
            // message shows.
            QVERIFY(QDir().mkpath(path));
        }
        f.box->licenseAction->trigger();
        if (present == QLatin1String("file")) {
            // The editor gets the full path inside the program folder, and no message box appears.
            QCOMPARE(f.desktop.argsOf(QStringLiteral("openInTextEditor")), QStringList{path});
            QCOMPARE(f.desktop.messages.size(), 0);
        } else {
            QCOMPARE(f.desktop.count(QStringLiteral("openInTextEditor")), 0);
            QCOMPARE(f.desktop.messages.size(), 1);
            QCOMPARE(f.desktop.messages[0].caption, QStringLiteral("License"));
            QCOMPARE(f.desktop.messages[0].text, QStringLiteral("File not found!"));
            QCOMPARE(f.desktop.messages[0].icon, Desktop::Icon::Error);
        }
    }

    void resizeReseedsOnTheFirstGrid()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Stopped so the two steps below are the only ones and the frame count is known.
        box.rainTimer->stop();
        box.stepRain();
        box.stepRain();
        const int frames = box.rain().frameCount();
        const int columns = box.rain().matrixWidth();
        // Growing from 446 x 374 to 500 x 420 must keep the grid's first columns and its frame
        // count; the drops are dealt two per column again and the image takes the new size.
        box.setFixedSize(500, 420);
        QCoreApplication::processEvents();
        QCOMPARE(box.rain().frameCount(), frames);
        QCOMPARE(box.rain().matrixWidth(), columns);
        QCOMPARE(box.rain().dropCount(), 2 * columns);
        QCOMPARE(box.rainImage().image().size(), QSize(500, 420));
        QCOMPARE(box.rainImage().image().pixel(250, 10), qRgb(0, 0, 0));
    }

    void buttonsAndEscapeClose_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK") << QStringLiteral("ok");
        QTest::newRow("Escape on OK") << QStringLiteral("escape1");
        QTest::newRow("Escape on Info") << QStringLiteral("escape2");
        QTest::newRow("Return on OK") << QStringLiteral("return1");
    }
    void buttonsAndEscapeClose()
    {
        QFETCH(QString, how);
        Fixture f;
        AboutWindow& box = *f.box;
        // Queued with zero delay, the input arrives only after exec() has shown the dialog and
        // started its loop.
        QTimer::singleShot(0, &box, [&] {
            if (how == QLatin1String("ok"))
                QTest::mouseClick(box.okButton, Qt::LeftButton);
            else if (how == QLatin1String("return1"))
                QTest::keyClick(box.okButton, Qt::Key_Return);
            else
                QTest::keyClick(how == QLatin1String("escape1") ? box.okButton : box.infoButton,
                                Qt::Key_Escape);
        });
        QTimer::singleShot(5000, &box, [&] { box.done(-1); }); // a safety net
        // exec() returns the result the window closes with; -1 means only the safety net ended it.
        const int result = box.exec();
        QVERIFY(result != -1);
        QVERIFY(box.isHidden());
    }

    // Return on the focused "Info" button, reached with Tab, opens the menu
    // and leaves the window open.
    void returnOnInfoOpensTheMenu()
    {
        Fixture f;
        AboutWindow& box = *f.box;
        int shown = 0;
        bool openAfterReturn = false;
        connect(box.infoMenu, &QMenu::aboutToShow, &box, [&] {
            ++shown;
            QTimer::singleShot(0, box.infoMenu, [&] { box.infoMenu->hide(); });
        });
        // Runs inside exec(); a failing QVERIFY here returns only from this lambda, and the checks
        // after exec() still catch a dialog that did not behave.
        QTimer::singleShot(0, &box, [&] {
            QVERIFY(QTest::qWaitForWindowActive(&box));
            QVERIFY(box.okButton->hasFocus());
            QTest::keyClick(box.okButton, Qt::Key_Tab);
            QVERIFY(box.infoButton->hasFocus());
            QTest::keyClick(box.infoButton, Qt::Key_Return);
            // Taken right after Return, once the menu has opened and closed, so it shows that
            // Return on Info did not close the window.
            openAfterReturn = box.isVisible();
            // Escape then closes the window, so exec() returns a result other than -1.
            QTest::keyClick(box.infoButton, Qt::Key_Escape);
        });
        QTimer::singleShot(5000, &box, [&] { box.done(-1); }); // a safety net
        const int result = box.exec();
        QVERIFY(result != -1);
        QCOMPARE(shown, 1);
        QVERIFY(openAfterReturn);
    }

    // Each "About..." makes a new window that is gone once it has closed.
    void aboutCommandMakesAFreshWindowEachTime()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        // A QPointer turns null when the window it tracks is deleted, so each entry tells whether
        // that window still exists.
        QList<QPointer<AboutWindow>> seen;
        for (int i = 0; i < 2; ++i) {
            // Queued before each trigger so it runs inside the modal loop the about action starts,
            // where the new window is the active modal widget.
            QTimer::singleShot(0, &form, [&] {
                auto* box = qobject_cast<AboutWindow*>(QApplication::activeModalWidget());
                QVERIFY(box);
                seen.append(box);
                QCOMPARE(box->versionLabel->text(),
                         form.appValues().AppProduct + QLatin1Char(' ') + form.appValues().AppVersion);
                QTest::keyClick(box, Qt::Key_Escape);
            });
            form.aboutAction->trigger();
            QCOMPARE(seen.size(), i + 1);
            // Checked right after trigger returns, so the window must already be deleted by then,
            // not merely hidden.
            QVERIFY(seen.last().isNull());
        }
    }
};

STAMPREEL_TEST_MAIN(TestAbout)
#include "test_about.moc"
