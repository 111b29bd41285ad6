/*
 * Checks the version-information reader against executables that carry a version block in an added
 * ELF section. makeBlock and translation build the block's bytes. executableWithBlock copies a
 * system program with objcopy and adds the block as a section. Each test then reads the block back
 * through GetEXEVersionData, GetEXEFileVersionMS or the VersionInfo lookups. Other tests read the
 * built program's own block through the STAMPREEL_EXE path. The failure tests pin the OsError code
 * and text raised for files that have no block.
 */
#include "info/versioninfo.h"
#include "online/service.h"
#include "platform/failure.h"
#include "support/coretesting.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A version block in the program's layout: "SRVB", the entry count, then
// each entry's path and value with their lengths, all little-endian.
QByteArray makeBlock(const QList<QPair<QByteArray, QByteArray>>& entries)
{
    // Traced for one entry with a 3-byte path and a 2-byte value: 4 magic bytes, the count 01 00
    // 00 00, the path length 03 00, the path, the value length 02 00 00 00 and the value, 19 bytes
    // in all.
    QByteArray b("SRVB");
    // Writes the low bytes of v, least significant first; any bits above the given width are
    // dropped.
    auto put = [&b](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    put(quint64(entries.size()), 4);
    for (const auto& [path, value] : entries) {
        put(quint64(path.size()), 2);
        b.append(path);
        put(quint64(value.size()), 4);
        b.append(value);
    }
    return b;
}

// Language and code page of one translation entry, little-endian.
QByteArray translation(quint16 language, quint16 codePage)
{
    // Four bytes, the language first and then the code page, each with its low byte first. The
    // string-table key writes the same pair as eight hex digits, so 0x0409 and 0x04E4 go with
    // 040904E4.
    QByteArray t(4, '\0');
    qToLittleEndian(language, t.data());
    qToLittleEndian(codePage, t.data() + 2);
    return t;
}

} // namespace

class TestVersionInfo : public QObject {
    Q_OBJECT

    // An executable carrying the given block, made with objcopy from a
    // system program.
    static QString executableWithBlock(const QTemporaryDir& dir, const QByteArray& block)
    {
        // Both files live in the caller's temporary directory, so the caller must keep dir alive
        // while the returned path is in use.
        const QString blockFile = dir.filePath(QStringLiteral("block.bin"));
        const QString exe = dir.filePath(QStringLiteral("program"));
        QFile f(blockFile);
        // An empty path signals any failure, and the caller turns it into a test failure.
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            return {};
        f.close();
        QProcess objcopy;
        // Forwarding the channels lets objcopy's own error text appear in the test log.
        objcopy.setProcessChannelMode(QProcess::ForwardedChannels);
        // Copies /bin/true to exe, adding the block file's bytes as a section named
        // .stampreel_ver, where the reader is expected to find them.
        objcopy.start(QStringLiteral("objcopy"),
                      {QStringLiteral("--add-section"), QStringLiteral(".stampreel_ver=") + blockFile,
                       QStringLiteral("/bin/true"), exe});
        // A timeout or a nonzero exit code also yields an empty path.
        if (!objcopy.waitForFinished(30000) || objcopy.exitCode() != 0)
            return {};
        return exe;
    }

private slots:
    // With two languages in the table, the items of the first one are read,
    // whichever language that is; an item only the second one has is empty.
    void firstLanguageOfTwoIsRead_data()
    {
        QTest::addColumn<bool>("germanFirst");
        QTest::newRow("US English first") << false;
        QTest::newRow("German first") << true;
    }
    void firstLanguageOfTwoIsRead()
    {
        QFETCH(bool, germanFirst);
        // The two rows swap the order of the same two pairs in the translation table. Each
        // language has its own item values, so the values read show which language was chosen.
        const QByteArray english = translation(0x0409, 0x04E4);
        const QByteArray german = translation(0x0407, 0x04B0);
        const QList<QPair<QByteArray, QByteArray>> entries = {
            {"\\VarFileInfo\\Translation", germanFirst ? german + english : english + german},
            {"\\StringFileInfo\\040904E4\\CompanyName", "ZOMTRIX"},
            {"\\StringFileInfo\\040904E4\\ProductName", "Stampreel"},
            {"\\StringFileInfo\\040904E4\\Comments", "English only"},
            {"\\StringFileInfo\\040704B0\\CompanyName", "ZOMTRIX GmbH"},
            {"\\StringFileInfo\\040704B0\\ProductName", "Stempelrolle"},
            {"\\StringFileInfo\\040704B0\\SpecialBuild", "nur deutsch"},
        };
        QTemporaryDir dir;
        const QString exe = executableWithBlock(dir, makeBlock(entries));
        QVERIFY2(!exe.isEmpty(), "objcopy (package binutils) could not add the block");

        // Each language has one item the other lacks. A reader that fell back to the second
        // language would fill Comments or SpecialBuild and fail the emptiness checks.
        const TEXEVersionData d = GetEXEVersionData(exe);
        if (germanFirst) {
            QCOMPARE(d.CompanyName, QStringLiteral("ZOMTRIX GmbH"));
            QCOMPARE(d.ProductName, QStringLiteral("Stempelrolle"));
            QCOMPARE(d.SpecialBuild, QStringLiteral("nur deutsch"));
            QVERIFY(d.Comments.isEmpty());
        } else {
            QCOMPARE(d.CompanyName, QStringLiteral("ZOMTRIX"));
            QCOMPARE(d.ProductName, QStringLiteral("Stampreel"));
            QCOMPARE(d.Comments, QStringLiteral("English only"));
            QVERIFY(d.SpecialBuild.isEmpty());
        }
        // Neither language defines FileVersion, so it must stay empty instead of making the read
        // fail.
        QVERIFY(d.FileVersion.isEmpty());
    }

    void readsTheProgramsOwnBlock()
    {
        // These expectations mirror the version data the built program carries and must change
        // with it.
        const TEXEVersionData d = GetEXEVersionData(QStringLiteral(STAMPREEL_EXE));
        QCOMPARE(d.CompanyName, QStringLiteral("ZOMTRIX"));
        QCOMPARE(d.ProductName, QStringLiteral("Stampreel"));
        QCOMPARE(d.FileDescription, QStringLiteral("Stampreel"));
        QCOMPARE(d.InternalName, QStringLiteral("Stampreel"));
        QCOMPARE(d.FileVersion, QStringLiteral("2.2.0.0"));
        QCOMPARE(d.ProductVersion, QStringLiteral("2.2.0.0"));
        QCOMPARE(d.LegalCopyright, QStringLiteral("ZOMTRIX"));
        QCOMPARE(d.LegalTrademarks, QStringLiteral("ZOMTRIX"));
        QCOMPARE(d.Comments, QStringLiteral("ZOMTRIX"));
        // Stored as "OriginalFilename"; item names are looked up without regard to case.
        QCOMPARE(d.OriginalFileName, QStringLiteral("stampreel"));
        QVERIFY(d.PrivateBuild.isEmpty());
        QVERIFY(d.SpecialBuild.isEmpty());
        QCOMPARE(FormatFileVersion(GetEXEFileVersionMS(QStringLiteral(STAMPREEL_EXE))),
                 QStringLiteral("2.2"));
    }

    void lookupsByPath()
    {
        const auto block = VersionInfo::readBlock(QStringLiteral(STAMPREEL_EXE));
        QVERIFY(block);
        // A trailing backslash and a change of case both still find the translation entry.
        QVERIFY(VersionInfo::queryValue(*block, QStringLiteral("\\VarFileInfo\\Translation\\")));
        QVERIFY(VersionInfo::queryValue(*block, QStringLiteral("\\varfileinfo\\translation")));
        const auto id =
            VersionInfo::queryValue(*block, QStringLiteral("\\StringFileInfo\\040904E4\\ProgramID"));
        QVERIFY(id);
        // The expected ProgramID is the service host with any port removed, its dot-separated
        // labels reversed and .stampreel appended: a.example.com:8080 gives
        // com.example.a.stampreel.
        QStringList domain = MakerService::host().section(QLatin1Char(':'), 0, 0).split(QLatin1Char('.'));
        std::reverse(domain.begin(), domain.end());
        QCOMPARE(QString::fromUtf8(*id), domain.join(QLatin1Char('.')) + QStringLiteral(".stampreel"));
        // Items stand under the one language of the table, under no other.
        QVERIFY(!VersionInfo::queryValue(*block, QStringLiteral("\\StringFileInfo\\040704E4\\ProductName")));
    }

    void fileWithoutBlockRaisesTheSystemError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        // A readable non-executable file and an executable without the section both give ENODATA;
        // only a missing file gives ENOENT.
        QTest::newRow("text file") << "text" << int(ENODATA);
        QTest::newRow("executable without block") << "elf" << int(ENODATA);
        QTest::newRow("missing file") << "missing" << int(ENOENT);
    }
    void fileWithoutBlockRaisesTheSystemError()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QTemporaryDir dir;
        // For the elf row the path becomes /bin/sh, which the rows treat as an executable without
        // the block.
        QString path = dir.filePath(QStringLiteral("file"));
        if (kind == QLatin1String("text")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no version here\n");
        } else if (kind == QLatin1String("elf")) {
            path = QStringLiteral("/bin/sh");
        }
        // The message puts the code and the C library's text for it on two lines joined by CRLF,
        // with two spaces after the first full stop.
        const QString expected = QStringLiteral("System Error.  Code: %1.\r\n%2")
                                     .arg(code)
                                     .arg(QString::fromLocal8Bit(std::strerror(code)));
        try {
            // The read must throw; reaching QFAIL means it returned normally.
            GetEXEVersionData(path);
            QFAIL("no error raised");
        } catch (const OsError& e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(e.message(), expected);
        }
        // The version query does not throw on the same files. It returns all bits set, which
        // formats as 65535 in each half.
        QCOMPARE(GetEXEFileVersionMS(path), 0xFFFFFFFFu);
        QCOMPARE(FormatFileVersion(GetEXEFileVersionMS(path)), QStringLiteral("65535.65535"));
    }

    void codeZeroHasItsOwnText()
    {
        // Code 0 has its own fixed text instead of the System Error form; on this platform ENODATA
        // is 61.
        QCOMPARE(OsError::messageFor(0), QStringLiteral("A call to an OS function failed"));
        QCOMPARE(OsError::messageFor(ENODATA),
                 QStringLiteral("System Error.  Code: 61.\r\nNo data available"));
    }
};

STAMPREEL_CORE_TEST_MAIN(TestVersionInfo)
#include "test_versioninfo.moc"
