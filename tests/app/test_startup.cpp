#include "platform/applock.h"
#include "support/testing.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

// The real program, started as a user would start it.
class TestStartup : public QObject {
    Q_OBJECT

    // Whether the process has its handler for the end signal in place.
    static bool catchesSigterm(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }

    QProcessEnvironment environment(const QTemporaryDir& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        return env;
    }

private slots:
    void secondCopyRunsBesideTheFirstAndBothEndWithCodeZero()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile::setPermissions(home.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString lock = home.filePath(QStringLiteral("ZOMTRIX_Stampreel.lock"));
        QProcess first, second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(environment(home));
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QStringLiteral(STAMPREEL_EXE), {});
            QVERIFY(p->waitForStarted());
            // The lock is taken once the program listens for the end signal.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), 30000);
        }
        // The second copy's attempt at the lock failed quietly; it runs on.
        QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(second.processId()), 30000);
        QTest::qWait(1000);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(second.state(), QProcess::Running);

        // The session asking a copy to end is the close box: code 0.
        for (QProcess* p : {&second, &first}) {
            ::kill(pid_t(p->processId()), SIGTERM);
            QVERIFY(p->waitForFinished(10000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
    }

    // A copy of the program without its version block stops start-up with
    // its error box. Asked to end while that box waits, the program ends
    // there with code 0 instead of going on to open its window.
    void endSignalDuringTheStartUpBoxEndsWithCodeZero()
    {
        const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
        if (objcopy.isEmpty())
            QSKIP("objcopy is needed to take the version block out");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile::setPermissions(home.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString copy = home.filePath(QStringLiteral("stampreel"));
        QCOMPARE(QProcess::execute(objcopy, {QStringLiteral("--remove-section=.stampreel_ver"),
                                             QStringLiteral(STAMPREEL_EXE), copy}),
                 0);

        QProcess program;
        program.setProcessEnvironment(environment(home));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(copy, {});
        QVERIFY(program.waitForStarted());
        // The lock comes just before the window, whose creation shows the box.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.filePath(QStringLiteral("ZOMTRIX_Stampreel.lock"))),
                                 30000);
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);

        ::kill(pid_t(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        QVERIFY2(ended, "the program went on running after the end signal");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

STAMPREEL_TEST_MAIN(TestStartup)
#include "test_startup.moc"
