// The feedback window without the network: layout, texts, rating, keyboard,
// the checks made before anything is sent, and the address check.
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "online/feedbackwindow.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace {

// "1.0" is the version that buildFields expects in its field lists.
const FeedbackProduct kProduct{QStringLiteral("Stampreel"), QStringLiteral("1.0"),
                               QStringLiteral("ZOMTRIX - Stampreel")};

// Nothing listens on port 1, so a post that should not happen would end in
// the failure box, which the tests would see.
const QString kNoHost = QStringLiteral("127.0.0.1:1");

// The Window role is the colour the rating tests compare against the system's button and highlight
// colours.
QColor background(const QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

// A click as the window system delivers it: to whatever lies under the point.
void clickAt(QWidget* window, QWidget* target)
{
    // Maps the target's centre into window coordinates and clicks the native window, so hit
    // testing picks the child under the point. A click on a caption or icon then has to count for
    // its panel.
    const QPoint p = target->mapTo(window, target->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, p);
}

} // namespace

class TestFeedbackWindow : public QObject {
    Q_OBJECT
private slots:
    // The check applies to the text exactly as given, so trimming is the caller's job. Before the
    // single @ it allows ASCII letters, digits and ". _ + -". After the @ it needs a dot
    // somewhere, though not straight after the @. The last character must be an ASCII letter or
    // digit, while two dots in a row after the @ still pass.
    void isValidEmail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one letter each side of a dot") << "a@b.c" << true;
        QTest::newRow("every allowed sign before @") << "A.b_c+d-9@x-y.org" << true;
        QTest::newRow("several dots after @") << "me@mail.example.co.uk" << true;
        QTest::newRow("digits at the end") << "a@b.c1" << true;
        QTest::newRow("two dots in a row after @") << "a@b..c" << true;
        QTest::newRow("capitals") << "ME@EXAMPLE.ORG" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks around") << " a@b.c " << false;
        QTest::newRow("no dot after @") << "a@b" << false;
        QTest::newRow("dot only before @") << "a.b@c" << false;
        QTest::newRow("ends in a dot") << "a@b.c." << false;
        QTest::newRow("ends in a hyphen") << "a@b.c-" << false;
        QTest::newRow("ends in an underscore") << "a@b.c_" << false;
        QTest::newRow("blank inside") << "a b@c.d" << false;
        QTest::newRow("blank after @") << "a@b .c" << false;
        // Non-ASCII letters fail on either side of the @, and so does a non-ASCII digit at the
        // end.
        QTest::newRow("umlaut before @") << QString::fromUtf8("j\xC3\xBCrgen@b.c") << false;
        QTest::newRow("umlaut after @") << QString::fromUtf8("a@m\xC3\xBCller.de") << false;
        QTest::newRow("full-width digit at the end") << QString::fromUtf8("a@b.c\xEF\xBC\x91") << false;
        QTest::newRow("two @") << "a@b@c.d" << false;
        QTest::newRow("nothing before @") << "@b.c" << false;
        QTest::newRow("dot right after @") << "a@.c" << false;
        // A line feed at either end fails, because the whole string must match with nothing before
        // the first or after the last allowed character.
        QTest::newRow("final line feed") << "a@b.c\n" << false;
        QTest::newRow("leading line feed") << "\na@b.c" << false;
    }
    void isValidEmail()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(FeedbackWindow::IsValidEmail(text), valid);
    }

    // Drops every character with a code from 0 to 32 at both ends, which covers blanks, tabs, line
    // breaks, \x01 and \x1f. Characters inside are kept, so " a b " becomes "a b", and a string
    // made only of such characters becomes empty.
    void trimControl()
    {
        QCOMPARE(FeedbackWindow::TrimControl(QStringLiteral(" \t\r\n\x01 a b \r\n\x1f ")),
                 QStringLiteral("a b"));
        QCOMPARE(FeedbackWindow::TrimControl(QStringLiteral(" \r\n ")), QString());
        // Only codes up to 32 go: a no-break space is text.
        QCOMPARE(FeedbackWindow::TrimControl(QString(QChar(0xA0)) + QLatin1Char('x')),
                 QString(QChar(0xA0)) + QLatin1Char('x'));
    }

    // Returns "name=value" strings in a fixed order. A rating adds its prefix line and a carriage
    // return before the comment, and email is added only when the address is non-empty.
    void buildFields()
    {
        using R = FeedbackWindow::Rating;
        const QString cr(QChar(13));
        QCOMPARE(FeedbackWindow::BuildFields(kProduct, R::None, QStringLiteral("c"), QString()),
                 QStringList({"cmd=feedback", "appname=ZOMTRIX - Stampreel", "version=1.0", "feedback=c"}));
        QCOMPARE(FeedbackWindow::BuildFields(kProduct, R::Like, QStringLiteral("c"), QStringLiteral("a@b.c")),
                 QStringList({"cmd=feedback", "appname=ZOMTRIX - Stampreel", "version=1.0",
                              "feedback=I like it!" + cr + "c", "email=a@b.c"}));
        // Index 3 is always the feedback field, whatever the rating or address.
        QCOMPARE(FeedbackWindow::BuildFields(kProduct, R::Dislike, QStringLiteral("c"), QString()).at(3),
                 "feedback=I dislike it!" + cr + "c");
    }

    void windowLayoutAndTexts()
    {
        ScriptedDesktop desktop;
        FeedbackWindow form(desktop, kProduct, kNoHost);
        form.show();
        // Waits for the window to be mapped, so the sizes, positions and focus below are real.
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(form.windowTitle(), QStringLiteral("Stampreel feedback"));
        QCOMPARE(form.invitationLabel->text(), QStringLiteral("We would really appreciate your feedback."));
        QCOMPARE(form.questionLabel->text(), QStringLiteral("What did you like or dislike?"));
        QCOMPARE(form.emailLabel->text(), QStringLiteral("Include my e-mail:"));
        QCOMPARE(form.sendButton->text(), QStringLiteral("Send"));
        QCOMPARE(form.likeCaption->text(), QStringLiteral("I like it!"));
        QCOMPARE(form.dislikeCaption->text(), QStringLiteral("I dislike it!"));
        QVERIFY(!form.sendButton->icon().isNull());
        QVERIFY(!form.likeIcon->pixmap().isNull());
        QVERIFY(!form.dislikeIcon->pixmap().isNull());

        // The exact pixel sizes hold only at 96 logical DPI; at other settings the layout scales,
        // and only the relative checks below apply.
        if (qRound(form.screen()->logicalDotsPerInch()) == 96) {
            QCOMPARE(form.size(), QSize(525, 326));
            QCOMPARE(form.likePanel->size(), QSize(257, 40));
            QCOMPARE(form.dislikePanel->size(), QSize(256, 40));
            QCOMPARE(form.sendButton->size(), QSize(172, 33));
            QCOMPARE(form.ratingStrip->height(), 46);
            QCOMPARE(form.emailStrip->height(), 30);
            QCOMPARE(form.sendStrip->height(), 39);
        }
        // A fixed border: the size cannot change.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const QRect screen = form.screen()->availableGeometry();
        // Centred within one pixel on both axes, which allows for rounding when the sizes differ
        // by an odd amount.
        QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 1);
        // Right-aligned button, the comment box between labels and e-mail.
        QVERIFY(form.sendButton->geometry().right() > form.sendStrip->width() - 20);
        QVERIFY(form.commentEdit->geometry().top() > form.questionLabel->geometry().bottom());
        // The address box accepts at most 100 characters.
        QCOMPARE(form.emailEdit->maxLength(), 100);

        // Keyboard: the comment first, then the address, then Send; the
        // rating panels are for the mouse only.
        QTRY_COMPARE(QApplication::focusWidget(), form.commentEdit);
        // NoFocus keeps the rating panels out of the Tab chain, so Tab moves through exactly three
        // controls.
        QCOMPARE(form.likePanel->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form.dislikePanel->focusPolicy(), Qt::NoFocus);
        QTest::keyClick(form.commentEdit, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.emailEdit);
        QTest::keyClick(form.emailEdit, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.sendButton);
        QTest::keyClick(form.sendButton, Qt::Key_Tab);
        // The chain wraps from Send back to the comment box.
        QCOMPARE(QApplication::focusWidget(), form.commentEdit);

        Testing::saveScreenshot(&form, QStringLiteral("feedback-window"));
    }

    void rating()
    {
        ScriptedDesktop desktop;
        FeedbackWindow form(desktop, kProduct, kNoHost);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The expected colours come from the application palette, so the checks hold under any
        // style.
        const QPalette system = QApplication::palette();
        const QColor face = system.color(QPalette::Button);
        const QColor highlight = system.color(QPalette::Highlight);

        QCOMPARE(form.rating(), FeedbackWindow::Rating::None);
        QCOMPARE(background(form.likePanel), face);
        QCOMPARE(background(form.dislikePanel), face);
        // Raised is the unchosen look; a chosen panel turns sunken and takes the highlight
        // colours.
        QCOMPARE(form.likePanel->frameShadow(), QFrame::Raised);

        // The click lands on the caption, a child of the panel, and it still chooses Like.
        clickAt(&form, form.likeCaption);
        QCOMPARE(form.rating(), FeedbackWindow::Rating::Like);
        QCOMPARE(background(form.likePanel), highlight);
        QCOMPARE(form.likePanel->palette().color(QPalette::WindowText),
                 system.color(QPalette::HighlightedText));
        QCOMPARE(form.likePanel->frameShadow(), QFrame::Sunken);
        QCOMPARE(background(form.dislikePanel), face);

        // Clicking the chosen one again changes nothing: a rating is never cleared.
        clickAt(&form, form.likePanel);
        // Clicking a chosen panel does not clear the choice, so there is no way back to None.
        QCOMPARE(form.rating(), FeedbackWindow::Rating::Like);

        // The icon is part of its panel.
        clickAt(&form, form.dislikeIcon);
        // Choosing one panel resets the other to the face colour and a raised frame.
        QCOMPARE(form.rating(), FeedbackWindow::Rating::Dislike);
        QCOMPARE(background(form.likePanel), face);
        QCOMPARE(form.likePanel->frameShadow(), QFrame::Raised);
        QCOMPARE(background(form.dislikePanel), highlight);

        clickAt(&form, form.likeIcon);
        QCOMPARE(form.rating(), FeedbackWindow::Rating::Like);
        QCOMPARE(background(form.dislikePanel), face);
        // The keyboard never went to the panels.
        QCOMPARE(QApplication::focusWidget(), form.commentEdit);

        // Filled in only for the screenshot that follows.
        form.commentEdit->setPlainText(QStringLiteral("Clear and quick.\nThanks."));
        form.emailEdit->setText(QStringLiteral("me@example.org"));
        Testing::saveScreenshot(&form, QStringLiteral("feedback-window-like"));
        // Rating clicks never beep and never show a box.
        QVERIFY(desktop.calls.isEmpty());
    }

    // Each case also sets an invalid address. The third case shows that a rating alone does not
    // stand in for a comment.
    void blankCommentBeeps_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("like");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks and line breaks") << "  \n \t \n  " << false;
        QTest::newRow("blanks with a rating") << " \n " << true;
    }
    void blankCommentBeeps()
    {
        QFETCH(QString, comment);
        QFETCH(bool, like);
        ScriptedDesktop desktop;
        FeedbackWindow form(desktop, kProduct, kNoHost);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.commentEdit->setPlainText(comment);
        form.emailEdit->setText(QStringLiteral("not an address"));
        if (like)
            form.likeClicked();
        form.emailEdit->setFocus();

        form.send();
        // One beep and no other desktop call: the blank comment stops send() before the address is
        // checked.
        QCOMPARE(desktop.count(QStringLiteral("beep")), 1);
        QCOMPARE(desktop.calls.size(), 1); // no box: the address is not even looked at
        // Focus is moved from the address box to the comment box.
        QCOMPARE(QApplication::focusWidget(), form.commentEdit);
        QVERIFY(form.isVisible());
    }

    void invalidEmailKeepsEverything()
    {
        ScriptedDesktop desktop;
        FeedbackWindow form(desktop, kProduct, kNoHost);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.commentEdit->setPlainText(QStringLiteral("Nice tool"));
        // With its blanks trimmed, "me@example" still has no dot after the @, so it fails the
        // address check.
        form.emailEdit->setText(QStringLiteral(" me@example "));
        form.dislikeClicked();

        QTest::mouseClick(form.sendButton, Qt::LeftButton);
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].caption, QStringLiteral("Failure"));
        QCOMPARE(desktop.messages[0].text, QStringLiteral("Invalid e-mail address!"));
        QCOMPARE(desktop.messages[0].icon, Desktop::Icon::Error);
        QCOMPARE(desktop.calls.size(), 1);
        // Focus moves to the address box, and its text is not trimmed in place.
        QCOMPARE(QApplication::focusWidget(), form.emailEdit);
        QCOMPARE(form.emailEdit->text(), QStringLiteral(" me@example "));
        QCOMPARE(form.commentEdit->toPlainText(), QStringLiteral("Nice tool"));
        QCOMPARE(form.rating(), FeedbackWindow::Rating::Dislike);
        QVERIFY(form.isVisible());
    }

    // Each row names a child control by its object name, as findChild looks it up, so those names
    // must stay as they are.
    void escapeClosesWithoutSending_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("comment") << "Memo1";
        QTest::newRow("e-mail") << "Edit1";
        QTest::newRow("Send") << "BitBtn1";
    }
    void escapeClosesWithoutSending()
    {
        QFETCH(QString, control);
        ScriptedDesktop desktop;
        // Made on the heap because a closing window frees itself; the QPointer lets the test see
        // that happen.
        QPointer<FeedbackWindow> form = new FeedbackWindow(desktop, kProduct, kNoHost);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->commentEdit->setPlainText(QStringLiteral("Something to say"));
        auto* target = form->findChild<QWidget*>(control);
        QVERIFY(target);
        target->setFocus();
        // Escape closes the window from any of the three controls, even with a comment typed, and
        // nothing is sent.
        QTest::keyClick(target, Qt::Key_Escape);
        // The window frees itself.
        QTRY_VERIFY(form.isNull());
        QVERIFY(desktop.calls.isEmpty());
    }

    // The limit is 10000 characters, counted in commentText(), where each line break is "\r\n" and
    // so counts two.
    void commentLimit()
    {
        ScriptedDesktop desktop;
        FeedbackWindow form(desktop, kProduct, kNoHost);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.commentEdit->setFocus();

        // A paste beyond the limit is cut at it; pasted line breaks count two.
        QApplication::clipboard()->setText(QString(10005, QLatin1Char('x')));
        // Pasting 10005 'x' keeps the first 10000.
        form.commentEdit->paste();
        QCOMPARE(form.commentText(), QString(10000, QLatin1Char('x')));
        form.commentEdit->clear();
        // 9996 + 2 + 2 is exactly 10000 after "\r\nab"; the next "\r\n" would make 10002, so the
        // paste is cut before it.
        QApplication::clipboard()->setText(QString(9996, QLatin1Char('x')) + "\r\nab\r\ncd");
        form.commentEdit->paste();
        QCOMPARE(form.commentText(), QString(9996, QLatin1Char('x')) + "\r\nab");

        form.commentEdit->clear();
        form.commentEdit->insertPlainText(QString(9998, QLatin1Char('y')));
        // 9998 + 2 = 10000, so the Return fits and the following 'b' is refused.
        QTest::keyClick(form.commentEdit, Qt::Key_Return); // a line break is two characters
        QCOMPARE(form.commentText().size(), 10000);
        QTest::keyClick(form.commentEdit, Qt::Key_B); // full
        QCOMPARE(form.commentText().size(), 10000);
        QVERIFY(form.commentText().endsWith(QStringLiteral("y\r\n")));

        form.commentEdit->clear();
        form.commentEdit->insertPlainText(QString(9999, QLatin1Char('y')));
        // 9999 + 2 = 10001, so the Return is refused whole, yet a single 'z' still fits.
        QTest::keyClick(form.commentEdit, Qt::Key_Return); // would make 10001
        QCOMPARE(form.commentText().size(), 9999);
        QTest::keyClick(form.commentEdit, Qt::Key_Z); // the last one fits
        QCOMPARE(form.commentText().size(), 10000);

        // A character beyond 16 bits takes two places and is never split.
        form.commentEdit->clear();
        // The pasted character needs two UTF-16 places. 9999 + 2 is over the limit, so it is
        // dropped whole and not split in half.
        form.commentEdit->insertPlainText(QString(9999, QLatin1Char('y')));
        QApplication::clipboard()->setText(QString::fromUtf8("\xF0\x9F\x98\x80"));
        form.commentEdit->paste();
        QCOMPARE(form.commentText().size(), 9999);

        // Typing over a selection frees the selected characters first.
        form.commentEdit->selectAll();
        QTest::keyClick(form.commentEdit, Qt::Key_Q);
        QCOMPARE(form.commentText(), QStringLiteral("q"));
    }

    void commentLineBreaksAreCarriageReturnLineFeed()
    {
        ScriptedDesktop desktop;
        FeedbackWindow form(desktop, kProduct, kNoHost);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.commentEdit->setFocus();
        QTest::keyClicks(form.commentEdit, QStringLiteral("one"));
        QTest::keyClick(form.commentEdit, Qt::Key_Return);
        QTest::keyClicks(form.commentEdit, QStringLiteral("two"));
        QTest::keyClick(form.commentEdit, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(form.commentEdit, QStringLiteral("three"));
        // A plain Return and a Shift+Return both come out of commentText() as "\r\n".
        QCOMPARE(form.commentText(), QStringLiteral("one\r\ntwo\r\nthree"));
    }

    // Each trigger opens a modal window and returns only once that window closes. The zero timer
    // therefore runs inside the modal loop and reaches the window through activeModalWidget().
    void sendFeedbackMakesAFreshWindowEachTime()
    {
        ScriptedDesktop desktop;
        MainWindow app(desktop);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));

        QList<QPointer<FeedbackWindow>> seen;
        QStringList titles, comments;
        for (int round = 0; round < 2; ++round) {
            // Set up before the trigger, because control comes back only after the modal window
            // has closed.
            QTimer::singleShot(0, [&] {
                auto* form = qobject_cast<FeedbackWindow*>(QApplication::activeModalWidget());
                QVERIFY(form);
                seen << form;
                titles << form->windowTitle();
                comments << form->commentEdit->toPlainText();
                // The previous round typed text and chose Like; a fresh window must start empty
                // and unrated.
                QCOMPARE(form->rating(), FeedbackWindow::Rating::None);
                form->commentEdit->setPlainText(QStringLiteral("typed in round %1").arg(round));
                form->likeClicked();
                // Closing without sending makes no desktop call and lets the window free itself.
                form->close();
            });
            if (round == 0)
                app.sendFeedbackAction->trigger();
            else
                app.feedbackButton->click(); // the toolbar's "Feedback" does the same
            // Exactly one window per round, which shows that trigger() and click() each opened one
            // and waited for it to close.
            QCOMPARE(seen.size(), round + 1);
            // Freed once closed.
            QTRY_VERIFY(seen.last().isNull());
        }
        // Both ways in open the same titled window.
        QCOMPARE(titles, QStringList({"Stampreel feedback", "Stampreel feedback"}));
        QCOMPARE(comments, QStringList({"", ""}));
        QVERIFY(desktop.calls.isEmpty());
    }
};

STAMPREEL_TEST_MAIN(TestFeedbackWindow)
#include "test_feedback_window.moc"
