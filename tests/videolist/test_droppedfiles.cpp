// What a drop's text/uri-list gives the list: the paths of files on this
// machine, whole and from the root. The rows marked "found" are inputs the
// fuzz target dropped_uris turned up (also kept in fuzz/corpus/dropped_uris).
#include "support/coretesting.h"
#include "videolist/droppedfiles.h"

#include <QMimeData>
#include <QSysInfo>

class TestDroppedFiles : public QObject {
    Q_OBJECT
private slots:
    void paths_data()
    {
        QTest::addColumn<QByteArray>("uriList");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a file manager's drop")
            << QByteArray("file:///home/u/Videos/holiday%20clip.mp4\r\nfile:///home/u/Videos/Season%201\r\n")
            << QStringList{QStringLiteral("/home/u/Videos/holiday clip.mp4"),
                           QStringLiteral("/home/u/Videos/Season 1")};
        QTest::newRow("comments and web addresses left out")
            << QByteArray("# from a browser\r\nhttps://example.invalid/web.mp4\r\nfile:///tmp/a.MOV\r\n")
            << QStringList{QStringLiteral("/tmp/a.MOV")};
        QTest::newRow("characters and bytes encoded")
            << QByteArray("file:///tmp/caf%C3%A9.avi\nfile:///tmp/line%0Abreak.mp4\nfile:/tmp/one-slash.mpg")
            << QStringList{QStringLiteral("/tmp/caf\u00e9.avi"), QStringLiteral("/tmp/line\nbreak.mp4"),
                           QStringLiteral("/tmp/one-slash.mpg")};
        // Bytes that are not UTF-8 cannot be named by the text; the list
        // skips such a name when it adds it (LossyFileName).
        QTest::newRow("not UTF-8") << QByteArray("file:///tmp/%FF.flv")
                                   << QStringList{QStringLiteral("/tmp/\ufffd.flv")};
        QTest::newRow("localhost names this machine")
            << QByteArray("file://localhost/tmp/b.mkv\r\nfile://LOCALHOST/tmp/c.mkv\r\n")
            << QStringList{QStringLiteral("/tmp/b.mkv"), QStringLiteral("/tmp/c.mkv")};
        QTest::newRow("this machine's own name")
            << QByteArray("file://" + QSysInfo::machineHostName().toUtf8() + "/tmp/d.avi")
            << (QSysInfo::machineHostName().isEmpty() ? QStringList() : QStringList{QStringLiteral("/tmp/d.avi")});
        // Was "//elsewhere.invalid/tmp/e.mp4", which names "/elsewhere.invalid/tmp/e.mp4" here.
        QTest::newRow("another host") << QByteArray("file://elsewhere.invalid/tmp/e.mp4\r\nfile:///tmp/f.mp4")
                                      << QStringList{QStringLiteral("/tmp/f.mp4")};
        QTest::newRow("found: another host")
            << QByteArray("file:///tmp/caf%C3%A9.avi\nfile://file:///tmp/caf%C3%art\nfile:/tmp/one-slash.m/tmppg")
            << QStringList{QStringLiteral("/tmp/caf\u00e9.avi"), QStringLiteral("/tmp/one-slash.m/tmppg")};
        // Was "e:/tmp/one-slash.mpg", looked up from wherever the program runs.
        QTest::newRow("found: a relative path")
            << QByteArray("file:///tmp/caf%C3%A9.avi\nfile:e:/tmp/one-slash.mpg")
            << QStringList{QStringLiteral("/tmp/caf\u00e9.avi")};
        QTest::newRow("relative and empty paths")
            << QByteArray("file:clip.mp4\r\nfile:\r\nfile:///\r\n") << QStringList{QStringLiteral("/")};
        // Was "/tmp/a" + NUL + "b.mp4": the encoder would have been given "/tmp/a".
        QTest::newRow("encoded NUL") << QByteArray("file:///tmp/a%00b.mp4\r\nfile:///tmp/c.mp4")
                                     << QStringList{QStringLiteral("/tmp/c.mp4")};
        QTest::newRow("found: a NUL byte")
            << QByteArrayLiteral("file:///tmp/caf%C3%A9.avi\nfile:///tmp/%FF\0flv\nfile:///tmp/x.mp4#part\n"
                                 "file:/tmp/one-slash.mpg")
            << QStringList{QStringLiteral("/tmp/caf\u00e9.avi"), QStringLiteral("/tmp/x.mp4"),
                           QStringLiteral("/tmp/one-slash.mpg")};
        QTest::newRow("nothing") << QByteArray() << QStringList();
    }

    void paths()
    {
        QFETCH(QByteArray, uriList);
        QFETCH(QStringList, expected);
        QMimeData drop;
        drop.setData(QStringLiteral("text/uri-list"), uriList);
        QCOMPARE(DroppedPaths(&drop), expected);
    }

    void dropsWithoutAddresses()
    {
        QCOMPARE(DroppedPaths(nullptr), QStringList());
        QMimeData text;
        text.setText(QStringLiteral("file:///tmp/a.mp4"));
        QCOMPARE(DroppedPaths(&text), QStringList());
    }
};

STAMPREEL_CORE_TEST_MAIN(TestDroppedFiles)
#include "test_droppedfiles.moc"
