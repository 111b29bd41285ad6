// The online parts against the project's stand-in service made to misbehave
// as anyone on the path of a plain-HTTP request could: markup and megabytes in
// the important message, a reply that trickles in, an endless address. Also
// what the request gives away about the machine.
#include "online/check.h"
#include "online/feedbackwindow.h"
#include "online/messages.h"
#include "online/postform.h"
#include "online/service.h"
#include "online/updatenotice.h"
#include "platform/qtdesktop.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>

#ifndef STAMPREEL_SERVICE_EXE
#define STAMPREEL_SERVICE_EXE ""
#endif

namespace {

const QString kCaption = QStringLiteral("ZOMTRIX - Stampreel");

// The stand-in service as its own process on a free port.
class StandIn {
public:
    ~StandIn() { stop(); }

    bool start(const QStringList& args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(STAMPREEL_SERVICE_EXE),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
        if (!m_process.waitForStarted(5000))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)\n"));
        QElapsedTimer clock;
        clock.start();
        while (!output().contains(QLatin1Char('\n')) && clock.elapsed() < 10000)
            m_process.waitForReadyRead(100);
        const QRegularExpressionMatch m = listening.match(m_output);
        m_port = m.hasMatch() ? m.captured(1).toInt() : 0;
        return m_port > 0;
    }

    // Both schemes go to the one port: the secure attempt fails on the plain
    // server and the request goes out again over plain HTTP.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // Everything the service has printed so far.
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QString m_output;
    int m_port = 0;
};

// The system's surroundings (machine identifier, message box on the
// user-interface thread), with a settings file of the test's own and the
// stand-in as the service.
struct StandInEnvironment : SystemCheckEnvironment {
    using SystemCheckEnvironment::SystemCheckEnvironment;
    QString iniFile, host;
    std::shared_ptr<SettingsStore> openSettings() override
    {
        return std::make_shared<SettingsStore>(iniFile);
    }
    QString serviceHost() override { return host; }
};

QMessageBox* shownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// What a message box showed, taken while it was open.
struct SeenBox {
    bool seen = false;
    QString caption;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QRect frame;    // the box on the screen
    QRect okButton; // the OK button on the screen
    QRect screen;   // the screen's available room
    bool checkEnded = false;
};

// Runs the whole check on its own thread, as the program does, with the real
// desktop's message box. When the box comes, `inside` runs while it is open;
// then the box is closed with its OK button, by the mouse.
SeenBox runCheckAndAnswerTheBox(StandInEnvironment& env, const QString& screenshot,
                                const std::function<void(QMessageBox*, QLabel*)>& inside = {})
{
    SeenBox seen;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = shownBox();
        if (!box || seen.seen)
            return;
        seen.seen = true;
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.caption = box->windowTitle();
        if (label) {
            seen.text = label->text();
            seen.format = label->textFormat();
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.frame = box->frameGeometry();
        if (ok && ok->isVisible())
            seen.okButton = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        seen.screen = box->screen()->availableGeometry();
        Testing::saveScreenshot(box, screenshot);
        if (inside && label)
            inside(box, label);
        if (ok)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    });
    poll.start();
    UpdateState state;
    {
        // Shared, as the window holds it; destroying the checker waits for it.
        auto shared = std::shared_ptr<CheckEnvironment>(&env, [](CheckEnvironment*) {});
        TChecker checker(shared, state, kCaption, QStringLiteral("2.2"));
        seen.checkEnded =
            QTest::qWaitFor([&] { return state.CheckerDone.load(std::memory_order_acquire); }, 30000);
    }
    return seen;
}

} // namespace

// Records every address that anything in this process asks the desktop to
// open through Qt, links in labels included.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls += url; }
};

class TestHostileService : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    OpenedUrls m_opened;
    int m_file = 0;

    QString newIniFile() { return m_folder.filePath(QStringLiteral("settings%1.ini").arg(++m_file)); }

private slots:
    void initTestCase()
    {
        if (QStringLiteral(STAMPREEL_SERVICE_EXE).isEmpty())
            QSKIP("the stand-in service is not built");
        QVERIFY(m_folder.isValid());
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_opened, "open");
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    // A link in the message must not become something to click that opens a
    // local file, around the rule that only web addresses are opened.
    void markupInTheImportantMessageIsShownAsText()
    {
        const QString markup = QStringLiteral("<a href='file:///etc/passwd'>Read me</a> <b>now</b>");
        StandIn service;
        QVERIFY(service.start(
            {QStringLiteral("--version"), QStringLiteral("2.2"), QStringLiteral("--important"), markup}));
        QtDesktop desktop;
        StandInEnvironment env(desktop);
        env.iniFile = newIniFile();
        env.host = service.host();
        m_opened.urls.clear();

        const SeenBox box =
            runCheckAndAnswerTheBox(env, QStringLiteral("important-markup"), [](QMessageBox*, QLabel* label) {
                // Click all over the text, wherever a link could be.
                for (int y = 1; y < label->height(); y += 3)
                    for (int x = 1; x < label->width(); x += 5)
                        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
            });
        QVERIFY(box.seen);
        QVERIFY(box.checkEnded);
        QCOMPARE(box.caption, QStringLiteral("IMPORTANT"));
        QCOMPARE(m_opened.urls, QList<QUrl>());
        QCOMPARE(box.text, markup);
        QCOMPARE(box.format, Qt::PlainText);
    }

    // Hundreds of kilobytes in one message: the box shows the first 2,000
    // characters and "...", and stays on the screen with its OK button,
    // whether the text breaks into many lines, into none, or into words.
    void longImportantMessageIsCutAndTheBoxFitsTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("line separators") << QString(QStringLiteral("x") + QChar(0x2028)).repeated(150000);
        QTest::newRow("one endless word") << QString(300000, QLatin1Char('a'));
        QTest::newRow("words") << QStringLiteral("word ").repeated(60000);
    }
    void longImportantMessageIsCutAndTheBoxFitsTheScreen()
    {
        QFETCH(QString, text);
        const QString file = m_folder.filePath(QStringLiteral("important%1.txt").arg(++m_file));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text.toUtf8());
        }
        StandIn service;
        QVERIFY(service.start(
            {QStringLiteral("--version"), QStringLiteral("2.2"), QStringLiteral("--important-file"), file}));
        QtDesktop desktop;
        StandInEnvironment env(desktop);
        env.iniFile = newIniFile();
        env.host = service.host();

        const SeenBox box = runCheckAndAnswerTheBox(env, QStringLiteral("important-long-%1").arg(m_file));
        QVERIFY(box.seen);
        QVERIFY(box.checkEnded);
        QCOMPARE(box.text.size(), 2003);
        QCOMPARE(box.text, text.left(2000) + QStringLiteral("..."));
        qInfo("box %dx%d at %d,%d on a screen of %dx%d", box.frame.width(), box.frame.height(), box.frame.x(),
              box.frame.y(), box.screen.width(), box.screen.height());
        QVERIFY2(box.screen.contains(box.frame), "the box reaches beyond the screen");
        QVERIFY(!box.okButton.isEmpty());
        QVERIFY2(box.screen.contains(box.okButton), "the OK button is off the screen");
    }

    // One byte a second: the update check's attempt ends ten seconds after
    // it began, and the check ends as a failed one.
    void updateAttemptEndsAtItsDeadline()
    {
        StandIn service;
        QVERIFY(service.start({QStringLiteral("--version"), QStringLiteral("9.9"),
                               QStringLiteral("--trickle-ms"), QStringLiteral("1000")}));
        ScriptedDesktop desktop;
        StandInEnvironment env(desktop);
        env.iniFile = newIniFile();
        env.host = service.host();
        UpdateState state;
        QElapsedTimer clock;
        clock.start();
        RunUpdateCheck(env, state, kCaption, QStringLiteral("2.2"));
        const qint64 took = clock.elapsed();
        qInfo("the check ended %lld ms after it began", took);
        QTRY_VERIFY(service.output().contains(QStringLiteral("http /php/check2.php")));
        QVERIFY2(took >= 9500 && took < 13000, qPrintable(QString::number(took)));
        QVERIFY(!state.UpdateMenuEnabled);
        QVERIFY(!state.NewVersionAvailable);
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^HTTPS Response:\r[^\r]+\r\rHTTP Response:\r[^\r]*timed out[^\r]*$"))
                     .match(ErrorLog::text())
                     .hasMatch(),
                 qPrintable(ErrorLog::text()));
        QVERIFY(!QSettings(env.iniFile, QSettings::IniFormat)
                     .contains(QStringLiteral("Settings/LastUpdateCheck")));
    }

    // One byte a second: the feedback attempt ends three seconds after it
    // began, the user is told, and the window takes Escape again at once.
    void feedbackAttemptEndsAtItsDeadline()
    {
        StandIn service;
        QVERIFY(service.start({QStringLiteral("--trickle-ms"), QStringLiteral("1000")}));
        ScriptedDesktop desktop;
        QPointer<FeedbackWindow> form = new FeedbackWindow(
            desktop, FeedbackProduct{QStringLiteral("Stampreel"), QStringLiteral("2.2"), kCaption},
            service.host());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->commentEdit->setFocus();
        QTest::keyClicks(form->commentEdit, QStringLiteral("Slow going"));

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form->sendButton, Qt::LeftButton);
        const qint64 took = clock.elapsed();
        qInfo("the send step ended %lld ms after it began", took);
        QTRY_VERIFY(service.output().contains(QStringLiteral("http /php/feedback.php")));
        QVERIFY2(took >= 2500 && took < 5500, qPrintable(QString::number(took)));
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].caption, QStringLiteral("Failure"));
        QVERIFY(!form.isNull());
        QCOMPARE(form->commentEdit->toPlainText(), QStringLiteral("Slow going"));

        QTest::keyClick(form->commentEdit, Qt::Key_Escape);
        QTRY_VERIFY(form.isNull());
    }

    // The "guid=" field: a version-4 GUID, the same at every run, that is
    // neither the machine ID nor what another program would derive from it.
    void sentIdentifierIsOursAlone()
    {
        const QByteArray machine =
            ReadMachineId({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
        if (machine.isEmpty())
            QSKIP("this machine has no machine ID");
        StandIn service;
        QVERIFY(service.start({QStringLiteral("--version"), QStringLiteral("2.2")}));
        ScriptedDesktop desktop;
        StandInEnvironment env(desktop);
        env.host = service.host();
        for (int run = 0; run < 2; ++run) {
            env.iniFile = newIniFile();
            UpdateState state;
            RunUpdateCheck(env, state, kCaption, QStringLiteral("2.2"));
            QVERIFY2(state.UpdateMenuEnabled, qPrintable(ErrorLog::text()));
        }
        static const QRegularExpression guidLine(QStringLiteral("^  guid = (.*)$"),
                                                 QRegularExpression::MultilineOption);
        const auto sentIds = [&] {
            QStringList found;
            for (auto it = guidLine.globalMatch(service.output()); it.hasNext();)
                found += it.next().captured(1);
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sentIds().size(), 2, 5000);
        const QStringList sent = sentIds();
        qInfo("sent: %s", qPrintable(sent[0]));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                     .match(sent[0])
                     .hasMatch(),
                 qPrintable(sent[0]));
        QCOMPARE(sent[1], sent[0]);
        const QString rawHex = QString::fromLatin1(machine.toHex());
        QVERIFY(QString(sent[0]).remove(QLatin1Char('-')) != rawHex);
        QVERIFY(!sent[0].contains(rawHex.left(8)));
        const QString otherProgram =
            AppSpecificMachineId(machine, QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
        QVERIFY(otherProgram != sent[0]);
    }

    // An address of 100,000 characters: the link opens the maker's web site,
    // and the settings file does not take the address (nor keep an older one).
    void overlongAddressOpensTheWebSiteAndIsNotStored()
    {
        StandIn service;
        QVERIFY(service.start({QStringLiteral("--version"), QStringLiteral("9.9"),
                               QStringLiteral("--url-length"), QStringLiteral("100000")}));
        ScriptedDesktop desktop;
        StandInEnvironment env(desktop);
        env.iniFile = newIniFile();
        env.host = service.host();
        QSettings(env.iniFile, QSettings::IniFormat)
            .setValue(QStringLiteral("Settings/CurrentURL"),
                      ScrambleText(QStringLiteral("https://dl.example/old.zip")));
        UpdateState state;
        RunUpdateCheck(env, state, kCaption, QStringLiteral("2.2"));
        QVERIFY2(state.UpdateMenuEnabled, qPrintable(ErrorLog::text()));
        QVERIFY(state.NewVersionAvailable);
        QCOMPARE(QSettings(env.iniFile, QSettings::IniFormat)
                     .value(QStringLiteral("Settings/CurrentVersion"))
                     .toString(),
                 QStringLiteral("9.9"));
        QCOMPARE(QSettings(env.iniFile, QSettings::IniFormat)
                     .value(QStringLiteral("Settings/CurrentURL"))
                     .toString(),
                 QString());
        QVERIFY2(QFileInfo(env.iniFile).size() < 4096,
                 qPrintable(QString::number(QFileInfo(env.iniFile).size())));

        UpdateNotice notice(desktop, QStringLiteral("Stampreel"), state.CurrentVersion, state.CurrentURL);
        QTRY_VERIFY(notice.isVisible());
        QTest::mouseClick(notice.downloadLink, Qt::LeftButton);
        QCOMPARE(desktop.argsOf(QStringLiteral("openUrl")), QStringList{MakerService::webSiteRoot()});
    }
};

STAMPREEL_TEST_MAIN(TestHostileService)
#include "test_hostile_service.moc"
