/*
 * Checks the helpers that read the service's reply lines and build its addresses, each row of a
 * data table run through the matching slot: tag extraction, pass-through translation, the shared
 * error log and the MakerService addresses. The error log is static and lives across tests, so its
 * test clears it before and after use. Expected values are compared exactly, so spaces and case
 * matter.
 */
#include "online/messages.h"
#include "online/service.h"
#include "support/coretesting.h"

class TestMessages : public QObject {
    Q_OBJECT
private slots:
    // The rows show that ExtractTag wants the line to be exactly the opening mark, the value and
    // the closing mark. Any space outside the marks, capitals inside the marks or a missing
    // closing mark gives an empty result. The tag argument is matched in lower case, so "Version"
    // still finds "<version>". The value comes back as it stands, with its spaces, entities and
    // angle brackets.
    void extractTag_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "<version>2.3</version>"
                               << "version"
                               << "2.3";
        QTest::newRow("tag lowered") << "<version>2.3</version>"
                                     << "Version"
                                     << "2.3";
        QTest::newRow("empty value") << "<version></version>"
                                     << "version"
                                     << "";
        QTest::newRow("trailing space") << "<version>2.3</version> "
                                        << "version"
                                        << "";
        QTest::newRow("leading space") << " <version>2.3</version>"
                                       << "version"
                                       << "";
        QTest::newRow("marks in capitals") << "<VERSION>2.3</VERSION>"
                                           << "version"
                                           << "";
        QTest::newRow("angle brackets in value") << "<url>a<b>c</url>"
                                                 << "url"
                                                 << "a<b>c";
        QTest::newRow("value kept as it stands") << "<important>  x &amp; y </important>"
                                                 << "important"
                                                 << "  x &amp; y ";
        QTest::newRow("other tag") << "<url>x</url>"
                                   << "version"
                                   << "";
        QTest::newRow("empty line") << ""
                                    << "version"
                                    << "";
        QTest::newRow("empty tag") << "<>x</>"
                                   << ""
                                   << "";
        QTest::newRow("marks overlap") << "<a></a>"
                                       << "a"
                                       << "";
        // With only the opening mark present, the result is empty; nothing is read up to the end
        // of the line.
        QTest::newRow("open mark only") << "<version>"
                                        << "version"
                                        << "";
    }
    void extractTag()
    {
        QFETCH(QString, line);
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        QCOMPARE(ExtractTag(line, tag), expected);
    }

    // For every row, TranslateText hands back its key unchanged, the empty key and non-ASCII text
    // included.
    void translateTextReturnsTheKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "";
        QTest::newRow("word") << "IMPORTANT";
        QTest::newRow("sentence") << "Click to download";
        QTest::newRow("non-ASCII") << "Grüße \u00e9\u4e2d";
    }
    void translateTextReturnsTheKey()
    {
        QFETCH(QString, key);
        QCOMPARE(TranslateText(key), key);
    }

    void errorLog()
    {
        // Cleared first because the log is shared state, and entries left by other tests would
        // break the comparisons.
        ErrorLog::clear();
        ErrorLog::add(QStringLiteral("   "));
        ErrorLog::add(QStringLiteral("\r\n\t"));
        // Entries made only of whitespace are dropped, so the log stays empty and reports no
        // error.
        QVERIFY(!ErrorLog::hasError());
        QCOMPARE(ErrorLog::text(), QString());

        ErrorLog::add(QStringLiteral("A"));
        ErrorLog::add(QStringLiteral(" B "));
        QVERIFY(ErrorLog::hasError());
        // Other entries keep their own spaces and are joined by two carriage returns, so "A" and "
        // B " give "A\r\r B ".
        QCOMPARE(ErrorLog::text(), QStringLiteral("A\r\r B "));

        ErrorLog::clear();
        QVERIFY(!ErrorLog::hasError());
        QCOMPARE(ErrorLog::text(), QString());
    }

    void addressesShareOneHost()
    {
        // Every address except the feedback endpoint is built on this one host. Only the credits
        // page and the given update scheme use https. webSiteRoot is webSite without its final
        // slash.
        const QString host = MakerService::host();
        QCOMPARE(MakerService::webSite(), "http://" + host + "/");
        QCOMPARE(MakerService::webSiteRoot(), "http://" + host);
        QCOMPARE(MakerService::helpPage(QStringLiteral("Stampreel")), "http://" + host + "/help/stampreel/");
        QCOMPARE(MakerService::helpPage(QStringLiteral("Foo Bar Baz")),
                 "http://" + host + "/help/foo-bar-baz/");
        // Only ASCII capitals are lowered.
        QCOMPARE(MakerService::helpSlug(QStringLiteral("ÄBC  D")), QStringLiteral("Äbc--d"));
        QCOMPARE(MakerService::creditsPage(), "https://" + host + "/blog/credits-and-acknowledgements/");
        QCOMPARE(MakerService::uninstallHelpPage(),
                 "http://" + host + "/blog/how-to-uninstall-zomtrix-software/");
        QCOMPARE(MakerService::updateEndpoint(QStringLiteral("https://")),
                 "https://" + host + "/php/check2.php");
        // The feedback endpoint takes both its scheme and its host from the arguments, so any host
        // can be given here.
        QCOMPARE(MakerService::feedbackEndpoint(QStringLiteral("http://"), QStringLiteral("127.0.0.1:8080")),
                 QStringLiteral("http://127.0.0.1:8080/php/feedback.php"));
    }
};

STAMPREEL_CORE_TEST_MAIN(TestMessages)
#include "test_messages.moc"
