// The real program, built against the local stand-in service, on a virtual
// X display: the notice, the settings file, the day's count across restarts,
// and a prompt exit while the service holds the request open.
#include "support/testing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

#ifndef STAMPREEL_LOCAL_EXE
// Both default to empty, which makes initTestCase skip when the build provides no executables.
#define STAMPREEL_LOCAL_EXE ""
#define STAMPREEL_SERVICE_EXE ""
#endif

namespace {

// Returns the program's standard output, or an empty string if it has not finished within ten
// seconds; the window lookups treat both cases as no window.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// A failed check leaves no program running behind it.
struct EndsWithScope {
    // Held by reference, so the QProcess must be declared before the guard and outlive it.
    QProcess& process;
    ~EndsWithScope()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

class TestUpdateEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // One virtual display for the whole test case; m_display holds its name in the ":N" form.
    QProcess m_xvfb;
    QString m_display;
    // One service process reused by the tests; startService stops any earlier one first.
    QProcess m_service;
    QString m_serviceOutput;
    int m_servicePort = 0; // the port the stand-in chose for itself

    // startProgram points XDG_CONFIG_HOME at m_home/config, so the program's settings land in this
    // file.
    QString settingsFile() const { return m_home.filePath(QStringLiteral("config/ZOMTRIX/Stampreel.ini")); }

    QString setting(const QString& name) const
    {
        // A fresh QSettings on each call reads the file as the program left it after it ended.
        return QSettings(settingsFile(), QSettings::IniFormat)
            .value(QStringLiteral("Settings/") + name)
            .toString();
    }

    // On a port of its own choosing, so that test runs of other build
    // folders at the same time never meet it.
    bool startService(const QStringList& extra)
    {
        stopService();
        m_serviceOutput.clear();
        // Cleared first, so a failed start leaves port 0 rather than an old one.
        m_servicePort = 0;
        // Standard error goes to the test's own output, while standard output is captured for
        // serviceSaid.
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(QStringLiteral(STAMPREEL_SERVICE_EXE),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra);
        if (!m_service.waitForStarted(5000))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)\n"));
        QElapsedTimer clock;
        clock.start();
        // Waits for the first complete line, up to ten seconds; the pattern then requires that it
        // announce the plain port.
        while (!serviceSaid(QStringLiteral("\n")) && clock.elapsed() < 10000)
            m_service.waitForReadyRead(100);
        const QRegularExpressionMatch m = listening.match(m_serviceOutput);
        if (!m.hasMatch())
            return false;
        m_servicePort = m.captured(1).toInt();
        return m_servicePort > 0;
    }

    // Adds new output to everything read since the last start and searches all of it, so text
    // counts even if an earlier call already read it.
    bool serviceSaid(const QString& text)
    {
        m_serviceOutput += QString::fromUtf8(m_service.readAllStandardOutput());
        return m_serviceOutput.contains(text);
    }

    void stopService()
    {
        if (m_service.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_service.processId()), SIGTERM);
        if (!m_service.waitForFinished(5000)) {
            m_service.kill();
            m_service.waitForFinished(5000);
        }
        // Collects what the service printed while shutting down.
        m_serviceOutput += QString::fromUtf8(m_service.readAllStandardOutput());
    }

    void startProgram(QProcess& program)
    {
        // The program gets the virtual display, configuration and runtime folders inside the
        // temporary home, and the service's chosen port through the environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("STAMPREEL_LOCAL_SERVICE_PORT"), QString::number(m_servicePort));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(STAMPREEL_LOCAL_EXE), {});
        QVERIFY(program.waitForStarted(10000));
    }

    // Asks the program to end as the session would, and how long it took.
    qint64 quit(QProcess& program)
    {
        // Measures from the signal to the exit and returns -1 if the program has not ended within
        // 20 seconds, after killing it.
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished(5000);
            return -1;
        }
        return clock.elapsed();
    }

    // The notice window as the window system sees it, empty when there is none.
    QString noticeInfo() { return windowInfo(QStringLiteral("UPDATE AVAILABLE")); }

    // A shown window whose title begins with the text, as the window system
    // sees it; empty when there is none.
    QString windowInfo(const QString& title)
    {
        const QString tree =
            run(QStringLiteral("xwininfo"),
                {QStringLiteral("-display"), m_display, QStringLiteral("-root"), QStringLiteral("-tree")});
        // Each line of the tree gives a window id and its quoted title; windows with no quoted
        // title never match.
        static const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"(.*)\"(.*)$"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(tree); it.hasNext();) {
            const auto m = it.next();
            if (!m.captured(2).startsWith(title))
                continue;
            const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), m_display,
                                                                  QStringLiteral("-id"), m.captured(1)});
            // Only a mapped window is reported, so a window that exists but is hidden counts as
            // none.
            if (info.contains(QStringLiteral("IsViewable")))
                return info;
        }
        return QString();
    }

    // Asked to end, the program ends within two seconds, normally, with code 0.
    void quitsAtOnceWithCodeZero(QProcess& program)
    {
        const qint64 took = quit(program);
        qInfo("ended %lld ms after being asked", took);
        // took >= 0 also excludes the -1 that quit returns after a forced kill.
        QVERIFY2(took >= 0 && took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        if (QStringLiteral(STAMPREEL_LOCAL_EXE).isEmpty())
            QSKIP("the stand-in service is not built");
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
            QSKIP("Xvfb and xwininfo are needed");
        QVERIFY(m_home.isValid());
        // The XDG base directory rules require the runtime folder to be owned by the user with
        // mode 0700, which the permissions below set.
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("runtime")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Xvfb picks a free display itself and tells us which; -noreset keeps
        // it from restarting (and refusing clients) whenever the last one leaves.
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-noreset"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        // With -displayfd 1, Xvfb writes the display number and a newline to standard output once
        // it is ready; this waits up to 20 seconds for that line.
        while (!out.contains('\n') && clock.elapsed() < 20000) {
            m_xvfb.waitForReadyRead(200);
            out += m_xvfb.readAllStandardOutput();
        }
        QVERIFY2(out.contains('\n'), "Xvfb did not start");
        // Output such as "5\n" becomes the display name ":5".
        m_display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    }

    void cleanupTestCase()
    {
        stopService();
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000))
                m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }

    void noticeAppearsAndTheDayIsCounted()
    {
        QVERIFY(startService({QStringLiteral("--version"), QStringLiteral("9.9"), QStringLiteral("--url"),
                              QStringLiteral("https://dl.example/stampreel-9.9.zip")}));
        // Both runs share the temporary home, so the day's count must read 1 after the first start
        // and 2 after the second.
        for (int run = 1; run <= 2; ++run) {
            QProcess program;
            EndsWithScope guard{program};
            QElapsedTimer clock;
            clock.start();
            startProgram(program);
            QTRY_VERIFY_WITH_TIMEOUT(!noticeInfo().isEmpty(), 20000);
            const qint64 shownAfter = clock.elapsed();
            qInfo("run %d: notice shown %lld ms after start", run, shownAfter);
            // The notice is expected to appear no sooner than one second after start.
            QVERIFY2(shownAfter >= 1000, qPrintable(QString::number(shownAfter)));
            // Once its opening animation has ended.
            QTRY_VERIFY_WITH_TIMEOUT(
                noticeInfo().contains(QRegularExpression(QStringLiteral("Width:\\s+320\\b"))), 5000);
            const QString info = noticeInfo();
            // On the 1920-pixel-wide screen, 1920 − 320 − 5 = 1595 puts the notice five pixels
            // from the right edge, matching its Y of 5 from the top.
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+1595\\b"))),
                     qPrintable(info));
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+5\\b"))),
                     qPrintable(info));
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Width:\\s+320\\b"))), qPrintable(info));
            QCOMPARE(quit(program) >= 0, true);
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);

            QCOMPARE(setting(QStringLiteral("LastUpdateCheckCount")), QString::number(run));
            QCOMPARE(setting(QStringLiteral("CurrentVersion")), QStringLiteral("9.9"));
            QVERIFY(!setting(QStringLiteral("LastUpdateCheck")).isEmpty());
            QVERIFY(!setting(QStringLiteral("InstalledVersion")).isEmpty());
            // The address is expected to be stored as uppercase hex digits rather than as plain
            // text.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]+$"))
                        .match(setting(QStringLiteral("CurrentURL")))
                        .hasMatch());
        }
        // Searches the output gathered across both runs.
        QVERIFY(serviceSaid(QStringLiteral("cmd = check")));
        QVERIFY(serviceSaid(QStringLiteral("appname = ZOMTRIX - Stampreel")));
        QVERIFY(serviceSaid(QStringLiteral("local = ")));
        // Exactly one check request for each start.
        QCOMPARE(m_serviceOutput.count(QStringLiteral("http /php/check2.php")), 2);

        // The machine is known by an identifier of this program's own, the
        // same at every start, and never by its raw machine ID.
        static const QRegularExpression guidLine(QStringLiteral("^  guid = (.*)$"),
                                                 QRegularExpression::MultilineOption);
        QStringList sent;
        for (auto it = guidLine.globalMatch(m_serviceOutput); it.hasNext();)
            sent += it.next().captured(1);
        // One guid per request, and it must be the same on both runs.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1], sent[0]);
        QFile machineId(QStringLiteral("/etc/machine-id"));
        // Checked only where the machine ID file is readable; the pattern is the UUID version 4
        // layout, and neither the raw ID's first eight characters nor the whole ID with dashes
        // removed may appear.
        if (machineId.open(QIODevice::ReadOnly)) {
            QVERIFY2(
                QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(sent[0])
                    .hasMatch(),
                qPrintable(sent[0]));
            const QString raw = QString::fromLatin1(machineId.readAll().trimmed());
            QVERIFY(!sent[0].contains(raw.left(8)));
            QVERIFY(QString(sent[0]).remove(QLatin1Char('-')) != raw);
        }
    }

    // The service's important message holds the check; the program still
    // ends at once when asked.
    void quitWhileTheImportantMessageIsShown()
    {
        QVERIFY(startService({QStringLiteral("--version"), QStringLiteral("9.9"),
                              QStringLiteral("--important"), QStringLiteral("Please read this.")}));
        QProcess program;
        EndsWithScope guard{program};
        startProgram(program);
        // The important message window is expected before the notice.
        QTRY_VERIFY_WITH_TIMEOUT(!windowInfo(QStringLiteral("IMPORTANT")).isEmpty(), 20000);
        // The notice waits for the message to be closed.
        QTest::qWait(500);
        // Half a second after the message appears, the notice must still be absent.
        QVERIFY(noticeInfo().isEmpty());
        quitsAtOnceWithCodeZero(program);
        stopService();
    }

    void quitWhileTheServiceHoldsTheRequest()
    {
        // The service keeps the check request open for 60 seconds before answering.
        QVERIFY(startService({QStringLiteral("--hold-ms"), QStringLiteral("60000")}));
        QProcess program;
        EndsWithScope guard{program};
        startProgram(program);
        QElapsedTimer clock;
        clock.start();
        // Quits only once the service has logged the request, so the program is in the middle of
        // it when asked to end.
        while (!serviceSaid(QStringLiteral("http /php/check2.php")) && clock.elapsed() < 20000)
            m_service.waitForReadyRead(100);
        QVERIFY(serviceSaid(QStringLiteral("http /php/check2.php")));
        // Must end within two seconds, although the request would stay open for a minute.
        quitsAtOnceWithCodeZero(program);
        stopService();
    }
};

STAMPREEL_TEST_MAIN(TestUpdateEndToEnd)
#include "test_update_e2e.moc"
