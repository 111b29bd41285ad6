/*
 * Tests the online update check, RunUpdateCheck, against local HTTP and HTTPS servers. A
 * CheckEnvironment double supplies its settings file, date, host and machine facts. Further tests
 * cover the helpers the check uses to build the request, read the reply and scramble the stored
 * download address. initTestCase must run first: it makes the certificates and starts both
 * servers, which share one Service holding the answer to give and the bodies received. Each data
 * row seeds a fresh INI file, points the check at one of three hosts, runs it to completion and
 * compares the request count, menu and notice flags, error log, message shown and stored settings.
 * The last tests drive the same check through a MainWindow.
 */
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "online/check.h"
#include "online/messages.h"
#include "online/postform.h"
#include "online/updatenotice.h"
#include "platform/failure.h"
#include "support/localservers.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <mutex>

using Testing::RunningServer;

namespace {

// Every date the environment reports, and every @today in the tables, is this text, so same-day
// counting does not depend on the clock; the new-day row uses a different text.
const QString kToday = QStringLiteral("12/12/26");

// The service's side: the answer to give and every request that came.
struct Service {
    // Guards answer and bodies, which both the server threads and the test thread touch.
    std::mutex mutex;
    std::string answer;
    QList<QByteArray> bodies;

    // Registers one handler on the given server. The plain and the TLS server both get it, so they
    // give the same answer and append to the same list of bodies.
    void serve(httplib::Server& server)
    {
        server.Post("/php/check2.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            bodies += QByteArray::fromStdString(req.body);
            res.set_content(answer, "text/plain; charset=utf-8");
        });
    }
    // Reads the count under the lock, since a handler may still be appending.
    int requests()
    {
        std::lock_guard lock(mutex);
        return int(bodies.size());
    }
};

// Replaces every outside fact the check reads. The three flags make the machine id, settings store
// or locale read throw Failure for the trouble rows. Important messages are recorded in boxes
// instead of being shown.
class TestEnvironment : public CheckEnvironment {
public:
    QString iniFile;
    QString host;
    QString today = kToday;
    bool storeFails = false;
    bool guidFails = false;
    bool localeFails = false;
    QList<QStringList> boxes;

    // Opens a new store on iniFile on each call, so the check reads what the row seeded.
    std::shared_ptr<SettingsStore> openSettings() override
    {
        if (storeFails)
            throw Failure(QStringLiteral("no store"));
        return std::make_shared<SettingsStore>(iniFile);
    }
    QString todayText() override { return today; }
    QString serviceHost() override { return host; }
    // Fixed strings keep the request's os field the same on any machine, which
    // requestFieldsInOrder relies on.
    QString osDescription() override
    {
        return DescribeOs(QStringLiteral("Debian GNU/Linux 12"), QStringLiteral("6.1.0-18-amd64"), true);
    }
    QString localeName() override
    {
        if (localeFails)
            throw Failure(QStringLiteral("no locale"));
        return QStringLiteral("en-US");
    }
    QString machineId() override
    {
        if (guidFails)
            throw Failure(QStringLiteral("no id"));
        return QStringLiteral("0123abcd");
    }
    void showImportant(const QString& caption, const QString& text) override
    {
        boxes += QStringList{caption, text};
    }
};

// "Name=value;Name=value" with "@today" for today's date text.
QMap<QString, QString> parsePairs(const QString& text)
{
    QMap<QString, QString> pairs;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        QString value = item.mid(eq + 1);
        value.replace(QStringLiteral("@today"), kToday);
        pairs.insert(item.left(eq), value);
    }
    return pairs;
}

// Builds six CRLF-ended lines: the version on the first, the address on the second, three filler
// lines, then the important message on the sixth.
QString answerWith(const QString& version, const QString& url = QStringLiteral("https://dl.example/s.zip"),
                   const QString& important = QString())
{
    return QStringLiteral("<version>%1</version>\r\n<url>%2</url>\r\nx\r\ny\r\nz\r\n<important>%3</"
                          "important>\r\n")
        .arg(version, url, important);
}

// The system's surroundings, but with our settings file and service.
struct WindowEnvironment : SystemCheckEnvironment {
    using SystemCheckEnvironment::SystemCheckEnvironment;
    QString iniFile, host;
    std::shared_ptr<SettingsStore> openSettings() override
    {
        return std::make_shared<SettingsStore>(iniFile);
    }
    QString serviceHost() override { return host; }
};

} // namespace

class TestCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    Testing::Certificates m_certs;
    // One Service backs both servers, so each test resets a single answer and body list.
    Service m_service;
    std::unique_ptr<RunningServer> m_http;
    std::unique_ptr<RunningServer> m_https;
    // Incremented for each row, so every row gets its own INI or machine-id file; a file left by
    // an earlier row would otherwise seed the next one.
    int m_row = 0;

    // Maps a row's mode to a host: https reaches the TLS server, http-only the plain one, and any
    // other mode a closed port, so both attempts fail.
    QString hostFor(const QString& mode) const
    {
        if (mode == QStringLiteral("https"))
            return m_https->hostAndPort();
        if (mode == QStringLiteral("http-only"))
            return m_http->hostAndPort(); // the secure attempt fails on a plain server
        return QStringLiteral("127.0.0.1:%1").arg(Testing::closedPort());
    }

private slots:
    // Must run before the other tests, which dereference m_http and m_https.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_certs = Testing::makeCertificates(m_folder.path());
        // The client trusts the CA made here, so the local TLS server's certificate is accepted.
        PostFormControl::setCaBundle(m_certs.caFile);
        auto http = std::make_unique<httplib::Server>();
        m_service.serve(*http);
        m_http = std::make_unique<RunningServer>(std::move(http));
        auto https = std::make_unique<httplib::SSLServer>(m_certs.certFile.toLocal8Bit().constData(),
                                                          m_certs.keyFile.toLocal8Bit().constData());
        m_service.serve(*https);
        m_https = std::make_unique<RunningServer>(std::move(https));
    }

    // A main window that is never started posts nothing anywhere and leaves
    // the process's check alone, however long it stays open.
    void testProgramsStartNoCheck()
    {
        {
            // Clears earlier bodies so that any request from this window would show in the count.
            std::lock_guard lock(m_service.mutex);
            m_service.answer = answerWith(QStringLiteral("9.9")).toStdString();
            m_service.bodies.clear();
        }
        ScriptedDesktop desktop;
        auto env = std::make_shared<TestEnvironment>();
        env->iniFile = m_folder.filePath(QStringLiteral("not-started.ini"));
        env->host = m_https->hostAndPort();
        MainWindowServices services;
        services.checkEnvironment = env;
        // The window is built but never started, so nothing should schedule or run a check.
        MainWindow form(desktop, services);
        // Waits long enough for any timer set at construction to have fired.
        QTest::qWait(2500);
        QVERIFY(!form.updateCheckTimer->isActive());
        QCOMPARE(m_service.requests(), 0);
        // UpdateCheckState is the process-wide state a started window uses. It must stay
        // untouched, with no store opened.
        QCOMPARE(UpdateCheckState().CheckerStarted, 0);
        QVERIFY(!UpdateCheckState().store);
        // The settings file is not even created.
        QVERIFY(!QFile::exists(env->iniFile));
    }

    void check_data()
    {
        QTest::addColumn<QString>("stored");  // settings before the check
        QTest::addColumn<QString>("mode");    // https, http-only, down
        QTest::addColumn<QString>("trouble"); // guid, store, locale: that read fails
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("menu");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QString>("expected"); // settings after; "<none>" for absent
        QTest::addColumn<QString>("log");      // regular expression over the whole ErrorLog text
        QTest::addColumn<QString>("box");      // the important message shown, "<none>" for none

        // Each row uses its own file, so no row depends on another. Keys the expected text does
        // not name are not checked.
        const QString v23 = answerWith(QStringLiteral("2.3"));
        // With notices off no request is sent, yet the installed version is still written, the
        // date is not, and the menu item stays enabled.
        QTest::newRow("notices switched off: no request")
            << "ShowUpdate=0"
            << "https"
            << "" << v23 << 0 << true << false << "InstalledVersion=2.2;ShowUpdate=0;LastUpdateCheck=<none>"
            << ""
            << "<none>";
        // Five checks have already been made today, so the check stops before asking and the count
        // stays at 5.
        QTest::newRow("fifth check of the day done: no request")
            << "LastUpdateCheck=@today;LastUpdateCheckCount=5"
            << "https"
            << "" << v23 << 0 << true << false << "LastUpdateCheckCount=5;CurrentVersion=<none>"
            << ""
            << "<none>";
        // A further check today still goes ahead and raises the count from 4 to 5, and the stored
        // version updates, but no notice is given at that count.
        QTest::newRow("fifth check of the day: counted, no notice")
            << "LastUpdateCheck=@today;LastUpdateCheckCount=4"
            << "https"
            << "" << v23 << 1 << true << false
            << "LastUpdateCheck=@today;LastUpdateCheckCount=5;CurrentVersion=2.3"
            << ""
            << "<none>";
        // From 3 the count goes to 4, and a newer version gives a notice.
        QTest::newRow("fourth check of the day: notice")
            << "LastUpdateCheck=@today;LastUpdateCheckCount=3"
            << "https"
            << "" << v23 << 1 << true << true << "LastUpdateCheckCount=4"
            << ""
            << "<none>";
        // A stored date other than today resets the count, so it becomes 1 whatever it was.
        QTest::newRow("new day starts the count again")
            << "LastUpdateCheck=11/12/26;LastUpdateCheckCount=5"
            << "https"
            << "" << v23 << 1 << true << true
            << "LastUpdateCheck=@today;LastUpdateCheckCount=1;InstalledVersion=2.2"
            << ""
            << "<none>";
        // A count that is not a number reads as 0, so it becomes 1.
        QTest::newRow("unreadable count counts as 0")
            << "LastUpdateCheck=@today;LastUpdateCheckCount=lots"
            << "https"
            << "" << v23 << 1 << true << true << "LastUpdateCheckCount=1"
            << ""
            << "<none>";
        QTest::newRow("same version")
            << ""
            << "https"
            << "" << answerWith(QStringLiteral("2.2")) << 1 << true << false << "CurrentVersion=2.2"
            << ""
            << "<none>";
        // Though 2.1 is older than the installed 2.2, it gives a notice, as 2.2.0 does in the next
        // row.
        QTest::newRow("older version")
            << ""
            << "https"
            << "" << answerWith(QStringLiteral("2.1")) << 1 << true << true << "CurrentVersion=2.1"
            << ""
            << "<none>";
        QTest::newRow("2.2.0 differs")
            << ""
            << "https"
            << "" << answerWith(QStringLiteral("2.2.0")) << 1 << true << true << "CurrentVersion=2.2.0"
            << ""
            << "<none>";
        // A version text with letters is stored but gives no notice, although it differs from the
        // installed one.
        QTest::newRow("letters") << ""
                                 << "https"
                                 << "" << answerWith(QStringLiteral("2.3b")) << 1 << true << false
                                 << "CurrentVersion=2.3b"
                                 << ""
                                 << "<none>";
        QTest::newRow("empty version")
            << ""
            << "https"
            << "" << answerWith(QString()) << 1 << true << false << "CurrentVersion="
            << ""
            << "<none>";
        // Without its tag, the first line gives an empty version, which is stored as such.
        QTest::newRow("line 0 without its tag")
            << ""
            << "https"
            << ""
            << "version 2.3\n<url>http://a.example/</url>" << 1 << true << false << "CurrentVersion="
            << ""
            << "<none>";
        // ShowUpdate 2 still sends the request and stores the version, but no notice follows.
        QTest::newRow("ShowUpdate 2 asks but shows nothing")
            << "ShowUpdate=2"
            << "https"
            << "" << v23 << 1 << true << false << "ShowUpdate=2;CurrentVersion=2.3"
            << ""
            << "<none>";
        // An ERROR answer disables the menu item and stores no version, address or date. It logs
        // INVALIDSERVERRESPONSE, and the installed version is still written.
        QTest::newRow("ERROR answer is refused")
            << ""
            << "https"
            << ""
            << "ERROR: unknown product" << 1 << false << false
            << "InstalledVersion=2.2;LastUpdateCheck=<none>;CurrentVersion=<none>;CurrentURL=<none>"
            << "INVALIDSERVERRESPONSE"
            << "<none>";
        // The TLS attempt fails against the plain server, and the plain retry succeeds with no
        // error logged.
        QTest::newRow("secure attempt fails, plain one answers")
            << ""
            << "http-only"
            << "" << v23 << 1 << true << true << "LastUpdateCheckCount=1;CurrentVersion=2.3"
            << ""
            << "<none>";
        // Both attempts fail against a closed port: no request arrives, and the stored date and
        // count stay as they were. The log holds one block per attempt, separated by carriage
        // returns.
        QTest::newRow("both attempts fail")
            << "LastUpdateCheck=11/12/26;LastUpdateCheckCount=2"
            << "down"
            << "" << v23 << 0 << false << false
            << "LastUpdateCheck=11/12/26;LastUpdateCheckCount=2;InstalledVersion=2.2"
            << "HTTPS Response:\r[^\r]+\r\rHTTP Response:\r[^\r]+"
            << "<none>";
        // A message made only of spaces shows no box.
        QTest::newRow("important of spaces shows nothing")
            << ""
            << "https"
            << ""
            << answerWith(QStringLiteral("2.3"), QStringLiteral("http://a.example/"), QStringLiteral("   "))
            << 1 << true << true << ""
            << ""
            << "<none>";
        // A message with text is shown with its spaces kept. The version equals the installed one,
        // so there is no notice.
        QTest::newRow("important shown as received")
            << ""
            << "https"
            << ""
            << answerWith(QStringLiteral("2.2"), QStringLiteral("http://a.example/"),
                          QStringLiteral("  Please update now.  "))
            << 1 << true << false << ""
            << ""
            << "  Please update now.  ";
        // 300 repeats make 3000 characters; the text shown is the first 2000 followed by three
        // dots.
        QTest::newRow("long important cut to 2000 characters")
            << ""
            << "https"
            << ""
            << answerWith(QStringLiteral("2.2"), QStringLiteral("http://a.example/"),
                          QStringLiteral("0123456789").repeated(300))
            << 1 << true << false << ""
            << "" << QStringLiteral("0123456789").repeated(200) + QStringLiteral("...");
        QTest::newRow("important of exactly 2000 characters shown whole")
            << ""
            << "https"
            << ""
            << answerWith(QStringLiteral("2.2"), QStringLiteral("http://a.example/"),
                          QStringLiteral("0123456789").repeated(200))
            << 1 << true << false << ""
            << "" << QStringLiteral("0123456789").repeated(200);
        // A 17-character prefix plus 2031 characters makes 2048, the longest address stored. The
        // end of check() then compares it with state.CurrentURL.
        QTest::newRow("address of 2048 characters stored")
            << ""
            << "https"
            << ""
            << answerWith(QStringLiteral("2.3"),
                          QStringLiteral("http://a.example/") + QString(2048 - 17, QLatin1Char('x')))
            << 1 << true << true << ""
            << ""
            << "<none>";
        // One character more, and the old stored address is replaced by an empty value, while the
        // notice still appears.
        QTest::newRow("address of 2049 characters not stored")
            << "CurrentURL=" + ScrambleText(QStringLiteral("http://old.example/")) << "https"
            << ""
            << answerWith(QStringLiteral("2.3"),
                          QStringLiteral("http://a.example/") + QString(2049 - 17, QLatin1Char('x')))
            << 1 << true << true << "CurrentURL="
            << ""
            << "<none>";
        // Two LF-ended lines are enough for the version and the address, even with non-ASCII text
        // and form characters in the address.
        QTest::newRow("fewer than six lines")
            << ""
            << "https"
            << ""
            << "<version>2.3</version>\n<url>http://a.example/é?x=1&y=2</url>" << 1 << true << true
            << "CurrentVersion=2.3"
            << ""
            << "<none>";
        // An empty reply is counted and accepted but stores no version.
        QTest::newRow("empty answer is accepted with nothing in it")
            << ""
            << "https"
            << ""
            << "" << 1 << true << false << "LastUpdateCheckCount=1;CurrentVersion=<none>"
            << ""
            << "<none>";
        // A failing machine-id read still sends a request, but the TLS answer is then refused and
        // the error logged. The next row shows the plain answer being taken in the same case.
        QTest::newRow("machine id unreadable: secure answer refused")
            << ""
            << "https"
            << "guid" << v23 << 1 << false << false << "LastUpdateCheck=<none>"
            << "Error: GUID generate problem!"
            << "<none>";
        QTest::newRow("machine id unreadable: plain answer taken")
            << ""
            << "http-only"
            << "guid" << v23 << 1 << true << true << "LastUpdateCheckCount=1"
            << ""
            << "<none>";
        // The same holds when the settings store cannot be opened: the TLS answer is refused, and
        // the plain one in the next row is taken but nothing can be stored.
        QTest::newRow("store cannot be opened: secure answer refused")
            << ""
            << "https"
            << "store" << v23 << 1 << false << false << "InstalledVersion=<none>"
            << "Error: Registry open problem!"
            << "<none>";
        QTest::newRow("store cannot be opened: plain answer taken, nothing stored")
            << ""
            << "http-only"
            << "store" << v23 << 1 << true << true << "InstalledVersion=<none>"
            << ""
            << "<none>";
        // A locale that cannot be named makes the check refuse the TLS answer in the same way.
        QTest::newRow("locale cannot be named: secure answer refused")
            << ""
            << "https"
            << "locale" << v23 << 1 << false << false << "LastUpdateCheck=<none>"
            << "Error: LocaleName2 problem!"
            << "<none>";
    }
    void check()
    {
        QFETCH(QString, stored);
        QFETCH(QString, mode);
        QFETCH(QString, trouble);
        QFETCH(QString, answer);
        QFETCH(int, requests);
        QFETCH(bool, menu);
        QFETCH(bool, notice);
        QFETCH(QString, expected);
        QFETCH(QString, log);
        QFETCH(QString, box);

        TestEnvironment env;
        // Each row gets a fresh environment and a file numbered by m_row.
        env.iniFile = m_folder.filePath(QStringLiteral("row%1.ini").arg(++m_row));
        {
            // The scope ends the QSettings before the check runs, which writes the seeded values
            // to the file.
            QSettings seed(env.iniFile, QSettings::IniFormat);
            seed.beginGroup(QStringLiteral("Settings"));
            const auto pairs = parsePairs(stored);
            for (auto it = pairs.begin(); it != pairs.end(); ++it)
                seed.setValue(it.key(), it.value());
        }
        // The trouble column turns on at most one of the three failure flags.
        env.host = hostFor(mode);
        env.guidFails = trouble == QStringLiteral("guid");
        env.storeFails = trouble == QStringLiteral("store");
        env.localeFails = trouble == QStringLiteral("locale");
        {
            // The answer is set under the lock, since the servers keep running between rows.
            std::lock_guard lock(m_service.mutex);
            m_service.answer = answer.toStdString();
            m_service.bodies.clear();
        }

        UpdateState state;
        // The check runs to the end before returning, which is why CheckerDone can be asserted at
        // once.
        RunUpdateCheck(env, state, QStringLiteral("ZOMTRIX - Stampreel"), QStringLiteral("2.2"));

        QVERIFY(state.CheckerDone.load());
        QCOMPARE(m_service.requests(), requests);
        QCOMPARE(state.UpdateMenuEnabled, menu);
        QCOMPARE(state.NewVersionAvailable, notice);
        // The pattern is anchored, so it must match the whole log text, and an empty pattern
        // demands an empty log. On failure the log text is printed.
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(log)).match(ErrorLog::text()).hasMatch(),
            qPrintable(ErrorLog::text()));
        QCOMPARE(ErrorLog::hasError(), !log.isEmpty());
        // At most one box is expected, and its caption is always IMPORTANT.
        if (box == QStringLiteral("<none>")) {
            QCOMPARE(env.boxes.size(), 0);
        } else {
            QCOMPARE(env.boxes.size(), 1);
            QCOMPARE(env.boxes[0], (QStringList{QStringLiteral("IMPORTANT"), box}));
        }

        QSettings after(env.iniFile, QSettings::IniFormat);
        after.beginGroup(QStringLiteral("Settings"));
        const auto pairs = parsePairs(expected);
        for (auto it = pairs.begin(); it != pairs.end(); ++it) {
            if (it.value() == QStringLiteral("<none>"))
                QVERIFY2(!after.contains(it.key()), qPrintable(it.key()));
            else
                QCOMPARE(after.value(it.key()).toString(), it.value());
        }
        // The stored address always reads back as the answer's address.
        if (after.contains(QStringLiteral("CurrentURL")) && menu)
            QCOMPARE(UnscrambleText(after.value(QStringLiteral("CurrentURL")).toString()), state.CurrentURL);
    }

    // One check with fixed environment facts must send exactly this form body. The fields come in
    // the order cmd, appname, version, os, local, guid, with spaces as + and /, (, ) and ,
    // percent-encoded. The os field is DescribeOs over the environment's strings, and guid is the
    // machineId text unchanged.
    void requestFieldsInOrder()
    {
        TestEnvironment env;
        env.iniFile = m_folder.filePath(QStringLiteral("fields.ini"));
        env.host = m_https->hostAndPort();
        {
            std::lock_guard lock(m_service.mutex);
            m_service.answer = answerWith(QStringLiteral("2.2")).toStdString();
            m_service.bodies.clear();
        }
        UpdateState state;
        RunUpdateCheck(env, state, QStringLiteral("ZOMTRIX - Stampreel"), QStringLiteral("2.2"));
        std::lock_guard lock(m_service.mutex);
        QCOMPARE(m_service.bodies.size(), 1);
        QCOMPARE(m_service.bodies[0],
                 QByteArray("cmd=check&appname=ZOMTRIX+-+Stampreel&version=2.2&os=Debian+GNU%"
                            "2FLinux+12+%28Version+"
                            "6.1%2C+Build+0%2C+64-bit+Edition%29&local=en-US&guid=0123abcd"));
    }

    // The derivation the "guid=" field uses, against values worked out
    // independently for the same two IDs.
    void appSpecificMachineId_data()
    {
        // Both rows share the machine id, so a different app id must give a different result.
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("app");
        QTest::addColumn<QString>("expected");
        const QByteArray machine = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QTest::newRow("ours") << machine << StampreelAppId() << "1c864c53-92b6-40a7-8d9f-30ea1a80ab56";
        QTest::newRow("another program's")
            << machine << QByteArray::fromHex("0123456789abcdef0123456789abcdef")
            << "c8901bc0-e531-4628-a082-3810f7ac9ff6";
    }
    void appSpecificMachineId()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, app);
        QFETCH(QString, expected);
        QCOMPARE(AppSpecificMachineId(machine, app), expected);
    }

    void readMachineId_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<missing>", "<folder>" or the file's bytes
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("fails");
        // A read succeeds only for 32 hex digits, in either case, with an optional trailing line
        // feed. A missing file gives an empty id without failure, and any other content throws
        // Failure.
        const QByteArray id = QByteArray::fromHex("3d1219c7c4c5404aaa1f6d2a48adfda4");
        QTest::newRow("as written") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4\n") << id << false;
        QTest::newRow("capitals, no line end")
            << QByteArray("3D1219C7C4C5404AAA1F6D2A48ADFDA4") << id << false;
        QTest::newRow("no file: no identifier, no failure")
            << QByteArray("<missing>") << QByteArray() << false;
        QTest::newRow("empty file") << QByteArray("") << QByteArray() << true;
        QTest::newRow("too short") << QByteArray("3d1219c7c4c5404a\n") << QByteArray() << true;
        QTest::newRow("not hexadecimal") << QByteArray("uninitialized\n") << QByteArray() << true;
        QTest::newRow("dashed") << QByteArray("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4") << QByteArray() << true;
        QTest::newRow("cannot be read") << QByteArray("<folder>") << QByteArray() << true;
    }
    void readMachineId()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        QFETCH(bool, fails);
        const QString file = m_folder.filePath(QStringLiteral("machine-id-%1").arg(++m_row));
        // A folder at the path makes the read itself fail.
        if (content == "<folder>") {
            QVERIFY(QDir().mkpath(file));
        } else if (content != "<missing>") {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        try {
            // ReadMachineId takes a list of paths; each row gives one.
            const QByteArray id = ReadMachineId({file});
            QVERIFY2(!fails, "no failure");
            QCOMPARE(id, expected);
        } catch (const Failure&) {
            QVERIFY2(fails, "failed");
        }
    }

    void osDescription_data()
    {
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<bool>("is64");
        QTest::addColumn<QString>("expected");
        // The kernel text gives major.minor as the Version and the third number as the Build, 0
        // when it is absent: 5.15.133 gives 5.15 and 133, and 7 gives 7.0 and 0. The flag picks
        // 64-bit or 32-bit.
        QTest::newRow("debian") << "6.1.0-18-amd64" << true << "Linux (Version 6.1, Build 0, 64-bit Edition)";
        QTest::newRow("patch level") << "5.15.133" << false
                                     << "Linux (Version 5.15, Build 133, 32-bit Edition)";
        QTest::newRow("odd") << "7" << true << "Linux (Version 7.0, Build 0, 64-bit Edition)";
    }
    void osDescription()
    {
        QFETCH(QString, kernel);
        QFETCH(bool, is64);
        QFETCH(QString, expected);
        QCOMPARE(DescribeOs(QStringLiteral("Linux"), kernel, is64), expected);
    }

    // A reply's bytes and Content-Type as they arrive, read as the check
    // reads them. "-" stands for a value the answer leaves absent.
    void readAnswer_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("important");
        const QByteArray utf16Answer = QByteArray("<version>2.3</version>\r\n<url>https://dl.example/s.zip</url>"
                                                  "\r\nx\r\ny\r\nz\r\n<important>Hi</important>\r\n");
        // Follows each byte with a zero byte, which yields UTF-16LE only for ASCII input.
        const auto utf16le = [](const QByteArray& latin1) {
            QByteArray out;
            for (const char c : latin1)
                out += QByteArray(1, c) + '\0';
            return out;
        };
        QTest::newRow("the service's answer")
            << QByteArray("text/plain; charset=utf-8") << answerWith(QStringLiteral("2.3")).toUtf8()
            << "2.3" << "https://dl.example/s.zip" << "";
        // CR, LF and CRLF each end a line, so the important message is still found on the sixth
        // line despite mixed breaks and no final break.
        QTest::newRow("line feeds, carriage returns, no final break")
            << QByteArray("text/plain") << QByteArray("<version>4</version>\r<url>u</url>\n\r\n\r\r<important>!</important>")
            << "4" << "u" << "!";
        // A missing line leaves its value absent, shown as -, while a missing important message
        // reads as empty.
        QTest::newRow("one line") << QByteArray("text/plain") << QByteArray("<version>5</version>\r\n") << "5"
                                  << "-" << "";
        QTest::newRow("empty") << QByteArray("text/plain") << QByteArray() << "-" << "-" << "";
        // Lines without the exact lowercase tags give values that are empty but present; <URL> in
        // capitals does not count.
        QTest::newRow("not tagged") << QByteArray("text/plain") << QByteArray("5\n<URL>u</URL>\n") << ""
                                    << "" << "";
        // The charset parameter, quoted here, chooses the decoding, so byte E9 becomes é under
        // Latin-1.
        QTest::newRow("Latin-1") << QByteArray("text/plain; charset=\"ISO-8859-1\"")
                                 << QByteArray("<version>1</version>\n<url>http://a.example/caf\xe9</url>") << "1"
                                 << "http://a.example/caf\u00e9" << "";
        QTest::newRow("UTF-16") << QByteArray("text/plain; charset=UTF-16LE") << utf16le(utf16Answer) << "2.3"
                                << "https://dl.example/s.zip" << "Hi";
        // The fuzzer's find: half a character in the message (a lone low
        // surrogate) made the line breaks go unseen, and every line was lost.
        QByteArray halfCharacter = utf16le(utf16Answer);
        // The two bytes form the little-endian unit 0xDC68, placed just before Hi; the expected
        // message keeps it as one character ahead of Hi.
        halfCharacter.insert(halfCharacter.indexOf(utf16le("Hi")), QByteArray("\x68\xdc", 2));
        QTest::newRow("UTF-16 with half a character")
            << QByteArray("text/plain; charset=UTF-16LE") << halfCharacter << "2.3" << "https://dl.example/s.zip"
            << QString(QChar(0xDC68)) + QStringLiteral("Hi");
    }
    void readAnswer()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, important);
        // Decoding by content type and parsing are separate steps, chained here in the same order
        // as in the check.
        const UpdateAnswer answer = ReadUpdateAnswer(DecodeReplyBody(body, contentType));
        // Maps an absent value to -, matching the rows.
        const auto shown = [](const std::optional<QString>& value) {
            return value ? *value : QStringLiteral("-");
        };
        QCOMPARE(shown(answer.version), version);
        QCOMPARE(shown(answer.url), url);
        QCOMPARE(answer.important, important);
    }

    void scrambling_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("plain") << "https://zomtrix.example/download/stampreel-setup.exe";
        QTest::newRow("non-ASCII") << "http://例え.example/ダウンロード?q=ü&x=1";
        QTest::newRow("long") << QString(QStringLiteral("http://a.example/")).repeated(40);
    }
    void scrambling()
    {
        QFETCH(QString, address);
        const QString stored = ScrambleText(address);
        // The stored text has two hex digits per UTF-8 byte, all capitals, so the non-ASCII row
        // doubles its byte count, not its character count.
        QCOMPARE(stored.size(), address.toUtf8().size() * 2);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(stored).hasMatch());
        // The stored text must not contain the address's plain uppercase hex.
        if (!address.isEmpty())
            QVERIFY(!stored.contains(QString::fromLatin1(address.toLatin1().toHex().toUpper())));
        QCOMPARE(UnscrambleText(stored), address);
        // Reading accepts lower case.
        QCOMPARE(UnscrambleText(stored.toLower()), address);
        // A last single character is ignored.
        QCOMPARE(UnscrambleText(stored + QLatin1Char('7')), address);
    }

    void unscramblingBadText_data()
    {
        QTest::addColumn<QString>("stored");
        // Any character that is not an ASCII hex digit makes the whole result empty, even after
        // valid pairs. Signs, whitespace, a 0x prefix, full-width digits and a ligature whose
        // capital is FF all count as such.
        QTest::newRow("letters") << "ZZ12";
        QTest::newRow("space") << "A1 B";
        QTest::newRow("sign") << "+1";
        QTest::newRow("minus") << "-1";
        QTest::newRow("digit then space") << "1 ";
        QTest::newRow("letter then tab") << "A\t";
        QTest::newRow("digit then line feed") << "1\n";
        QTest::newRow("space then digit") << " 1";
        QTest::newRow("blank after good pairs")
            << ScrambleText(QStringLiteral("http://a/")) + QStringLiteral("F ");
        QTest::newRow("prefix") << "0x";
        QTest::newRow("full-width digits") << QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92");
        QTest::newRow("ligature that capitalises to FF") << QString::fromUtf8("\xEF\xAC\x80");
        QTest::newRow("late bad pair") << ScrambleText(QStringLiteral("http://a/")) + QStringLiteral("G0");
    }
    void unscramblingBadText()
    {
        QFETCH(QString, stored);
        QCOMPARE(UnscrambleText(stored), QString());
    }

    void storedAddressIsReadBack()
    {
        TestEnvironment env;
        env.iniFile = m_folder.filePath(QStringLiteral("url.ini"));
        // Three stored addresses: a valid one, non-hex text, and one of 18 plus 3000, so 3018
        // characters, over the 2048 limit. Only the first reads back; the others leave an empty
        // address.
        for (const auto& [storedUrl, expected] :
             {std::pair{ScrambleText(QStringLiteral("https://a.example/x")),
                        QStringLiteral("https://a.example/x")},
              std::pair{QStringLiteral("NOTHEX"), QString()},
              std::pair{ScrambleText(QStringLiteral("https://a.example/") + QString(3000, QLatin1Char('a'))),
                        QString()}}) {
            QSettings seed(env.iniFile, QSettings::IniFormat);
            // ShowUpdate 0 stops the check before any request, so the host can stay empty; the
            // stored address is still loaded.
            seed.setValue(QStringLiteral("Settings/ShowUpdate"), QStringLiteral("0"));
            seed.setValue(QStringLiteral("Settings/CurrentURL"), storedUrl);
            seed.sync();
            UpdateState state;
            // Starts with a value that must be overwritten, so an empty expectation shows that the
            // check cleared it.
            state.CurrentURL = QStringLiteral("before");
            RunUpdateCheck(env, state, QStringLiteral("ZOMTRIX - Stampreel"), QStringLiteral("2.2"));
            QCOMPARE(state.CurrentURL, expected);
        }
    }

    // The window's side once started: the check on its own thread, the menu
    // item, the notice, through the check results the window was given.
    void windowRunsTheCheck()
    {
        {
            std::lock_guard lock(m_service.mutex);
            m_service.answer = answerWith(QStringLiteral("9.9"), QStringLiteral("https://dl.example/new"),
                                          QStringLiteral("Read me"))
                                   .toStdString();
        }
        ScriptedDesktop desktop;
        auto env = std::make_shared<WindowEnvironment>(desktop);
        env->iniFile = m_folder.filePath(QStringLiteral("window.ini"));
        env->host = m_https->hostAndPort();
        UpdateState state;
        MainWindowServices services;
        services.checkEnvironment = env;
        services.updateState = &state;
        MainWindow form(desktop, services);
        // start() begins the check. With no stored setting the notices item is checked, and it
        // stays disabled while the check runs.
        form.start();
        QVERIFY(form.updateNotificationsAction->isChecked());
        QVERIFY(!form.updateNotificationsAction->isEnabled());

        // The timer stays active while the check runs on its thread; up to 15 seconds are allowed.
        QTRY_VERIFY_WITH_TIMEOUT(!form.updateCheckTimer->isActive(), 15000);
        QVERIFY(form.updateNotificationsAction->isEnabled());
        QVERIFY(form.updateNotificationsAction->isChecked());
        // The important text reaches the desktop as one warning box, and the notice links to
        // version 9.9.
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].caption, QStringLiteral("IMPORTANT"));
        QCOMPARE(desktop.messages[0].text, QStringLiteral("Read me"));
        QCOMPARE(desktop.messages[0].icon, Desktop::Icon::Warning);
        QVERIFY(form.updateNotice);
        QVERIFY(form.updateNotice->downloadLink->text().endsWith(QStringLiteral(" 9.9")));

        // The item switches notices off for the next start, and on again.
        form.updateNotificationsAction->trigger();
        // Each trigger flips the item and writes ShowUpdate at once, first 0, then 1.
        QVERIFY(!form.updateNotificationsAction->isChecked());
        QCOMPARE(QSettings(env->iniFile, QSettings::IniFormat)
                     .value(QStringLiteral("Settings/ShowUpdate"))
                     .toString(),
                 QStringLiteral("0"));
        form.updateNotificationsAction->trigger();
        QCOMPARE(QSettings(env->iniFile, QSettings::IniFormat)
                     .value(QStringLiteral("Settings/ShowUpdate"))
                     .toString(),
                 QStringLiteral("1"));
    }

    void windowWithNoticesOff()
    {
        const QString iniFile = m_folder.filePath(QStringLiteral("window-off.ini"));
        // A temporary QSettings, destroyed at the end of the statement, writes ShowUpdate 0 before
        // the window reads it.
        QSettings(iniFile, QSettings::IniFormat)
            .setValue(QStringLiteral("Settings/ShowUpdate"), QStringLiteral("0"));
        {
            std::lock_guard lock(m_service.mutex);
            m_service.answer = answerWith(QStringLiteral("9.9")).toStdString();
            m_service.bodies.clear();
        }
        ScriptedDesktop desktop;
        auto env = std::make_shared<WindowEnvironment>(desktop);
        env->iniFile = iniFile;
        env->host = m_https->hostAndPort();
        UpdateState state;
        MainWindowServices services;
        services.checkEnvironment = env;
        services.updateState = &state;
        MainWindow form(desktop, services);
        form.start();
        // Even with notices off, the window waits for its check to end. Afterwards the item is
        // enabled but unchecked, no request was made and nothing was shown.
        QTRY_VERIFY_WITH_TIMEOUT(!form.updateCheckTimer->isActive(), 15000);
        QVERIFY(form.updateNotificationsAction->isEnabled());
        QVERIFY(!form.updateNotificationsAction->isChecked());
        QVERIFY(!form.updateNotice);
        QCOMPARE(m_service.requests(), 0);
        QCOMPARE(desktop.messages.size(), 0);
    }
};

STAMPREEL_TEST_MAIN(TestCheck)
#include "test_check.moc"
