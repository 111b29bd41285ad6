#include "support/coretesting.h"
#include "videolist/folderscan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

// What `find` lists under root, files only, in its own walking order, kept
// to the names with a video extension: an oracle for the listing order
// that owes nothing to our scan.
QStringList findVideos(const QString& root, bool followLinks = false)
{
    QProcess find;
    QStringList args;
    if (followLinks)
        args << QStringLiteral("-L");
    args << root << QStringLiteral("-type") << QStringLiteral("f");
    find.start(QStringLiteral("find"), args);
    find.waitForFinished();
    QStringList videos;
    const QStringList lines = QString::fromUtf8(find.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (!line.isEmpty() && HasVideoExtension(line))
            videos << line;
    return videos;
}

QStringList scan(const QString& folder)
{
    QStringList found;
    ScanFolder(folder, found);
    return found;
}

void symlinkTo(const QString& target, const QString& link)
{
    QVERIFY2(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0,
             qPrintable(link));
}

} // namespace

class TestFolderScan : public QObject {
    Q_OBJECT
private slots:
    void hasVideoExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("video");
        for (const QString& ext : VideoExtensions())
            QTest::newRow(qPrintable(ext)) << QStringLiteral("/a/clip") + ext << true;
        QTest::newRow("capitals") << QStringLiteral("/a/CLIP.MOV") << true;
        QTest::newRow("mixed case") << QStringLiteral("clip.Mp4") << true;
        QTest::newRow("only an extension") << QStringLiteral("/a/.mpeg") << true;
        QTest::newRow("second extension") << QStringLiteral("/a/clip.mov.bak") << false;
        QTest::newRow("video then text") << QStringLiteral("a.mp4.txt") << false;
        QTest::newRow("bare name") << QStringLiteral("mp4") << false;
        QTest::newRow("no extension") << QStringLiteral("/a/clip") << false;
        QTest::newRow("dot in the folder only") << QStringLiteral("/a.mp4/clip") << false;
        QTest::newRow("longer extension") << QStringLiteral("clip.mpeg4") << false;
        QTest::newRow("empty") << QString() << false;
        // The Kelvin sign lowers to "k" in Unicode, but it is no ASCII capital.
        QTest::newRow("kelvin sign") << QStringLiteral("clip.m\u212Av") << false;
    }
    void hasVideoExtension()
    {
        QFETCH(QString, name);
        QFETCH(bool, video);
        QCOMPARE(HasVideoExtension(name), video);
    }

    void treeInListingOrder()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QStringList videos = {
            root + QStringLiteral("/a.mp4"),
            root + QStringLiteral("/B.MKV"),
            root + QStringLiteral("/.hidden.avi"),
            root + QStringLiteral("/sub/c.mov"),
            root + QStringLiteral("/sub/deeper/d.WMV"),
            root + QStringLiteral("/sub/deeper/e.f4v"),
            root + QStringLiteral("/.secret/f.flv"),
            root + QStringLiteral("/.secret/.inner/g.mpeg"),
            root + QStringLiteral("/z/h.mpg"),
            root + QStringLiteral("/name with spaces/i.mp4"),
            root + QStringLiteral("/ünïcödé/j.mp4"),
        };
        for (const QString& v : videos)
            touch(v);
        for (const char* other :
             {"/a.mp4.txt", "/notes", "/sub/clip.mov.bak", "/.secret/img.jpg", "/empty/.keep"})
            touch(root + QLatin1String(other));
        QDir(root).mkpath(QStringLiteral("folder.mp4")); // a folder is no video

        const QStringList found = scan(root);
        QCOMPARE(found, findVideos(root));
        QStringList sortedFound = found;
        QStringList sortedExpected = videos;
        sortedFound.sort();
        sortedExpected.sort();
        QCOMPARE(sortedFound, sortedExpected);

        // Each sub-folder's videos come together, where the folder was met.
        for (const QString& folder : {root + QStringLiteral("/sub/"), root + QStringLiteral("/.secret/")}) {
            QList<qsizetype> at;
            for (qsizetype i = 0; i < found.size(); ++i)
                if (found[i].startsWith(folder))
                    at << i;
            QVERIFY(!at.isEmpty());
            QCOMPARE(at.last() - at.first() + 1, at.size());
        }
    }

    void folderTextKeptAsGiven()
    {
        QTemporaryDir dir;
        touch(dir.path() + QStringLiteral("/x/v.mp4"));
        // A trailing separator is not doubled; one is added where missing.
        QCOMPARE(scan(dir.path() + QStringLiteral("/x/")),
                 QStringList{dir.path() + QStringLiteral("/x/v.mp4")});
        QCOMPARE(scan(dir.path() + QStringLiteral("/x")),
                 QStringList{dir.path() + QStringLiteral("/x/v.mp4")});
        // Appends; does not replace.
        QStringList found{QStringLiteral("before")};
        ScanFolder(dir.path() + QStringLiteral("/x"), found);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.first(), QStringLiteral("before"));
    }

    void nothingToList_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing") << QStringLiteral("/missing");
        QTest::newRow("empty text") << QString();
        QTest::newRow("a file") << QStringLiteral("/file.mp4");
        QTest::newRow("empty folder") << QStringLiteral("/empty");
    }
    void nothingToList()
    {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        touch(dir.path() + QStringLiteral("/file.mp4"));
        QDir(dir.path()).mkdir(QStringLiteral("empty"));
        QCOMPARE(scan(folder.isEmpty() ? folder : dir.path() + folder), QStringList());
    }

    void linksFollowedAndCyclesEnd()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/root");
        const QString outside = dir.path() + QStringLiteral("/outside");
        touch(root + QStringLiteral("/a/v1.mp4"));
        touch(outside + QStringLiteral("/v2.mkv"));
        touch(outside + QStringLiteral("/real.mov"));
        // A cycle back to the top, a cycle to the own folder, a second way
        // into a/, a way out of the tree, and a link to a file.
        symlinkTo(QStringLiteral(".."), root + QStringLiteral("/a/up"));
        symlinkTo(QStringLiteral("."), root + QStringLiteral("/a/self"));
        symlinkTo(root + QStringLiteral("/a"), root + QStringLiteral("/again"));
        symlinkTo(outside, root + QStringLiteral("/out"));
        symlinkTo(outside + QStringLiteral("/real.mov"), root + QStringLiteral("/linked.mov"));

        const QStringList found = scan(root);
        // a/ is entered along both ways; only the links back up are not.
        QStringList expected{root + QStringLiteral("/a/v1.mp4"), root + QStringLiteral("/again/v1.mp4"),
                             root + QStringLiteral("/out/v2.mkv"), root + QStringLiteral("/out/real.mov"),
                             root + QStringLiteral("/linked.mov")};
        QStringList sorted = found;
        sorted.sort();
        expected.sort();
        QCOMPARE(sorted, expected);
        // `find` following links ends its cycles the same way, in the same order.
        QCOMPARE(found, findVideos(root, true));
    }

    // A pipe, a broken link and a link to a pipe named like videos are no
    // videos: a batch would wait on the pipe until someone stopped it.
    void onlyRegularFilesListed()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + QStringLiteral("/real.mp4"));
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.mp4")).constData(), 0600), 0);
        symlinkTo(root + QStringLiteral("/gone.mp4"), root + QStringLiteral("/broken.mp4"));
        symlinkTo(root + QStringLiteral("/pipe.mp4"), root + QStringLiteral("/to-pipe.mkv"));
        symlinkTo(root + QStringLiteral("/real.mp4"), root + QStringLiteral("/to-real.mkv"));
        QStringList found = scan(root);
        found.sort();
        QCOMPARE(found, (QStringList{root + QStringLiteral("/real.mp4"), root + QStringLiteral("/to-real.mkv")}));
    }

    // The same folder twice through a link gives its videos twice, under each
    // of the two paths; a cycle ends at the first folder met again on the way down.
    void folderReachedTwiceThroughALink_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("links"); // "link=target", target relative to the link
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("alias beside the folder")
            << QStringList{QStringLiteral("a/v.mp4")} << QStringList{QStringLiteral("b=a")}
            << QStringList{QStringLiteral("a/v.mp4"), QStringLiteral("b/v.mp4")};
        QTest::newRow("alias deeper down")
            << QStringList{QStringLiteral("a/v.mp4"), QStringLiteral("c/d/w.mkv")}
            << QStringList{QStringLiteral("c/d/e=../../a")}
            << QStringList{QStringLiteral("a/v.mp4"), QStringLiteral("c/d/e/v.mp4"),
                           QStringLiteral("c/d/w.mkv")};
        QTest::newRow("two aliases") << QStringList{QStringLiteral("a/v.mp4")}
                                     << QStringList{QStringLiteral("b=a"), QStringLiteral("c=a")}
                                     << QStringList{QStringLiteral("a/v.mp4"), QStringLiteral("b/v.mp4"),
                                                    QStringLiteral("c/v.mp4")};
        QTest::newRow("alias with a cycle inside")
            << QStringList{QStringLiteral("a/v.mp4")}
            << QStringList{QStringLiteral("b=a"), QStringLiteral("a/loop=..")}
            << QStringList{QStringLiteral("a/v.mp4"), QStringLiteral("b/v.mp4")};
    }
    void folderReachedTwiceThroughALink()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/tree");
        for (const QString& f : files)
            touch(root + u'/' + f);
        for (const QString& l : links)
            symlinkTo(l.section(u'=', 1), root + u'/' + l.section(u'=', 0, 0));
        QStringList found = scan(root);
        QCOMPARE(found, findVideos(root, true));
        found.sort();
        for (QString& e : expected)
            e = root + u'/' + e;
        expected.sort();
        QCOMPARE(found, expected);
    }

    // A folder the scan cannot open is passed over, and so is all below it;
    // the rest of the tree is still scanned. Without access rights (which
    // the superuser ignores) and with a path too long to open.
    void unreadableFolderSkipped()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + QStringLiteral("/a/before.mp4"));
        touch(root + QStringLiteral("/a/locked/deep/hidden.mp4"));
        touch(root + QStringLiteral("/a/z/after.mp4"));
        const QString locked = root + QStringLiteral("/a/locked");
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        const bool blocked = !QDir(locked).isReadable();
        const QStringList found = scan(root);
        QFile::setPermissions(locked,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(found.contains(root + QStringLiteral("/a/before.mp4")));
        QVERIFY(found.contains(root + QStringLiteral("/a/z/after.mp4")));
        if (!blocked)
            QSKIP("access rights are not enforced for this user; tooDeepToOpenSkipped covers skipping");
        QCOMPARE(found.size(), 2);
    }

    void tooDeepToOpenSkipped()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + QStringLiteral("/first.mp4"));
        touch(root + QStringLiteral("/zz/last.mp4"));
        // A chain of folders whose full path outgrows what the system opens,
        // made level by level relative to the one before.
        const QByteArray level(200, 'd');
        const int levels = 30;
        int fd = open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        for (int i = 0; i < levels; ++i) {
            QVERIFY(mkdirat(fd, level.constData(), 0700) == 0);
            const int sub = openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = sub;
            QVERIFY(fd >= 0);
            if (i == 2) {
                const int v = openat(fd, "shallow.mp4", O_CREAT | O_WRONLY, 0600);
                QVERIFY(v >= 0);
                close(v);
            }
        }
        const int v = openat(fd, "deepest.mp4", O_CREAT | O_WRONLY, 0600);
        QVERIFY(v >= 0);
        close(v);
        close(fd);

        const QStringList found = scan(root);

        // Take the chain down from its bottom, as the usual removal cannot.
        QList<int> fds{open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY)};
        for (int i = 0; i < levels; ++i)
            fds << openat(fds.last(), level.constData(), O_RDONLY | O_DIRECTORY);
        unlinkat(fds.last(), "deepest.mp4", 0);
        unlinkat(fds[3], "shallow.mp4", 0);
        for (int i = levels; i > 0; --i) {
            close(fds[i]);
            unlinkat(fds[i - 1], level.constData(), AT_REMOVEDIR);
        }
        close(fds.first());

        QVERIFY(found.contains(root + QStringLiteral("/first.mp4")));
        QVERIFY(found.contains(root + QStringLiteral("/zz/last.mp4")));
        QCOMPARE(found.filter(QStringLiteral("shallow.mp4")).size(), 1);
        QCOMPARE(found.filter(QStringLiteral("deepest.mp4")).size(), 0);
    }
};

STAMPREEL_CORE_TEST_MAIN(TestFolderScan)
#include "test_folderscan.moc"
