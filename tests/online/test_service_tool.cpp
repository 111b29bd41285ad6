// The local stand-in for the maker's web service, as a developer starts it:
// ports of its own choosing, both schemes, every field printed.
#include "online/postform.h"
#include "support/localservers.h"
#include "support/testing.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

#ifndef STAMPREEL_SERVICE_EXE
// Empty unless the build defines the executable, which makes initTestCase skip.
#define STAMPREEL_SERVICE_EXE ""
#endif

class TestServiceTool : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    Testing::Certificates m_certs;

    // Reads the output until the process ends or the text has come.
    static QString readUntil(QProcess& service, QString& output, const QString& text)
    {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < 10000 && service.state() != QProcess::NotRunning) {
            service.waitForReadyRead(100);
            output += QString::fromUtf8(service.readAllStandardOutput());
        }
        output += QString::fromUtf8(service.readAllStandardOutput());
        return output;
    }

    static void stop(QProcess& service)
    {
        if (service.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(service.processId()), SIGTERM);
        if (!service.waitForFinished(5000)) {
            service.kill();
            service.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        if (QStringLiteral(STAMPREEL_SERVICE_EXE).isEmpty())
            QSKIP("the stand-in service is not built");
        QVERIFY(m_folder.isValid());
        m_certs = Testing::makeCertificates(m_folder.path());
        PostFormControl::setCaBundle(m_certs.caFile);
    }

    // A certificate without --https-port: the secure side takes a free port
    // and says which, as the plain side does for --port 0.
    void bothSidesOnFreePorts()
    {
        QProcess service;
        service.setProcessChannelMode(QProcess::SeparateChannels);
        service.start(QStringLiteral(STAMPREEL_SERVICE_EXE),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert"),
                       m_certs.certFile, QStringLiteral("--key"), m_certs.keyFile,
                       QStringLiteral("--version"), QStringLiteral("9.9")});
        QVERIFY(service.waitForStarted(5000));
        QString output;
        // The https line comes after the http line, so waiting for it waits for both.
        readUntil(service, output, QStringLiteral("listening on https://"));
        const QString errors = QString::fromUtf8(service.readAllStandardError());
        // Requires the plain line first and then the secure one, each with its chosen port.
        static const QRegularExpression ports(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)\\n"
                           "listening on https://127\\.0\\.0\\.1:(\\d+)\\n"));
        const QRegularExpressionMatch m = ports.match(output);
        if (!m.hasMatch()) {
            // Stopped before QFAIL returns, so no service outlives the test.
            stop(service);
            QFAIL(qPrintable(output + errors));
        }
        const int plainPort = m.captured(1).toInt();
        const int securePort = m.captured(2).toInt();
        QVERIFY(plainPort > 0);
        QVERIFY(securePort > 0);
        // With --port 0 and no --https-port, each side is expected to pick its own free port, so
        // the two must differ.
        QVERIFY(plainPort != securePort);

        QString answer;
        QString feedbackReply;
        try {
            answer = PostForm(QStringLiteral("https://127.0.0.1:%1/php/check2.php").arg(securePort),
                              {QStringLiteral("cmd=check"), QStringLiteral("appname=A & B")}, 5000);
            feedbackReply = PostForm(QStringLiteral("http://127.0.0.1:%1/php/feedback.php").arg(plainPort),
                                     {QStringLiteral("cmd=feedback"), QStringLiteral("feedback=Hi")}, 5000);
        } catch (const std::exception& e) {
            stop(service);
            QFAIL(e.what());
        }
        // Waits until the service has printed the last field, so the logged output is complete
        // before it is stopped.
        readUntil(service, output, QStringLiteral("feedback = Hi"));
        stop(service);
        // The version comes from the --version argument given above.
        QVERIFY2(answer.startsWith(QStringLiteral("<version>9.9</version>\r\n")), qPrintable(answer));
        QCOMPARE(feedbackReply, QStringLiteral("OK\r\n"));
        QVERIFY2(output.contains(QStringLiteral("https /php/check2.php from 127.0.0.1\n"
                                                "  cmd = check\n"
                                                "  appname = A & B\n")),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("http /php/feedback.php from 127.0.0.1\n"
                                                "  cmd = feedback\n"
                                                "  feedback = Hi\n")),
                 qPrintable(output));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
    }
};

STAMPREEL_TEST_MAIN(TestServiceTool)
#include "test_service_tool.moc"
