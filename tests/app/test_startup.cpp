#include "support/testing.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>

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

    // Whether the process holds a shared lock on the file with that inode,
    // as the system's table of file locks tells.
    static bool holdsSharedLock(qint64 pid, quint64 inode)
    {
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            // "1: FLOCK ADVISORY READ <pid> <major>:<minor>:<inode> 0 EOF"
            if (f.size() >= 6 && f[1] == "FLOCK" && f[3] == "READ" && f[4].toLongLong() == pid &&
                f[5].split(':').value(2).toULongLong() == inode)
                return true;
        }
        return false;
    }

    // Whether another process could take the lock for itself now.
    static bool lockIsFree(const QString& path)
    {
        QProcess probe;
        probe.start(QStringLiteral("flock"),
                    {QStringLiteral("-n"), QStringLiteral("-x"), path, QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit)
            return false;
        return probe.exitCode() == 0;
    }

private slots:
    void secondCopyRunsBesideTheFirstAndBothEndWithCodeZero()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile::setPermissions(home.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString lock = home.filePath(QStringLiteral("ZOMTRIX_Stampreel.lock"));
        QVERIFY(lockIsFree(lock));
        QProcess first, second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(environment(home));
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QStringLiteral(STAMPREEL_EXE), {});
            QVERIFY(p->waitForStarted());
            // Every copy takes its share of the lock, the second as well.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), 30000);
            struct stat file {};
            QCOMPARE(::stat(QFile::encodeName(lock).constData(), &file), 0);
            QTRY_VERIFY_WITH_TIMEOUT(holdsSharedLock(p->processId(), file.st_ino), 30000);
            QVERIFY(!lockIsFree(lock));
        }
        QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(second.processId()), 30000);
        QTest::qWait(1000);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(second.state(), QProcess::Running);

        // The session asking a copy to end is the close box: code 0. The lock
        // stays held while any copy runs, and is free once the last has ended.
        for (QProcess* p : {&first, &second}) {
            ::kill(pid_t(p->processId()), SIGTERM);
            QVERIFY(p->waitForFinished(10000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            QCOMPARE(lockIsFree(lock), p == &second);
            QVERIFY(QFileInfo::exists(lock));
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
