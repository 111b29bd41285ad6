// The settings file as users already have it: its keys, the stored form of
// each value, and what is read back from text that another version, or a
// person, left in it.
#include "platform/failure.h"
#include "platform/settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Each test writes an INI file with fileWith and reads it through SettingsStore, or reads the file
// back raw with QSettings to check the stored text.
class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Numbers the files s1.ini, s2.ini and so on, so that no two rows share a file.
    int m_file = 0;

    // Writes content to a fresh file in the temporary folder; empty content gives an empty file.
    // The name is returned even when the file could not be opened.
    QString fileWith(const QByteArray& content)
    {
        const QString name = m_folder.filePath(QStringLiteral("s%1.ini").arg(++m_file));
        QFile f(name);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        return name;
    }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // Every value read from a file written by hand in the section
    // "Settings".
    void reading_data()
    {
        // One column per accessor, each holding the value that accessor must return.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("lastCheck");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("showUpdate");

        // CurrentURL is stored as ScrambleText of the address, and is read back as the plain
        // address.
        const QByteArray url = ScrambleText(QStringLiteral("https://dl.example/s.zip")).toLatin1();
        // The defaults: empty texts, a count of 0, and a ShowUpdate of 1.
        QTest::newRow("empty file: the defaults") << QByteArray() << "" << 0 << ""
                                                  << ""
                                                  << "" << 1;
        QTest::newRow("every value") << QByteArray(
                                            "[Settings]\nLastUpdateCheck=12/12/26\nLastUpdateCheckCount=3\n"
                                            "InstalledVersion=2.2\nCurrentVersion=2.3\nCurrentURL=" +
                                            url + "\nShowUpdate=0\n")
                                     << "12/12/26" << 3 << "2.2"
                                     << "2.3"
                                     << "https://dl.example/s.zip" << 0;
        // Keys are read only from the [Settings] section.
        QTest::newRow("another section is not ours")
            << QByteArray("[Other]\nShowUpdate=0\nLastUpdateCheckCount=4\n") << "" << 0 << ""
            << ""
            << "" << 1;
        // A count that is not a whole number reads as 0, and a ShowUpdate that is not a whole
        // number reads as the default 1.
        QTest::newRow("numbers that are not whole numbers")
            << QByteArray("[Settings]\nLastUpdateCheckCount=lots\nShowUpdate=1.5\n") << "" << 0 << ""
            << ""
            << "" << 1;
        // A leading '+' is accepted, and a ShowUpdate of 2 is kept as it is rather than clamped to
        // 0 or 1.
        QTest::newRow("other numbers are kept")
            << QByteArray("[Settings]\nLastUpdateCheckCount=+7\nShowUpdate=2\n") << "" << 7 << ""
            << ""
            << "" << 2;
        // QSettings reads an unquoted value with a comma as a list, and a list reads as empty
        // text.
        QTest::newRow("a list is no text") << QByteArray("[Settings]\nCurrentVersion=2, 3\n") << "" << 0 << ""
                                           << ""
                                           << "" << 1;
        QTest::newRow("address that is not hexadecimal")
            << QByteArray("[Settings]\nCurrentURL=NOTHEX\n") << "" << 0 << ""
            << ""
            << "" << 1;
        // The nine-character prefix plus 2040 letters makes 2049 characters, one over the limit,
        // so the stored address reads as empty.
        QTest::newRow("address too long to use")
            << QByteArray(
                   "[Settings]\nCurrentURL=" +
                   ScrambleText(QStringLiteral("http://a/") + QString(2040, QLatin1Char('a'))).toLatin1() +
                   "\n")
            << "" << 0 << ""
            << ""
            << "" << 1;
    }
    void reading()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, lastCheck);
        QFETCH(int, count);
        QFETCH(QString, installed);
        QFETCH(QString, current);
        QFETCH(QString, url);
        QFETCH(int, showUpdate);
        const SettingsStore store(fileWith(ini));
        QCOMPARE(store.lastUpdateCheck(), lastCheck);
        QCOMPARE(store.lastUpdateCheckCount(), count);
        QCOMPARE(store.installedVersion(), installed);
        QCOMPARE(store.currentVersion(), current);
        QCOMPARE(store.currentUrl(), url);
        QCOMPARE(store.showUpdate(), showUpdate);
    }

    // What the accessors write is what earlier versions wrote: the same keys
    // in the same section, every value as text.
    void writingKeepsTheFileFormat()
    {
        // The braces end the first store before the file is read raw.
        const QString file = fileWith(QByteArray());
        {
            SettingsStore store(file);
            QVERIFY(store.setLastUpdateCheck(QStringLiteral("12/12/26")));
            QVERIFY(store.setLastUpdateCheckCount(4));
            QVERIFY(store.setInstalledVersion(QStringLiteral("2.2")));
            QVERIFY(store.setCurrentVersion(QStringLiteral("2.3")));
            QVERIFY(store.setCurrentUrl(QStringLiteral("https://dl.example/s.zip")));
            QVERIFY(store.setShowUpdate(false));
        }
        QSettings raw(file, QSettings::IniFormat);
        QCOMPARE(raw.childGroups(), QStringList{QStringLiteral("Settings")});
        raw.beginGroup(QStringLiteral("Settings"));
        // Exactly six keys: the setters add nothing beyond them.
        QCOMPARE(raw.childKeys().size(), 6);
        QCOMPARE(raw.value(QStringLiteral("LastUpdateCheck")).toString(), QStringLiteral("12/12/26"));
        // Numbers and booleans are stored as text, so the count is "4" and false is "0".
        QCOMPARE(raw.value(QStringLiteral("LastUpdateCheckCount")).toString(), QStringLiteral("4"));
        QCOMPARE(raw.value(QStringLiteral("InstalledVersion")).toString(), QStringLiteral("2.2"));
        QCOMPARE(raw.value(QStringLiteral("CurrentVersion")).toString(), QStringLiteral("2.3"));
        QCOMPARE(raw.value(QStringLiteral("CurrentURL")).toString(),
                 ScrambleText(QStringLiteral("https://dl.example/s.zip")));
        QCOMPARE(raw.value(QStringLiteral("ShowUpdate")).toString(), QStringLiteral("0"));

        // Each setter's result is already in the file right after the call, since a fresh
        // QSettings reads it at once.
        SettingsStore store(file);
        QVERIFY(store.setShowUpdate(true));
        QCOMPARE(
            QSettings(file, QSettings::IniFormat).value(QStringLiteral("Settings/ShowUpdate")).toString(),
            QStringLiteral("1"));
        // An address too long to use replaces the stored one with nothing.
        QVERIFY(store.setCurrentUrl(QStringLiteral("http://a/") + QString(2040, QLatin1Char('a'))));
        QCOMPARE(
            QSettings(file, QSettings::IniFormat).value(QStringLiteral("Settings/CurrentURL")).toString(),
            QString());
        QCOMPARE(store.currentUrl(), QString());
    }

    // "Keep All Tracks" and the quality of the Encoder menu: read from what a
    // file holds, written as the menu writes them.
    void encoderChoices_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("keepTracks");
        QTest::addColumn<bool>("high");
        // KeepTracks is on for any whole number other than 0. Quality gives high only for the
        // exact text "High", with case counting, so "HIGH" does not.
        QTest::newRow("missing: off, the encoder's default") << QByteArray() << false << false;
        QTest::newRow("as the menu writes them, on")
            << QByteArray("[Settings]\nKeepTracks=1\nQuality=High\n") << true << true;
        QTest::newRow("as the menu writes them, off")
            << QByteArray("[Settings]\nKeepTracks=0\nQuality=Default\n") << false << false;
        QTest::newRow("other numbers are on, other words are not")
            << QByteArray("[Settings]\nKeepTracks=-3\nQuality=HIGH\n") << true << false;
        QTest::newRow("not numbers") << QByteArray("[Settings]\nKeepTracks=yes\nQuality=1\n") << false << false;
        QTest::newRow("another section") << QByteArray("[Other]\nKeepTracks=1\nQuality=High\n") << false << false;
    }

    void encoderChoices()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, keepTracks);
        QFETCH(bool, high);
        const QString file = fileWith(ini);
        SettingsStore store(file);
        QCOMPARE(store.keepTracks(), keepTracks);
        QCOMPARE(store.highQuality(), high);

        // Writes the opposite of what was read, checks the raw text ("1"/"0", "High"/"Default"),
        // then reads it back through fresh stores.
        QVERIFY(store.setKeepTracks(!keepTracks));
        QVERIFY(store.setHighQuality(!high));
        QSettings raw(file, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("Settings/KeepTracks")).toString(),
                 keepTracks ? QStringLiteral("0") : QStringLiteral("1"));
        QCOMPARE(raw.value(QStringLiteral("Settings/Quality")).toString(),
                 high ? QStringLiteral("Default") : QStringLiteral("High"));
        QCOMPARE(SettingsStore(file).keepTracks(), !keepTracks);
        QCOMPARE(SettingsStore(file).highQuality(), !high);

        // A store made without a file reads the defaults, and its setters return false and change
        // nothing.
        SettingsStore none;
        QVERIFY(!none.keepTracks() && !none.highQuality());
        QVERIFY(!none.setKeepTracks(true) && !none.setHighQuality(true));
        QVERIFY(!none.keepTracks() && !none.highQuality());
    }

    // The stand-in for a file that cannot be opened: defaults, no writes.
    void noFile()
    {
        // Without a file the numeric defaults hold (0 and 1), as does the empty address, and a
        // refused write leaves the value as it was.
        SettingsStore none;
        QCOMPARE(none.lastUpdateCheckCount(), 0);
        QCOMPARE(none.showUpdate(), 1);
        QCOMPARE(none.currentUrl(), QString());
        QVERIFY(!none.setShowUpdate(false));
        QCOMPARE(none.showUpdate(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
