#include "info/versioninfo.h"
#include "online/service.h"
#include "platform/failure.h"
#include "support/testing.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>

class TestVersionInfo : public QObject {
    Q_OBJECT
private slots:
    void readsTheProgramsOwnBlock()
    {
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
        QVERIFY(VersionInfo::queryValue(*block, QStringLiteral("\\VarFileInfo\\Translation\\")));
        QVERIFY(VersionInfo::queryValue(*block, QStringLiteral("\\varfileinfo\\translation")));
        const auto id =
            VersionInfo::queryValue(*block, QStringLiteral("\\StringFileInfo\\040904E4\\ProgramID"));
        QVERIFY(id);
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
        QTest::newRow("text file") << "text" << int(ENODATA);
        QTest::newRow("executable without block") << "elf" << int(ENODATA);
        QTest::newRow("missing file") << "missing" << int(ENOENT);
    }
    void fileWithoutBlockRaisesTheSystemError()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("file"));
        if (kind == QLatin1String("text")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no version here\n");
        } else if (kind == QLatin1String("elf")) {
            path = QStringLiteral("/bin/sh");
        }
        const QString expected = QStringLiteral("System Error.  Code: %1.\r\n%2")
                                     .arg(code)
                                     .arg(QString::fromLocal8Bit(std::strerror(code)));
        try {
            GetEXEVersionData(path);
            QFAIL("no error raised");
        } catch (const OsError& e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(e.message(), expected);
        }
        QCOMPARE(GetEXEFileVersionMS(path), 0xFFFFFFFFu);
        QCOMPARE(FormatFileVersion(GetEXEFileVersionMS(path)), QStringLiteral("65535.65535"));
    }

    void codeZeroHasItsOwnText()
    {
        QCOMPARE(OsError::messageFor(0), QStringLiteral("A call to an OS function failed"));
        QCOMPARE(OsError::messageFor(ENODATA),
                 QStringLiteral("System Error.  Code: 61.\r\nNo data available"));
    }
};

STAMPREEL_TEST_MAIN(TestVersionInfo)
#include "test_versioninfo.moc"
