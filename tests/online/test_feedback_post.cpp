// The feedback window against real local services: what arrives, which
// replies count as delivered, the fall-back to plain HTTP, and the wait.
#include "feedbackserver.h"

#include "online/feedbackwindow.h"
#include "online/postform.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace FeedbackTest;

namespace {

// The second value is what the server must receive as "version" and the third as "appname", as
// fieldsArriveInOrder expects them.
const FeedbackProduct kProduct{QStringLiteral("Stampreel"), QStringLiteral("2.7"),
                               QStringLiteral("ZOMTRIX - Stampreel")};
// A lone carriage return with no line feed. It separates the paragraphs of the reply boxes and
// joins the rating line to the comment in the sent feedback field.
const QString kCR(QChar(13));

// Compared whole with QCOMPARE, so the box text must match exactly, down to the two bare carriage
// returns between the sentences.
const QString kSuccessText = "Your feedback is received." + kCR + kCR + "Thank you!";
const QString kFailureText =
    "Something went wrong. Your feedback could not be delivered." + kCR + kCR + "Please try again later.";

// Holds a scripted desktop, which records every message box in desktop.messages, and a guarded
// pointer to a window on the heap. After a delivery the window frees itself, the QPointer turns
// null, and the tests wait for that with QTRY_VERIFY.
struct Window {
    ScriptedDesktop desktop;
    QPointer<FeedbackWindow> form;

    explicit Window(const QString& host)
    {
        form = new FeedbackWindow(desktop, kProduct, host);
        form->show();
    }
    // If the window already freed itself, data() is null and deleting a null pointer does nothing,
    // so the helper is torn down correctly either way.
    ~Window() { delete form.data(); }

    // Types the comment rather than setting it. For example, "a\nb" becomes "a", then the Return
    // key, then "b". An empty comment gives one empty part, so nothing is inserted. The address
    // goes in exactly as given, so any trimming is left to the window, and Rating::None clicks
    // neither panel.
    void fill(const QString& comment, const QString& email, FeedbackWindow::Rating rating)
    {
        form->commentEdit->setFocus();
        // Typed, so that line breaks are what the box makes of the Enter key.
        const QStringList lines = comment.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Return goes only between parts, so a trailing '\n' in the comment still ends in a
            // Return followed by an empty insert.
            if (i > 0)
                QTest::keyClick(form->commentEdit, Qt::Key_Return);
            form->commentEdit->insertPlainText(lines[i]);
        }
        form->emailEdit->setText(email);
        if (rating == FeedbackWindow::Rating::Like)
            form->likeClicked();
        else if (rating == FeedbackWindow::Rating::Dislike)
            form->dislikeClicked();
    }
};

} // namespace

// All tests share one temporary folder and one set of certificates. initTestCase must run before
// anything posts, because it installs the CA file.
class TestFeedbackPost : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    Testing::Certificates m_certs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The certificate files live in m_dir, so the folder must outlive every test in this
        // class.
        m_certs = Testing::makeCertificates(m_dir.path());
        // Installs the generated CA file on PostFormControl for all later posts, which is what
        // lets the HTTPS attempt reach the test server at all.
        PostFormControl::setCaBundle(m_certs.caFile);
    }

    // Each of the three cases runs twice: once against a server that speaks HTTPS, and once
    // against a plain-only server, which forces the fall-back path.
    void fieldsArriveInOrder_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("rating");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<QString>("sentEmail");

        const QString tricky = QString::fromUtf8("Line one & more = fun\n"
                                                 "\xC3\x84rger \xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC\n"
                                                 "50% + 1");
        // The same text as tricky, with each '\n' turned into "\r\n", which is how the comment box
        // reports a typed Return.
        const QString trickySent = QString::fromUtf8("Line one & more = fun\r\n"
                                                     "\xC3\x84rger \xC3\xBC\xC3\x9F "
                                                     "\xE6\x97\xA5\xE6\x9C\xAC\r\n"
                                                     "50% + 1");
        for (const bool secure : {true, false}) {
            const char* over = secure ? "HTTPS" : "HTTP after HTTPS failed";
            QTest::addRow("%s: like, line breaks, signs, non-ASCII, address", over)
                << secure << tricky << " a@b.c " << int(FeedbackWindow::Rating::Like)
                << "I like it!" + kCR + trickySent << "a@b.c";
            // An empty address sends no email field at all, and Dislike uses its own prefix line.
            QTest::addRow("%s: dislike, no address", over)
                << secure << "Too slow"
                << "" << int(FeedbackWindow::Rating::Dislike) << "I dislike it!" + kCR + "Too slow"
                << "";
            // "  \n\tJust this  \n \n" arrives as just "Just this": blanks, tabs and line breaks
            // at both ends are dropped. An address of three blanks counts as none and is not sent.
            QTest::addRow("%s: no rating, blanks around", over)
                << secure << "  \n\tJust this  \n \n"
                << "   " << int(FeedbackWindow::Rating::None) << "Just this"
                << "";
        }
    }
    void fieldsArriveInOrder()
    {
        QFETCH(bool, secure);
        QFETCH(QString, comment);
        QFETCH(QString, email);
        QFETCH(int, rating);
        QFETCH(QString, feedback);
        QFETCH(QString, sentEmail);

        // The plain server alone also stands for "HTTPS is down": the secure
        // attempt fails on it and the plain one follows.
        FeedbackServer server(secure ? &m_certs : nullptr);
        // The server must start listening first; otherwise every check below would only report its
        // absence.
        QVERIFY(server.ok());
        Window w(server.host());
        w.fill(comment, email, FeedbackWindow::Rating(rating));

        // The checks that follow run with no wait, so the click returns only after the post and
        // its reply box are done.
        QTest::mouseClick(w.form->sendButton, Qt::LeftButton);

        const QList<Received> got = server.received();
        // Exactly one post, even in the fall-back rows: the failed secure attempt is never
        // recorded as a received request.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].path, QStringLiteral("/php/feedback.php"));
        // A list comparison, so both the order and the values count: cmd, appname, version and
        // feedback, then email last and only when non-empty.
        Fields expected{{"cmd", "feedback"},
                        {"appname", "ZOMTRIX - Stampreel"},
                        {"version", "2.7"},
                        {"feedback", feedback}};
        if (!sentEmail.isEmpty())
            expected.append({"email", sentEmail});
        QCOMPARE(got[0].fields, expected);

        QCOMPARE(w.desktop.messages.size(), 1);
        QCOMPARE(w.desktop.messages[0].caption, QStringLiteral("Success"));
        QCOMPARE(w.desktop.messages[0].text, kSuccessText);
        QCOMPARE(w.desktop.messages[0].icon, Desktop::Icon::Information);
        // Delivered: the window closes and frees itself.
        QTRY_VERIFY(w.form.isNull());
    }

    // Only a reply that reads exactly "OK" once blanks, tabs and line breaks are trimmed from both
    // ends counts as delivered. A different case, a trailing full stop, a second line or an empty
    // body each count as failure.
    void replies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("OK") << "OK" << true;
        QTest::newRow("blanks and a line break around") << "  OK \r\n" << true;
        QTest::newRow("tabs and line feeds around") << "\n\tOK\n\n" << true;
        QTest::newRow("other case") << "ok" << false;
        QTest::newRow("full stop") << "OK." << false;
        QTest::newRow("second line") << "OK\nmore" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("refusal") << "ERROR: flood" << false;
    }
    void replies()
    {
        QFETCH(QString, reply);
        QFETCH(bool, delivered);
        // The HTTPS server answers the first attempt, so only the reply text decides the outcome
        // here.
        FeedbackServer server(&m_certs);
        QVERIFY(server.ok());
        server.setReply(reply);
        Window w(server.host());
        w.fill(QStringLiteral("Hello"), QStringLiteral("me@example.org"), FeedbackWindow::Rating::Dislike);

        // Calls send() directly, skipping the button; the outcome is the same as in
        // fieldsArriveInOrder.
        w.form->send();
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(w.desktop.messages.size(), 1);
        const auto& box = w.desktop.messages[0];
        if (delivered) {
            QCOMPARE(box.caption, QStringLiteral("Success"));
            QTRY_VERIFY(w.form.isNull());
        } else {
            QCOMPARE(box.caption, QStringLiteral("Failure"));
            QCOMPARE(box.text, kFailureText);
            QCOMPARE(box.icon, Desktop::Icon::Error);
            // Everything stays for another try.
            QTest::qWait(0);
            // The zero wait lets deferred deletions run first, so a window that had scheduled its
            // own deletion would already be null here.
            QVERIFY(!w.form.isNull());
            QVERIFY(w.form->isVisible());
            QCOMPARE(w.form->commentEdit->toPlainText(), QStringLiteral("Hello"));
            QCOMPARE(w.form->emailEdit->text(), QStringLiteral("me@example.org"));
            QCOMPARE(w.form->rating(), FeedbackWindow::Rating::Dislike);
        }
    }

    void bothDownKeepsEverythingForAnotherTry()
    {
        // Nothing listens on this port, so both the HTTPS and the plain attempt fail.
        const int port = Testing::closedPort();
        Window w(QStringLiteral("127.0.0.1:%1").arg(port));
        const QString comment = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                  "e");
        // The leading blank stays in the box on failure and is trimmed only in what is sent.
        w.fill(comment, QStringLiteral(" x@y.z"), FeedbackWindow::Rating::Like);

        w.form->send();
        QCOMPARE(w.desktop.messages.size(), 1);
        QCOMPARE(w.desktop.messages[0].caption, QStringLiteral("Failure"));
        QCOMPARE(w.desktop.messages[0].text, kFailureText);
        QCOMPARE(w.desktop.messages[0].icon, Desktop::Icon::Error);
        QTest::qWait(0);
        QVERIFY(!w.form.isNull());
        QCOMPARE(w.form->commentEdit->toPlainText(), comment);
        QCOMPARE(w.form->emailEdit->text(), QStringLiteral(" x@y.z"));
        QCOMPARE(w.form->rating(), FeedbackWindow::Rating::Like);
        // The busy cursor must be taken back on the failure path as well.
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // The service is back: Send again delivers the same feedback.
        FeedbackServer server(nullptr, port);
        // The port was free before, but another process may have taken it since; the test skips
        // instead of failing on that.
        if (!server.ok())
            QSKIP("the released port was taken meanwhile");
        w.form->send();
        QCOMPARE(server.received().size(), 1);
        // Index 3 is feedback and index 4 is email, in the order checked in fieldsArriveInOrder.
        // value() gives an empty pair for a missing index, so an absent field fails the
        // comparison.
        QCOMPARE(server.received()[0].fields.value(3).second, "I like it!" + kCR + comment);
        QCOMPARE(server.received()[0].fields.value(4).second, QStringLiteral("x@y.z"));
        QCOMPARE(w.desktop.messages.size(), 2);
        QCOMPARE(w.desktop.messages[1].caption, QStringLiteral("Success"));
    }

    void waitKeepsPaintingWithBusyCursor()
    {
        FeedbackServer server;
        QVERIFY(server.ok());
        // The reply comes 1.5 s late, so the timer at 500 ms fires while send() is still waiting.
        server.setDelayMs(1500);
        Window w(server.host());
        w.fill(QStringLiteral("Take your time"), QString(), FeedbackWindow::Rating::None);

        bool sawWait = false;
        bool closeRefused = false;
        bool cursorBusy = false;
        // The timer can only fire if send() runs an event loop while it waits; a blocking wait
        // would leave all three flags false.
        QTimer::singleShot(500, [&] {
            // This timer firing at all shows the wait keeps the loop running.
            sawWait = w.form && w.form->isPosting();
            cursorBusy =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
            // A close attempt during the post must be refused; closeRefused reads the visibility
            // afterwards.
            w.form->close(); // the close box while waiting
            closeRefused = w.form && w.form->isVisible();
        });
        w.form->send();
        QVERIFY(sawWait);
        QVERIFY(cursorBusy);
        QVERIFY(closeRefused);
        // Once send() returns, the busy cursor has been taken back off.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(w.desktop.messages.size(), 1);
        QCOMPARE(w.desktop.messages[0].caption, QStringLiteral("Success"));
        QTRY_VERIFY(w.form.isNull());
    }

    void silentServerTimesOut()
    {
        // The plain service takes the post but answers "OK" only long after
        // the time-out: an unbounded wait would count it delivered.
        FeedbackServer server;
        QVERIFY(server.ok());
        // 8 s lies beyond the time-out, so the reply comes only after the window has given up.
        server.setDelayMs(8000);
        Window w(server.host());
        w.fill(QStringLiteral("Anyone there?"), QString(), FeedbackWindow::Rating::None);
        w.form->send();
        // The request did arrive, so the failure comes from the unanswered wait and not from a
        // refused connection.
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(w.desktop.messages.size(), 1);
        QCOMPARE(w.desktop.messages[0].caption, QStringLiteral("Failure"));
        QVERIFY(!w.form.isNull());
    }

    // The program leaving its loops while the posts wait: neither the
    // time-outs nor a failure box may hold it up. Last, because once exit()
    // was called outside the main loop every later nested loop ends at once.
    void quittingCutsThePostsShort()
    {
        // Its port is the target for both attempts, so without the exit below each attempt would
        // run to its time-out.
        Testing::SilentServer silent;
        Window w(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
        w.fill(QStringLiteral("Bye"), QString(), FeedbackWindow::Rating::Like);
        // The exit at 300 ms must end the loops send() is waiting in.
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        w.form->send();
        const qint64 took = clock.elapsed();
        qInfo("the send step returned %lld ms after it began", took);
        // Both time-outs would take six seconds.
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        // After quitting, no failure box is shown, the window stays, and neither the posting state
        // nor the busy cursor is left behind.
        QCOMPARE(w.desktop.messages.size(), 0);
        QVERIFY(!w.form.isNull());
        QVERIFY(!w.form->isPosting());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }
};

STAMPREEL_TEST_MAIN(TestFeedbackPost)
#include "test_feedback_post.moc"
