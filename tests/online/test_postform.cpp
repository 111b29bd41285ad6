/*
 * Tests PostForm, which URL-encodes a list of "name=value" strings, posts them to an http or https
 * address within a time limit in milliseconds, and returns the reply as text or throws Failure.
 * Two local httplib servers, one plain and one TLS with certificates made in a temporary folder,
 * get identical routes and write into one shared Received record, which the tests read under its
 * mutex once PostForm has returned. PostFormControl supplies the CA bundle for every post and a
 * cancel flag per thread. Rows of data-driven tests pin down where the http and https paths are
 * expected to differ.
 */
#include "online/postform.h"
#include "platform/failure.h"
#include "support/localservers.h"
#include "support/coretesting.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <mutex>

using Testing::RunningServer;

namespace {

// Written by the /echo handler on a server thread and read by the test thread, so each access
// holds the mutex; both servers share this one record.
struct Received {
    std::mutex mutex;
    std::string body;
    std::string contentType;
    std::string connection;
    // Every decoded field the server parsed; a multimap so repeated names would be kept.
    std::multimap<std::string, std::string> params;
    // Incremented on each /echo post, by either server.
    int count = 0;
};

// Every route of the test servers: /echo keeps what arrived; /status/N
// answers with that status and the body "status N"; /big answers more than
// the limit; /redirect points at /echo.
void addRoutes(httplib::Server& server, Received& received)
{
    // The reply mixes CRLF and a non-ASCII letter so that a test can see it returned unchanged,
    // with the UTF-8 charset honoured.
    server.Post("/echo", [&received](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(received.mutex);
        received.body = req.body;
        received.contentType = req.get_header_value("Content-Type");
        received.connection = req.get_header_value("Connection");
        received.params = req.params;
        ++received.count;
        res.set_content("<version>2.3</version>\r\nschön", "text/plain; charset=utf-8");
    });
    server.Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        if (res.status == 302)
            res.set_header("Location", "/echo");
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    server.Post("/big", [](const httplib::Request&, httplib::Response& res) {
        // One byte over kMaxReplyBytes, the smallest body that must be refused.
        res.set_content(std::string(size_t(PostFormControl::kMaxReplyBytes) + 1, 'x'), "text/plain");
    });
    server.Post("/hang", [](const httplib::Request&, httplib::Response& res) {
        // Three seconds, well past the 700 ms limit that the failures test uses.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        res.set_content("late", "text/plain");
    });
    // A byte every tenth of a second, ten seconds in all.
    server.Post("/trickle", [](const httplib::Request&, httplib::Response& res) {
        // Declares 100 bytes but writes one per call after a 100 ms sleep, so each read sees data
        // well within 700 ms while the whole reply takes ten seconds; only a limit on the whole
        // call can stop it.
        res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(offset % 2 ? "K" : "O", 1);
        });
    });
    server.Post("/latin1", [](const httplib::Request&, httplib::Response& res) {
        // A single Latin-1 byte for é, so that a reply is correct only if it is decoded by the
        // declared charset rather than as UTF-8.
        res.set_content("caf\xE9", "text/plain; charset=iso-8859-1");
    });
}

} // namespace

class TestPostForm : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Paths of the generated CA, server certificate, key and a second unrelated CA.
    Testing::Certificates m_certs;
    Received m_received;
    std::unique_ptr<RunningServer> m_http;
    std::unique_ptr<RunningServer> m_https;

    // Chooses the server without regard to case but keeps the scheme as written, so "HTTPS"
    // reaches PostForm unchanged and tests its own case handling.
    QString address(const QString& scheme, const QString& path) const
    {
        const RunningServer& server = scheme.toLower() == QStringLiteral("https") ? *m_https : *m_http;
        return scheme + QStringLiteral("://") + server.hostAndPort() + path;
    }

private slots:
    void initTestCase()
    {

        QVERIFY(m_folder.isValid());
        m_certs = Testing::makeCertificates(m_folder.path());
        // Set before any https post, since the servers' certificate is signed by this CA and is
        // otherwise not trusted.
        PostFormControl::setCaBundle(m_certs.caFile);
        auto http = std::make_unique<httplib::Server>();
        addRoutes(*http, m_received);
        m_http = std::make_unique<RunningServer>(std::move(http));
        auto https = std::make_unique<httplib::SSLServer>(m_certs.certFile.toLocal8Bit().constData(),
                                                          m_certs.keyFile.toLocal8Bit().constData());
        // The same routes and the same Received for both servers, so every test can run against
        // either scheme.
        addRoutes(*https, m_received);
        m_https = std::make_unique<RunningServer>(std::move(https));
    }

    // The "untrusted" row swaps in the stranger CA; restoring it after each test function keeps
    // later https posts from failing.
    void cleanup() { PostFormControl::setCaBundle(m_certs.caFile); }

    void fieldsArriveDecoded_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("secure");
        QTest::newRow("http") << "http" << false;
        QTest::newRow("https") << "https" << true;
        QTest::newRow("HTTPS in capitals") << "HTTPS" << true;
        QTest::newRow("Https mixed") << "Https" << true;
    }
    void fieldsArriveDecoded()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, secure);
        // Covers separators inside a value, line breaks, non-ASCII text, characters that are left
        // alone or escaped, an empty value, an empty name and a field with no '='.
        const QStringList fields = {
            QStringLiteral("cmd=check"),
            QStringLiteral("text=a b&c=d"),
            QStringLiteral("lines=one\r\ntwo\nthree"),
            QStringLiteral("name=Çağrı Žluťoučký 日本 ✓"),
            QStringLiteral("keep=-._*~+%"),
            QStringLiteral("empty="),
            QStringLiteral("=no name"),
            QStringLiteral("no equals sign"),
        };
        const QString reply = PostForm(address(scheme, QStringLiteral("/echo")), fields, 5000);
        QCOMPARE(reply, QStringLiteral("<version>2.3</version>\r\nschön"));

        // Held to the end of the function so the checks read a consistent record.
        std::lock_guard lock(m_received.mutex);
        // Returns "<missing>" for an absent field, so a dropped field fails differently from one
        // that arrived empty.
        const auto value = [&](const char* name) {
            const auto it = m_received.params.find(name);
            return it == m_received.params.end() ? QStringLiteral("<missing>")
                                                 : QString::fromStdString(it->second);
        };
        QCOMPARE(value("cmd"), QStringLiteral("check"));
        QCOMPARE(value("text"), QStringLiteral("a b&c=d"));
        QCOMPARE(value("lines"), QStringLiteral("one\r\ntwo\nthree"));
        QCOMPARE(value("name"), QStringLiteral("Çağrı Žluťoučký 日本 ✓"));
        QCOMPARE(value("keep"), QStringLiteral("-._*~+%"));
        QCOMPARE(value("empty"), QString());
        // Order on the wire, the exact encoding, and the lines each transport drops.
        const QByteArray start = "cmd=check&text=a+b%26c%3Dd&lines=one%0D%0Atwo%0Athree&name=";
        QVERIFY2(QByteArray::fromStdString(m_received.body).startsWith(start), m_received.body.c_str());
        if (secure) {
            // Expected on https: '~', '+' and '%' escaped, the nameless and '='-less fields left
            // out, an explicit UTF-8 charset and a closing connection.
            QVERIFY(QByteArray::fromStdString(m_received.body).endsWith("&keep=-._*%7E%2B%25&empty="));
            QCOMPARE(m_received.contentType, std::string("application/x-www-form-urlencoded; charset=utf-8"));
            QCOMPARE(m_received.connection, std::string("close"));
        } else {
            // Expected on http: both odd fields sent as they are, no charset and no Connection
            // check.
            QVERIFY(QByteArray::fromStdString(m_received.body).endsWith("&empty=&=no+name&no+equals+sign"));
            QCOMPARE(m_received.contentType, std::string("application/x-www-form-urlencoded"));
        }
    }

    void replyStatus_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("raises");
        // Expected: https hands back the body of an error status, while http throws a Failure
        // whose message names the status.
        QTest::newRow("https 500 returns its body") << "https" << 500 << false;
        QTest::newRow("https 404 returns its body") << "https" << 404 << false;
        QTest::newRow("http 500 raises") << "http" << 500 << true;
        QTest::newRow("http 404 raises") << "http" << 404 << true;
        QTest::newRow("http 302 is not followed") << "http" << 302 << false;
        QTest::newRow("https 302 is not followed") << "https" << 302 << false;
    }
    void replyStatus()
    {
        QFETCH(QString, scheme);
        QFETCH(int, status);
        QFETCH(bool, raises);
        const QString url = address(scheme, QStringLiteral("/status/%1").arg(status));
        try {
            const QString reply = PostForm(url, {QStringLiteral("a=b")}, 5000);
            QVERIFY2(!raises, qPrintable(reply));
            QCOMPARE(reply, QStringLiteral("status %1").arg(status));
        } catch (const Failure& e) {
            // Reached only for rows expected to raise; the message must include the number, for
            // example "404".
            QVERIFY2(raises, qPrintable(e.message()));
            QVERIFY2(e.message().contains(QString::number(status)), qPrintable(e.message()));
        }
    }

    void declaredCharsetDecodesTheReply()
    {
        // An empty field list still posts and still gets the declared-charset reply.
        QCOMPARE(PostForm(address(QStringLiteral("https"), QStringLiteral("/latin1")), {}, 5000),
                 QStringLiteral("café"));
        QCOMPARE(PostForm(address(QStringLiteral("http"), QStringLiteral("/latin1")), {}, 5000),
                 QStringLiteral("café"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("silent server, http") << "silent"
                                             << "http";
        QTest::newRow("silent server, https") << "silent"
                                              << "https";
        QTest::newRow("no reply after the request, http") << "hang"
                                                          << "http";
        QTest::newRow("no reply after the request, https") << "hang"
                                                           << "https";
        QTest::newRow("reply trickling in, http") << "trickle"
                                                  << "http";
        QTest::newRow("reply trickling in, https") << "trickle"
                                                   << "https";
        QTest::newRow("nothing listening, http") << "closed"
                                                 << "http";
        QTest::newRow("nothing listening, https") << "closed"
                                                  << "https";
        QTest::newRow("untrusted certificate") << "untrusted"
                                               << "https";
        QTest::newRow("plain server asked for https") << "plain"
                                                      << "https";
        QTest::newRow("reply over the limit, http") << "big"
                                                    << "http";
        QTest::newRow("reply over the limit, https") << "big"
                                                     << "https";
        QTest::newRow("not a web address") << "file"
                                           << "file";
    }
    // Builds a URL for each kind of failure and expects PostForm, limited to 700 ms, to throw a
    // Failure with a non-empty message.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, scheme);
        std::unique_ptr<Testing::SilentServer> silent;
        QString url;
        if (kind == QStringLiteral("silent")) {
            // Kept alive by the unique_ptr until the test ends, so the port stays open throughout
            // the post.
            silent = std::make_unique<Testing::SilentServer>();
            url = QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(silent->port());
        } else if (kind == QStringLiteral("closed")) {
            url = QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(Testing::closedPort());
        } else if (kind == QStringLiteral("untrusted")) {
            // A trust store that did not sign the server's certificate; cleanup restores the right
            // one.
            PostFormControl::setCaBundle(m_certs.strangerCaFile);
            url = address(scheme, QStringLiteral("/echo"));
        } else if (kind == QStringLiteral("plain")) {
            // The https scheme aimed at the plain server's port, so the TLS handshake meets plain
            // HTTP.
            url = QStringLiteral("https://") + m_http->hostAndPort() + QStringLiteral("/echo");
        } else if (kind == QStringLiteral("hang")) {
            url = address(scheme, QStringLiteral("/hang"));
        } else if (kind == QStringLiteral("big")) {
            url = address(scheme, QStringLiteral("/big"));
        } else if (kind == QStringLiteral("trickle")) {
            url = address(scheme, QStringLiteral("/trickle"));
        } else {
            url = QStringLiteral("file://") + m_certs.caFile;
        }
        QElapsedTimer clock;
        clock.start();
        try {
            const QString reply = PostForm(url, {QStringLiteral("a=b")}, 700);
            QFAIL(qPrintable(QStringLiteral("no failure; reply of %1 characters").arg(reply.size())));
        } catch (const Failure& e) {
            QVERIFY(!e.message().trimmed().isEmpty());
            qInfo("%s: %s", qPrintable(kind), qPrintable(e.message()));
            if (kind == QStringLiteral("big"))
                QVERIFY2(e.message().contains(QStringLiteral("larger")), qPrintable(e.message()));
            if (kind == QStringLiteral("hang") || kind == QStringLiteral("trickle"))
                QVERIFY2(e.message().contains(QStringLiteral("timed out")), qPrintable(e.message()));
        }
        // The time-out ends the whole call, however the reply comes
        // (generous bound: the machine may be busy; the trickle takes ten).
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        // These three kinds end only by the time limit, so at least 600 of the 700 ms must have
        // passed; a quicker failure would mean a different cause.
        if (kind == QStringLiteral("silent") || kind == QStringLiteral("hang") ||
            kind == QStringLiteral("trickle"))
            QVERIFY(clock.elapsed() >= 600);
    }

    // Shows that setting the flag ends a post that would otherwise wait out its 60-second limit.
    void cancelEndsAPostAtOnce()
    {
        Testing::SilentServer silent;
        std::atomic<bool> cancel{false};
        QString message;
        qint64 elapsed = 0;
        std::thread worker([&] {
            // Registered on the worker thread itself and cleared before the thread ends, because
            // the pointer refers to a local that is destroyed after join.
            PostFormControl::setThreadCancelFlag(&cancel);
            QElapsedTimer clock;
            clock.start();
            try {
                PostForm(QStringLiteral("http://127.0.0.1:%1/").arg(silent.port()), {QStringLiteral("a=b")},
                         60000);
            } catch (const Failure& e) {
                message = e.message();
            }
            elapsed = clock.elapsed();
            PostFormControl::setThreadCancelFlag(nullptr);
        });
        // Gives the worker time to connect and start waiting on the silent server before the flag
        // is set.
        QThread::msleep(400);
        cancel = true;
        worker.join();
        QVERIFY(!message.isEmpty());
        // Far below the 60-second limit, so the cancel flag and not the limit ended the post.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        // Posts on other threads are not affected by that flag.
        QCOMPARE(PostForm(address(QStringLiteral("http"), QStringLiteral("/status/200")), {}, 5000),
                 QStringLiteral("status 200"));
    }
};

STAMPREEL_CORE_TEST_MAIN(TestPostForm)
#include "test_postform.moc"
