// START in the main window, end to end with the real encoder.
#include "app/main.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"
#include "watermark/clips.h"
#include "watermark/consolelog.h"
#include "watermark/watermarkoptions.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

QByteArray hashOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QStringList statuses(const TAppForm& form)
{
    QStringList out;
    for (int i = 0; i < form.Videos->count(); ++i)
        out << form.Videos->status(i);
    return out;
}

// The share of white-ish pixels in a part of the frame.
double whiteShare(const QImage& frame, const QRect& area)
{
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            white += Clips::whiteish(frame.pixel(x, y)) ? 1 : 0;
    return double(white) / (area.width() * area.height());
}

bool allNear(const QImage& frame, const QRect& area, QRgb colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!Clips::near(frame.pixel(x, y), colour))
                return false;
    return true;
}

bool anyCanary(const QString& root)
{
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).fileName() == QStringLiteral("canary"))
            return true;
    }
    return QFileInfo::exists(QDir::currentPath() + QStringLiteral("/canary"));
}

} // namespace

class TestBatchWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyListOnlyWarns();
    void emptyDestinationIsRefused();
    void videosGetUniqueNamesAndInputsStayUntouched();
    void videoInTheDestinationItself();
    void watermarkLandsInItsCorner();
    void hostileNamesOnlyNameFiles();
    void failures_data();
    void failures();
    void missingImageBoxPerVideoThenTextOnly();
    void windowKeepsWorkingWhileEncoding();
    void exitDuringABatchFinishesItFirst();

private:
    QString clip(const QString& relative, const QString& colour = QString(),
                 const QString& format = QString(), double seconds = 1);
    QString newFolder(const QString& relative);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_work, m_out;
    std::unique_ptr<ScriptedDesktop> m_desktop;
    std::unique_ptr<TAppForm> m_form;
};

QString TestBatchWindow::newFolder(const QString& relative)
{
    const QString path = m_root->path() + u'/' + relative;
    QDir().mkpath(path);
    return path;
}

QString TestBatchWindow::clip(const QString& relative, const QString& colour, const QString& format,
                              double seconds)
{
    const QString path = m_root->path() + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!Clips::makeClip(path, colour, format, seconds))
        qWarning("could not make %s", qPrintable(path));
    return path;
}

void TestBatchWindow::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_work = newFolder(QStringLiteral("work"));
    QVERIFY(Clips::prepareWorkFolder(m_work));
    m_out = m_root->path() + QStringLiteral("/out");
    m_desktop = std::make_unique<ScriptedDesktop>();
    m_form = std::make_unique<TAppForm>(*m_desktop);
    m_form->WorkFolder = m_work;
    m_form->Edit1->setText(m_out);
    App().FontFileName = QStringLiteral("Font.ttf");
}

void TestBatchWindow::cleanup()
{
    m_form.reset();
    m_desktop.reset();
    m_root.reset();
    App().FontFileName = QStringLiteral("Font.ttf");
}

void TestBatchWindow::emptyListOnlyWarns()
{
    m_form->Button1->click();
    QCOMPARE(m_desktop->messages.size(), 1);
    QCOMPARE(m_desktop->messages[0].caption, QStringLiteral("WARNING"));
    QCOMPARE(m_desktop->messages[0].text, QStringLiteral("Add video files!"));
    QCOMPARE(m_desktop->messages[0].icon, Desktop::Icon::Warning);
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 0);
    QVERIFY(!m_form->ProgressBar1->isVisible());
    QVERIFY(!QFileInfo::exists(m_out));
}

void TestBatchWindow::emptyDestinationIsRefused()
{
    const QString input = clip(QStringLiteral("in/a.mp4"));
    m_form->Videos->Ekle(input);
    m_form->Videos->setStatus(0, QStringLiteral("OK"));
    m_form->Edit1->setText(QStringLiteral("  "));
    m_form->Button1->click();
    QCOMPARE(m_desktop->messages.size(), 1);
    QCOMPARE(m_desktop->messages[0].caption, QStringLiteral("ERROR"));
    QCOMPARE(m_desktop->messages[0].text, QStringLiteral("Destination folder is empty."));
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
    QVERIFY(m_form->Button1->isEnabled());
    QVERIFY(!m_form->batchRunning());
    QCOMPARE(m_form->statusText(), QString());
}

void TestBatchWindow::videosGetUniqueNamesAndInputsStayUntouched()
{
    const QStringList inputs = {clip(QStringLiteral("in1/clip.avi")), clip(QStringLiteral("in2/clip.mov")),
                                clip(QStringLiteral("in1/a.b.c.mkv")),
                                clip(QStringLiteral("in1/noext"), QString(), QStringLiteral("matroska")),
                                clip(QStringLiteral("in2/d.mp4"))};
    QList<QByteArray> hashes;
    for (const QString& input : inputs) {
        QVERIFY(m_form->Videos->Ekle(input));
        hashes << hashOf(input);
    }
    m_form->show();
    m_form->Button1->click();

    QCOMPARE(statuses(*m_form), QStringList(5, QStringLiteral("OK")));
    QCOMPARE(filesIn(m_out), (QStringList{"a.b.c.mp4", "clip (2).mp4", "clip.mp4", "d.mp4", "noext.mp4"}));
    for (const QString& name : filesIn(m_out))
        QVERIFY2(Clips::probesAsVideo(m_out + u'/' + name), qPrintable(name));
    for (int i = 0; i < inputs.size(); ++i)
        QCOMPARE(hashOf(inputs[i]), hashes[i]);
    QVERIFY(m_desktop->messages.isEmpty());
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
    QVERIFY(!m_form->ProgressBar1->isVisible());
    QVERIFY(m_form->Button1->isEnabled());
    QCOMPARE(m_form->statusText(), QString());
    // The log holds the latest run: its command line first, then the banner.
    QVERIFY(m_form->Memo1->toPlainText().startsWith(QStringLiteral("ffmpeg -y -i \"") + inputs.last()));
    QCOMPARE(m_form->log().line(m_form->log().lineCount() - 3),
             QStringLiteral("Processing completed successfully."));

    // Another START empties the statuses and fills them again, with new names.
    m_form->ComboBox1->setCurrentIndex(int(OutputFormat::MKV));
    m_form->Videos->removeRowsAt({1, 2, 3, 4});
    m_form->Button1->click();
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
    QVERIFY(filesIn(m_out).contains(QStringLiteral("clip.mkv")));
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 2);
}

void TestBatchWindow::videoInTheDestinationItself()
{
    const QString input = clip(QStringLiteral("out/v.mkv"));
    const QByteArray before = hashOf(input);
    m_form->Videos->Ekle(input);
    m_form->ComboBox1->setCurrentIndex(int(OutputFormat::MKV));
    m_form->Button1->click();
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
    QCOMPARE(filesIn(m_out), (QStringList{"v (2).mkv", "v.mkv"}));
    QCOMPARE(hashOf(input), before);
}

void TestBatchWindow::watermarkLandsInItsCorner()
{
    const QRgb blue = qRgb(0x20, 0x40, 0xC0);
    const QString input = clip(QStringLiteral("in/blue.mp4"), QStringLiteral("0x2040C0"));
    const QString red = m_root->path() + QStringLiteral("/red.png");
    QVERIFY(Clips::makeImage(red, QStringLiteral("red")));
    m_form->Videos->Ekle(input);
    m_form->Edit2->setText(QStringLiteral("WWWW"));

    struct Case {
        int textCorner;
        int imageCorner; // -1: no image
    };
    // The part of the frame that the text box covers in each corner.
    const QRect textArea[] = {{2, 2, 28, 12}, {130, 2, 28, 12}, {2, 106, 28, 12}, {130, 106, 28, 12}};
    const QPoint imagePoint[] = {{15, 15}, {144, 15}, {15, 104}, {144, 104}};
    const Case cases[] = {{0, -1}, {3, -1}, {2, 0}, {1, 3}};
    int n = 0;
    for (const Case& c : cases) {
        m_form->TextCornerGroup->button(c.textCorner)->setChecked(true);
        if (c.imageCorner >= 0) {
            m_form->Edit3->setText(red);
            m_form->ImageCornerGroup->button(c.imageCorner)->setChecked(true);
        } else {
            m_form->Edit3->setText(QStringLiteral("[None]"));
        }
        m_form->Button1->click();
        QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
        const QString output =
            m_out + (n == 0 ? QStringLiteral("/blue.mp4") : QStringLiteral("/blue (%1).mp4").arg(n + 1));
        ++n;
        const QImage frame = Clips::firstFrame(output, m_root->path());
        QCOMPARE(frame.size(), QSize(160, 120));
        frame.save(QStringLiteral(STAMPREEL_TEST_OUTPUT_DIR "/batch-corner-%1.png").arg(n));
        QVERIFY(whiteShare(frame, textArea[c.textCorner]) > 0.3);
        QVERIFY(allNear(frame, textArea[3 - c.textCorner], blue));
        if (c.imageCorner >= 0) {
            QVERIFY(Clips::near(frame.pixel(imagePoint[c.imageCorner]), qRgb(255, 0, 0), 60));
            QVERIFY(Clips::near(frame.pixel(imagePoint[3 - c.imageCorner]), blue));
        }
    }
}

void TestBatchWindow::hostileNamesOnlyNameFiles()
{
    const QStringList names = {QStringLiteral("$(touch canary) a.mp4"),
                               QStringLiteral("`touch canary`.mp4"),
                               QStringLiteral("x; touch canary & y | z.mp4"),
                               QStringLiteral("it's \"q\".mp4"),
                               QStringLiteral("back\\slash.mp4"),
                               QStringLiteral("new\nline.mp4"),
                               QStringLiteral("-lead.mp4"),
                               QStringLiteral("Çağrı ünï.mp4")};
    const QString dest =
        m_root->path() + QStringLiteral("/out $(touch canary) `touch canary` ; & | ' \" \\ -x ü");
    m_form->Edit1->setText(dest);
    m_form->Edit2->setText(QStringLiteral("$(touch canary)'\"%{n}:"));
    for (const QString& name : names)
        QVERIFY(m_form->Videos->Ekle(clip(QStringLiteral("in/") + name)));
    m_form->Button1->click();
    QCOMPARE(statuses(*m_form), QStringList(names.size(), QStringLiteral("OK")));
    QStringList expected = names;
    expected.sort();
    QCOMPARE(filesIn(dest), expected);
    QVERIFY(!anyCanary(m_root->path()));
}

void TestBatchWindow::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("boxText"); // the failure box, "~" + a part it contains
    QTest::newRow("missing font") << "font"
                                  << "@font";
    QTest::newRow("font file that is not a font") << "notafont"
                                                  << "~Conversion failed!";
    QTest::newRow("encoder refuses, empty file") << "refusal"
                                                 << "~Conversion failed!";
    QTest::newRow("missing encoder") << "encoder"
                                     << "/bin/sh: 1: ffmpeg: not found";
    QTest::newRow("corrupt input") << "corrupt"
                                   << "~Invalid data found when processing input";
    QTest::newRow("destination cannot be made") << "destination"
                                                << "~Not a directory";
    QTest::newRow("input gone") << "gone"
                                << "~No such file or directory";
}

void TestBatchWindow::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, boxText);
    QString input = clip(QStringLiteral("in/v.mp4"));
    const QString second = clip(QStringLiteral("in2/w.mp4"));
    QByteArray oldPath;
    if (kind == QStringLiteral("font")) {
        App().FontFileName = QStringLiteral("Missing.ttf");
        boxText = QStringLiteral("Font file not found!\r\r") + m_work + QStringLiteral("/Missing.ttf");
    } else if (kind == QStringLiteral("notafont")) {
        QFile f(m_work + QStringLiteral("/Broken.ttf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'x'));
        f.close();
        App().FontFileName = QStringLiteral("Broken.ttf");
    } else if (kind == QStringLiteral("refusal")) {
        // MPEG-1 takes no 15 frames a second: the encoder leaves an empty file.
        QVERIFY(Clips::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                      "testsrc2=s=160x120:r=15:d=1", input}) == 0);
        m_form->ComboBox1->setCurrentIndex(int(OutputFormat::MPEG));
    } else if (kind == QStringLiteral("encoder")) {
        oldPath = qgetenv("PATH");
        qputenv("PATH", m_work.toUtf8());
    } else if (kind == QStringLiteral("corrupt")) {
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(5000, '\x17'));
    } else if (kind == QStringLiteral("destination")) {
        QFile f(m_root->path() + QStringLiteral("/plain"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        m_out = f.fileName() + QStringLiteral("/sub");
        m_form->Edit1->setText(m_out);
    } else if (kind == QStringLiteral("gone")) {
        input = m_root->path() + QStringLiteral("/in/gone.mp4");
    }
    const QByteArray unchanged = hashOf(input);
    m_form->Videos->Ekle(input);
    m_form->Videos->Ekle(second);
    if (kind == QStringLiteral("corrupt") || kind == QStringLiteral("gone"))
        m_form->Videos->removeRowsAt({1}); // one video is enough here
    m_form->Button1->click();
    if (!oldPath.isEmpty())
        qputenv("PATH", oldPath);

    const int rows = m_form->Videos->count();
    QCOMPARE(statuses(*m_form), QStringList(rows, QStringLiteral("Failed")));
    QCOMPARE(m_desktop->messages.size(), rows);
    for (const auto& m : m_desktop->messages) {
        QCOMPARE(m.caption, QStringLiteral("ERROR"));
        QCOMPARE(m.icon, Desktop::Icon::Error);
        if (boxText.startsWith(u'~'))
            QVERIFY2(m.text.contains(boxText.mid(1)), qPrintable(m.text));
        else
            QCOMPARE(m.text, boxText);
    }
    QCOMPARE(filesIn(m_out), QStringList{});
    QCOMPARE(hashOf(input), unchanged);
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
    QVERIFY(m_form->Button1->isEnabled());
}

void TestBatchWindow::missingImageBoxPerVideoThenTextOnly()
{
    m_form->Videos->Ekle(clip(QStringLiteral("in/a.mp4")));
    m_form->Videos->Ekle(clip(QStringLiteral("in/b.avi")));
    const QString gone = m_root->path() + QStringLiteral("/gone.png");
    m_form->Edit3->setText(gone);
    m_form->Button1->click();
    QCOMPARE(statuses(*m_form), QStringList(2, QStringLiteral("OK")));
    QCOMPARE(m_desktop->messages.size(), 2);
    for (const auto& m : m_desktop->messages) {
        QCOMPARE(m.caption, QStringLiteral("ERROR"));
        QCOMPARE(m.text, QStringLiteral("Image file not found!\r\r") + gone);
        QCOMPARE(m.icon, Desktop::Icon::Error);
    }
    QVERIFY(!m_form->Memo1->toPlainText().contains(QStringLiteral("-filter_complex")));
    QCOMPARE(filesIn(m_out), (QStringList{"a.mp4", "b.mp4"}));
}

void TestBatchWindow::windowKeepsWorkingWhileEncoding()
{
    m_form->Videos->Ekle(clip(QStringLiteral("in/long.mp4"), QString(), QString(), 4));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QList<int> values;
    connect(m_form->ProgressBar1, &QProgressBar::valueChanged, [&](int v) { values << v; });
    bool busyShown = false;
    // A row added while the first video is encoded is processed as well.
    QTimer::singleShot(60, [&] {
        busyShown = m_form->ProgressBar1->isVisible() &&
                    m_form->statusText() == QStringLiteral("Please wait...") && !m_form->Button1->isEnabled();
        Testing::saveScreenshot(m_form.get(), QStringLiteral("batch-busy"));
        m_form->Videos->Ekle(clip(QStringLiteral("in/late.mp4")));
    });
    m_form->Button1->click();
    QVERIFY(busyShown);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QCOMPARE(statuses(*m_form), QStringList(2, QStringLiteral("OK")));
    QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
    QCOMPARE(values.last(), 200);
}

void TestBatchWindow::exitDuringABatchFinishesItFirst()
{
    for (const char* name : {"in/a.mp4", "in/b.mp4", "in/c.mp4"})
        m_form->Videos->Ekle(clip(QString::fromLatin1(name)));
    bool exitWhileBusy = false;
    QTimer::singleShot(0, m_form->Button1, &QPushButton::click);
    QTimer::singleShot(100, [&] {
        exitWhileBusy = m_form->batchRunning();
        m_form->Exit1->trigger();
    });
    QCoreApplication::exec();
    QVERIFY(exitWhileBusy);
    QCOMPARE(statuses(*m_form), QStringList(3, QStringLiteral("OK")));
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
}

STAMPREEL_TEST_MAIN(TestBatchWindow)
#include "test_batch_window.moc"
