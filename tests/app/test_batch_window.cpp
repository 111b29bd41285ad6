// START in the main window, end to end with the real encoder.
#include "app/application.h"
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "app/watermarkfont.h"
#include "platform/settings.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"
#include "watermark/consolelog.h"
#include "support/frames.h"
#include "watermark/watermarkoptions.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts how many boxes are open at once.
class BoxCountingDesktop : public ScriptedDesktop {
public:
    // open counts boxes currently inside messageBox, and mostOpen is the highest count seen.
    int open = 0;
    int mostOpen = 0;
    Result messageBox(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                      Buttons buttons) override
    {
        // The count goes up before the base call, because ScriptedDesktop can keep a box in its
        // own event loop, during which another box may be asked for.
        mostOpen = qMax(mostOpen, ++open);
        const Result r = ScriptedDesktop::messageBox(parent, caption, text, icon, buttons);
        --open;
        return r;
    }
};

// An unreadable or missing file hashes to an empty array, so an input that never existed compares
// equal before and after a run.
QByteArray hashOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList filesIn(const QString& folder)
{
    // Hidden and system entries are listed too, so a leftover temporary file in the destination
    // fails a comparison; the sort makes the order comparable.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QStringList statuses(const MainWindow& form)
{
    QStringList out;
    for (int i = 0; i < form.videoListPanel->videos->count(); ++i)
        out << form.videoListPanel->videos->status(i);
    return out;
}

// The share of white-ish pixels in a part of the frame.
double whiteShare(const QImage& frame, const QRect& area)
{
    // QRect's right and bottom are inclusive, so the loops visit width times height pixels; {2, 2,
    // 28, 12} gives 336.
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            white += Clips::whiteish(frame.pixel(x, y)) ? 1 : 0;
    return double(white) / (area.width() * area.height());
}

bool allNear(const QImage& frame, const QRect& area, QRgb colour)
{
    // This stops at the first pixel that is not near the colour.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!Clips::near(frame.pixel(x, y), colour))
                return false;
    return true;
}

bool anyCanary(const QString& root)
{
    // "touch canary" run by a shell would create the file in its working folder, so both the root
    // tree and the current folder are searched.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).fileName() == QStringLiteral("canary"))
            return true;
    }
    return QFileInfo::exists(QDir::currentPath() + QStringLiteral("/canary"));
}

} // namespace

// init gives each function a fresh temporary root, work folder, settings file, desktop and window.
// cleanup drops them in reverse order: the window first, since it was made with the desktop.
class TestBatchWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyListOnlyWarns();
    void encoderWithoutProberIsRefused();
    void emptyDestinationIsRefused();
    void videosGetUniqueNamesAndInputsStayUntouched();
    void videoInTheDestinationItself();
    void watermarkLandsInItsCorner();
    void hostileNamesOnlyNameFiles();
    void failures_data();
    void failures();
    void missingImageBoxPerVideoThenTextOnly();
    void windowTakesInputWhileEncoding();
    void stopDuringARun();
    void outcomesFollowTheirRows();
    void closeDuringABatchFinishesItFirst();
    void terminationSignalStopsTheBatch_data();
    void terminationSignalStopsTheBatch();
    void failuresWaitForNobodyWhenNotPausing();
    void reasonsStayWithTheirRows();
    void resumeRunsOnlyTheRowsNotOK();
    void videosAtOnceRunsSeveralEncoders();

private:
    // Presses START and waits until the batch is over.
    bool startAndWait();
    // Makes a clip of the given colour, container and length under the root, creating its folder
    // on the way.
    QString clip(const QString& relative, const QString& colour = QString(),
                 const QString& format = QString(), double seconds = 1);
    // The folder is created under the root, and its path is returned even when mkpath fails.
    QString newFolder(const QString& relative);
    // Makes a row the current one with the mouse.
    void clickRow(int row);
    // Picks an item of one of the window's menus with the mouse.
    void clickMenuItem(QMenu* menu, QAction* item);
    // Each new window reads and writes the same settings file, so a second window sees the first
    // one's choices.
    std::unique_ptr<MainWindow> newWindow();

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_work, m_out, m_settingsFile;
    std::unique_ptr<ScriptedDesktop> m_desktop;
    std::unique_ptr<MainWindow> m_form;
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
    // Only a warning is printed here; the caller's later checks show the missing clip.
    if (!Clips::makeClip(path, colour, format, seconds))
        qWarning("could not make %s", qPrintable(path));
    return path;
}

void TestBatchWindow::init()
{
    // A new root for each function keeps outputs from one function from changing the unique names
    // chosen in the next.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_work = newFolder(QStringLiteral("work"));
    QVERIFY(Clips::prepareWorkFolder(m_work));
    m_out = m_root->path() + QStringLiteral("/out");
    // BoxCountingDesktop is used for every function, which lets videosAtOnceRunsSeveralEncoders
    // cast back to it.
    m_desktop = std::make_unique<BoxCountingDesktop>();
    // Each test keeps its choices in a settings file of its own.
    m_settingsFile = m_root->path() + QStringLiteral("/settings.ini");
    m_form = newWindow();
    WatermarkFont::reset();
}

std::unique_ptr<MainWindow> TestBatchWindow::newWindow()
{
    MainWindowServices services;
    // A settings file of the function's own lets PauseOnFailures and VideosAtOnce be read back by
    // a later window.
    services.settings = std::make_shared<SettingsStore>(m_settingsFile);
    auto form = std::make_unique<MainWindow>(*m_desktop, std::move(services));
    form->optionsPanel->setWorkFolder(m_work);
    form->optionsPanel->destinationEdit->setText(m_out);
    return form;
}

void TestBatchWindow::clickRow(int row)
{
    QTreeView* view = m_form->videoListPanel->view;
    // visualRect is invalid for a row that is missing or scrolled out of view.
    const QRect where = view->visualRect(view->model()->index(row, 0));
    QVERIFY(where.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where.center());
    QCOMPARE(view->currentIndex().row(), row);
}

void TestBatchWindow::clickMenuItem(QMenu* menu, QAction* item)
{
    // The menu is popped up at a fixed point, and the click goes to the centre of the item's
    // geometry.
    menu->popup(m_form->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QRect where = menu->actionGeometry(item);
    QVERIFY(where.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, {}, where.center());
    // The click counts as taken only once the menu has closed.
    QTRY_VERIFY(!menu->isVisible());
}

void TestBatchWindow::cleanup()
{
    m_form.reset();
    m_desktop.reset();
    m_root.reset();
    WatermarkFont::reset();
}

// Outputs are checked by the program's own reader: an encoder with no
// ffprobe beside it does the whole job. Without the reader no output could be
// checked, so START says so before encoding anything.
void TestBatchWindow::encoderWithoutProberIsRefused()
{
    // bin holds only a link to the real ffmpeg, so no ffprobe sits beside the encoder.
    const QString bin = newFolder(QStringLiteral("bin"));
    QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                        bin + QStringLiteral("/ffmpeg")));
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/v.mp4")));
    // PATH and STAMPREEL_READER are restored before any check, because a failed QVERIFY returns at
    // once and would leave them changed.
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldReader = qgetenv("STAMPREEL_READER");
    qputenv("PATH", QFile::encodeName(bin));
    // The first batch runs with the program's own reader and succeeds without ffprobe.
    const bool worked = startAndWait();
    const QStringList statusesThen = statuses(*m_form);
    // Pointing the reader at a missing file makes the second START refuse to run.
    qputenv("STAMPREEL_READER", QFile::encodeName(m_root->path() + QStringLiteral("/no-reader")));
    const bool ended = startAndWait();
    qputenv("PATH", oldPath);
    qputenv("STAMPREEL_READER", oldReader);
    QVERIFY(worked);
    QCOMPARE(statusesThen, QStringList{QStringLiteral("OK")});
    QVERIFY(ended);
    QCOMPARE(m_desktop->messages.size(), 1);
    QCOMPARE(m_desktop->messages[0].caption, QStringLiteral("ERROR"));
    QCOMPARE(m_desktop->messages[0].text,
             QStringLiteral("The program %1/no-reader was not found: it is needed to check each video the "
                            "batch makes.")
                 .arg(m_root->path()));
    // Nothing new was encoded: the one output is the first batch's.
    QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("v.mp4")});
    // The single beep is the first batch's; the refused start does not beep.
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
}

void TestBatchWindow::emptyListOnlyWarns()
{
    // startAndWait returns true at once here, because no batch starts.
    QVERIFY(startAndWait());
    QCOMPARE(m_desktop->messages.size(), 1);
    QCOMPARE(m_desktop->messages[0].caption, QStringLiteral("WARNING"));
    QCOMPARE(m_desktop->messages[0].text, QStringLiteral("Add video files!"));
    QCOMPARE(m_desktop->messages[0].icon, Desktop::Icon::Warning);
    // A warning gets no beep, no progress bar and no destination folder.
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 0);
    QVERIFY(!m_form->progressBar->isVisible());
    QVERIFY(!QFileInfo::exists(m_out));
}

void TestBatchWindow::emptyDestinationIsRefused()
{
    const QString input = clip(QStringLiteral("in/a.mp4"));
    m_form->videoListPanel->videos->add(input);
    // The row is preset to OK so that the refusal can be seen to leave it as it was.
    m_form->videoListPanel->videos->setStatus(0, QStringLiteral("OK"));
    // A destination of spaces only counts as empty.
    m_form->optionsPanel->destinationEdit->setText(QStringLiteral("  "));
    QVERIFY(startAndWait());
    QCOMPARE(m_desktop->messages.size(), 1);
    QCOMPARE(m_desktop->messages[0].caption, QStringLiteral("ERROR"));
    QCOMPARE(m_desktop->messages[0].text, QStringLiteral("Destination folder is empty."));
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
    QVERIFY(m_form->optionsPanel->startButton->isEnabled());
    QVERIFY(!m_form->batch->isRunning());
    // The status bar stays blank because no batch ran.
    QCOMPARE(m_form->statusText(), QString());
}

void TestBatchWindow::videosGetUniqueNamesAndInputsStayUntouched()
{
    // Two inputs are named "clip" and sit in different folders and containers. "a.b.c" loses only
    // its last suffix, and "noext" is a Matroska file with no extension.
    const QStringList inputs = {clip(QStringLiteral("in1/clip.avi")), clip(QStringLiteral("in2/clip.mov")),
                                clip(QStringLiteral("in1/a.b.c.mkv")),
                                clip(QStringLiteral("in1/noext"), QString(), QStringLiteral("matroska")),
                                clip(QStringLiteral("in2/d.mp4"))};
    QList<QByteArray> hashes;
    for (const QString& input : inputs) {
        QVERIFY(m_form->videoListPanel->videos->add(input));
        hashes << hashOf(input);
    }
    m_form->show();
    QVERIFY(startAndWait());

    QCOMPARE(statuses(*m_form), QStringList(5, QStringLiteral("OK")));
    // Every output is MP4, and the second "clip" becomes "clip (2)", which sorts before "clip.mp4"
    // because a space sorts before a dot.
    QCOMPARE(filesIn(m_out), (QStringList{"a.b.c.mp4", "clip (2).mp4", "clip.mp4", "d.mp4", "noext.mp4"}));
    for (const QString& name : filesIn(m_out))
        QVERIFY2(Clips::probesAsVideo(m_out + u'/' + name), qPrintable(name));
    // Each input is byte for byte what it was before the batch.
    for (int i = 0; i < inputs.size(); ++i)
        QCOMPARE(hashOf(inputs[i]), hashes[i]);
    QVERIFY(m_desktop->messages.isEmpty());
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
    QVERIFY(!m_form->progressBar->isVisible());
    QVERIFY(m_form->optionsPanel->startButton->isEnabled());
    QCOMPARE(m_form->statusText(), QStringLiteral("Done: 5 OK"));
    // The log holds the latest run: its command line first, then the banner.
    QVERIFY(m_form->videoListPanel->logPane->toPlainText().startsWith(QStringLiteral("ffmpeg -y -i \"") + inputs.last()));
    // The success line is the third line from the end of the batch log.
    QCOMPARE(m_form->batch->log().line(m_form->batch->log().lineCount() - 3),
             QStringLiteral("Processing completed successfully."));

    // Another START empties the statuses and fills them again, with new names.
    m_form->optionsPanel->outputFormatCombo->setCurrentIndex(int(OutputFormat::MKV));
    // Only the first row is left, and the format is now MKV, so the output is the new name
    // clip.mkv.
    m_form->videoListPanel->videos->removeRowsAt({1, 2, 3, 4});
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
    QVERIFY(filesIn(m_out).contains(QStringLiteral("clip.mkv")));
    // There is one beep per finished batch.
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 2);
}

void TestBatchWindow::videoInTheDestinationItself()
{
    // The input sits in the destination under the very name its output would take.
    const QString input = clip(QStringLiteral("out/v.mkv"));
    const QByteArray before = hashOf(input);
    m_form->videoListPanel->videos->add(input);
    m_form->optionsPanel->outputFormatCombo->setCurrentIndex(int(OutputFormat::MKV));
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
    // The output moves aside to "v (2).mkv", and the input keeps its hash.
    QCOMPARE(filesIn(m_out), (QStringList{"v (2).mkv", "v.mkv"}));
    QCOMPARE(hashOf(input), before);
}

void TestBatchWindow::watermarkLandsInItsCorner()
{
    const QRgb blue = qRgb(0x20, 0x40, 0xC0);
    const QString input = clip(QStringLiteral("in/blue.mp4"), QStringLiteral("0x2040C0"));
    const QString red = m_root->path() + QStringLiteral("/red.png");
    QVERIFY(Clips::makeImage(red, QStringLiteral("red")));
    m_form->videoListPanel->videos->add(input);
    // Wide letters fill most of the text box, so the white share in its corner is high.
    m_form->optionsPanel->textEdit->setText(QStringLiteral("WWWW"));

    // The corner numbers are the radio button ids, matching the Corner values.
    struct Case {
        int textCorner;
        int imageCorner; // -1: no image
    };
    // The part of the frame that the text box covers in each corner.
    const QRect textArea[] = {{2, 2, 28, 12}, {130, 2, 28, 12}, {2, 106, 28, 12}, {130, 106, 28, 12}};
    // The text areas and image points are indexed by corner in a 160x120 frame. For example, the
    // bottom-right text area spans x 130 to 157 and y 106 to 117.
    const QPoint imagePoint[] = {{15, 15}, {144, 15}, {15, 104}, {144, 104}};
    const Case cases[] = {{0, -1}, {3, -1}, {2, 0}, {1, 3}};
    int n = 0;
    for (const Case& c : cases) {
        m_form->optionsPanel->textCornerGroup->button(c.textCorner)->setChecked(true);
        if (c.imageCorner >= 0) {
            m_form->optionsPanel->imageEdit->setText(red);
            m_form->optionsPanel->imageCornerGroup->button(c.imageCorner)->setChecked(true);
        } else {
            // "[None]" turns the image off for cases without one, after an earlier case set it.
            m_form->optionsPanel->imageEdit->setText(QStringLiteral("[None]"));
        }
        QVERIFY(startAndWait());
        QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("OK")});
        // Every run writes into the same destination, so the outputs are blue.mp4 and then blue
        // (2).mp4 up to blue (4).mp4.
        const QString output =
            m_out + (n == 0 ? QStringLiteral("/blue.mp4") : QStringLiteral("/blue (%1).mp4").arg(n + 1));
        ++n;
        const QImage frame = Clips::firstFrame(output, m_root->path());
        QCOMPARE(frame.size(), QSize(160, 120));
        frame.save(QStringLiteral(STAMPREEL_TEST_OUTPUT_DIR "/batch-corner-%1.png").arg(n));
        // Index 3 minus a corner is the diagonally opposite corner, for example 1 (top right) and
        // 2 (bottom left). The text must show in its own corner and leave the opposite one blue.
        QVERIFY(whiteShare(frame, textArea[c.textCorner]) > 0.3);
        QVERIFY(allNear(frame, textArea[3 - c.textCorner], blue));
        if (c.imageCorner >= 0) {
            // The tolerance of 60 allows for the encoder's colour loss in the red image.
            QVERIFY(Clips::near(frame.pixel(imagePoint[c.imageCorner]), qRgb(255, 0, 0), 60));
            QVERIFY(Clips::near(frame.pixel(imagePoint[3 - c.imageCorner]), blue));
        }
    }
}

void TestBatchWindow::hostileNamesOnlyNameFiles()
{
    // The names carry command substitution, command separators, quotes, a backslash, a newline, a
    // leading dash and non-ASCII letters.
    const QStringList names = {QStringLiteral("$(touch canary) a.mp4"),
                               QStringLiteral("`touch canary`.mp4"),
                               QStringLiteral("x; touch canary & y | z.mp4"),
                               QStringLiteral("it's \"q\".mp4"),
                               QStringLiteral("back\\slash.mp4"),
                               QStringLiteral("new\nline.mp4"),
                               QStringLiteral("-lead.mp4"),
                               QStringLiteral("Çağrı ünï.mp4")};
    // The destination folder's name carries the same characters, since it is part of every output
    // path.
    const QString dest =
        m_root->path() + QStringLiteral("/out $(touch canary) `touch canary` ; & | ' \" \\ -x ü");
    m_form->optionsPanel->destinationEdit->setText(dest);
    // The watermark text adds quotes, a percent sign, braces and a colon.
    m_form->optionsPanel->textEdit->setText(QStringLiteral("$(touch canary)'\"%{n}:"));
    for (const QString& name : names)
        QVERIFY(m_form->videoListPanel->videos->add(clip(QStringLiteral("in/") + name)));
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), QStringList(names.size(), QStringLiteral("OK")));
    QStringList expected = names;
    expected.sort();
    // Each output keeps its input's exact name, because every input already ends in .mp4.
    QCOMPARE(filesIn(dest), expected);
    // No canary file means no name or text was ever run as a command.
    QVERIFY(!anyCanary(m_root->path()));
}

void TestBatchWindow::failures_data()
{
    QTest::addColumn<QString>("kind");
    // "~" means the box must contain the rest of the text, and "@font" is replaced in the font
    // row. Any other value must equal the box text exactly.
    QTest::addColumn<QString>("boxText"); // the failure box, "~" + a part it contains
    QTest::newRow("missing font") << "font"
                                  << "@font";
    QTest::newRow("font file that is not a font") << "notafont"
                                                  << "~Conversion failed!";
    QTest::newRow("encoder refuses, empty file") << "refusal"
                                                 << "~Conversion failed!";
    // With PATH set to the work folder no ffmpeg is found, and the box text is compared exactly.
    QTest::newRow("missing encoder") << "encoder"
                                     << "/bin/sh: 1: exec: ffmpeg: not found";
    QTest::newRow("corrupt input") << "corrupt"
                                   << "~Invalid data found when processing input";
    QTest::newRow("destination cannot be made") << "destination"
                                                << "~Not a directory";
    QTest::newRow("input without a video stream") << "audio"
                                                  << "The input has no video stream.";
    QTest::newRow("input without a video stream, image set") << "audio+image"
                                                             << "The input has no video stream.";
    QTest::newRow("empty input") << "empty"
                                 << "The file is empty.";
    QTest::newRow("input gone") << "gone"
                                << "~No such file or directory";
}

void TestBatchWindow::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, boxText);
    // The second input is in another folder; settings-wide failures make it fail too.
    QString input = clip(QStringLiteral("in/v.mp4"));
    const QString second = clip(QStringLiteral("in2/w.mp4"));
    QByteArray oldPath;
    if (kind == QStringLiteral("font")) {
        WatermarkFont::setFileName(QStringLiteral("Missing.ttf"));
        // The expected text is built here because it holds the work folder's path.
        boxText = QStringLiteral("Font file not found!\r\r") + m_work + QStringLiteral("/Missing.ttf");
    } else if (kind == QStringLiteral("notafont")) {
        // 3000 bytes of 'x' under a .ttf name make a font file that the encoder cannot read.
        QFile f(m_work + QStringLiteral("/Broken.ttf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'x'));
        f.close();
        WatermarkFont::setFileName(QStringLiteral("Broken.ttf"));
    } else if (kind == QStringLiteral("refusal")) {
        // MPEG-1 takes no 15 frames a second: the encoder leaves an empty file.
        QVERIFY(Clips::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                      "testsrc2=s=160x120:r=15:d=1", input}) == 0);
        // The input was rewritten at 15 frames a second, which the MPEG output refuses.
        m_form->optionsPanel->outputFormatCombo->setCurrentIndex(int(OutputFormat::MPEG));
    } else if (kind == QStringLiteral("encoder")) {
        // The old PATH is saved only here, and it is restored below when it is not empty.
        oldPath = qgetenv("PATH");
        qputenv("PATH", m_work.toUtf8());
    } else if (kind == QStringLiteral("corrupt")) {
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(5000, '\x17'));
    } else if (kind == QStringLiteral("destination")) {
        // "plain" is an ordinary file, so a destination beneath it cannot be made.
        QFile f(m_root->path() + QStringLiteral("/plain"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        m_out = f.fileName() + QStringLiteral("/sub");
        m_form->optionsPanel->destinationEdit->setText(m_out);
    } else if (kind.startsWith(QStringLiteral("audio"))) {
        // A one-second sine tone makes an input with no video stream.
        input = m_root->path() + QStringLiteral("/in/sound.m4a");
        QVERIFY(Clips::run(QStringLiteral("ffmpeg"),
                           {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", input}) == 0);
        if (kind.endsWith(QStringLiteral("+image"))) {
            const QString logo = m_root->path() + QStringLiteral("/logo.png");
            QVERIFY(Clips::makeImage(logo, QStringLiteral("red")));
            m_form->optionsPanel->imageEdit->setText(logo);
        }
    } else if (kind == QStringLiteral("empty")) {
        // Opening with Truncate and writing nothing leaves an empty file.
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else if (kind == QStringLiteral("gone")) {
        // This path is never created.
        input = m_root->path() + QStringLiteral("/in/gone.mp4");
    }
    const QByteArray unchanged = hashOf(input);
    m_form->videoListPanel->videos->add(input);
    m_form->videoListPanel->videos->add(second);
    // Input faults need only one row, while font, encoder, refusal and destination faults fail
    // every row. Pause on Failures is checked by default, so each failed row gets a box.
    if (kind == QStringLiteral("corrupt") || kind == QStringLiteral("gone") ||
        kind.startsWith(QStringLiteral("audio")) || kind == QStringLiteral("empty"))
        m_form->videoListPanel->videos->removeRowsAt({1}); // one video is enough here
    QVERIFY(startAndWait());
    // PATH is restored before the checks, for the reason given in encoderWithoutProberIsRefused.
    if (!oldPath.isEmpty())
        qputenv("PATH", oldPath);

    const int rows = m_form->videoListPanel->videos->count();
    QCOMPARE(statuses(*m_form), QStringList(rows, QStringLiteral("Failed")));
    // One box per failed row.
    QCOMPARE(m_desktop->messages.size(), rows);
    for (const auto& m : m_desktop->messages) {
        QCOMPARE(m.caption, QStringLiteral("ERROR"));
        QCOMPARE(m.icon, Desktop::Icon::Error);
        if (boxText.startsWith(u'~'))
            QVERIFY2(m.text.contains(boxText.mid(1)), qPrintable(m.text));
        else
            QCOMPARE(m.text, boxText);
    }
    // Failed videos leave no output, not even the empty file of the refusal row.
    QCOMPARE(filesIn(m_out), QStringList{});
    QCOMPARE(hashOf(input), unchanged);
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
    QVERIFY(m_form->optionsPanel->startButton->isEnabled());
}

void TestBatchWindow::missingImageBoxPerVideoThenTextOnly()
{
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/a.mp4")));
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/b.avi")));
    // The image path does not exist.
    const QString gone = m_root->path() + QStringLiteral("/gone.png");
    m_form->optionsPanel->imageEdit->setText(gone);
    // Each video shows the image box and then goes on with the text alone, so both end OK.
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), QStringList(2, QStringLiteral("OK")));
    QCOMPARE(m_desktop->messages.size(), 2);
    for (const auto& m : m_desktop->messages) {
        QCOMPARE(m.caption, QStringLiteral("ERROR"));
        QCOMPARE(m.text, QStringLiteral("Image file not found!\r\r") + gone);
        QCOMPARE(m.icon, Desktop::Icon::Error);
    }
    // No -filter_complex in the log means no run took the image as a second input.
    QVERIFY(!m_form->videoListPanel->logPane->toPlainText().contains(QStringLiteral("-filter_complex")));
    QCOMPARE(filesIn(m_out), (QStringList{"a.mp4", "b.mp4"}));
}

// With "Pause on Failures" unchecked a failed video shows no box and holds
// nothing: the next video runs at once, and the one box at the end names
// the failed video with its reason. The choice is kept for the next start.
void TestBatchWindow::failuresWaitForNobodyWhenNotPausing()
{
    // The 5000 filler bytes make an input the encoder rejects as invalid data.
    const QString bad = m_root->path() + QStringLiteral("/in/bad.mp4");
    QDir().mkpath(QFileInfo(bad).absolutePath());
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, '\x17'));
    }
    m_form->videoListPanel->videos->add(bad);
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/a.mp4")));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The choice is picked through the menu the way a user would, and it is written to the
    // settings file at once, as "0".
    QVERIFY(m_form->pauseOnFailuresAction->isChecked());
    clickMenuItem(m_form->fileMenu, m_form->pauseOnFailuresAction);
    QVERIFY(!m_form->pauseOnFailuresAction->isChecked());
    QCOMPARE(QSettings(m_settingsFile, QSettings::IniFormat)
                 .value(QStringLiteral("Settings/PauseOnFailures"))
                 .toString(),
             QStringLiteral("0"));

    // How many boxes had been shown when the second video came out OK.
    int boxesBeforeSecond = -1;
    // boxesBeforeSecond stays -1 until row 1 first reads OK, and then it keeps the number of boxes
    // shown by that moment.
    connect(m_form->videoListPanel->videos, &QAbstractItemModel::dataChanged, this, [&] {
        if (m_form->videoListPanel->videos->status(1) == QStringLiteral("OK") && boxesBeforeSecond < 0)
            boxesBeforeSecond = int(m_desktop->messages.size());
    });
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), (QStringList{QStringLiteral("Failed"), QStringLiteral("OK")}));
    // Zero boxes before the second video ended shows that the failure held nothing up.
    QCOMPARE(boxesBeforeSecond, 0);
    QCOMPARE(m_desktop->messages.size(), 1);
    const auto& box = m_desktop->messages.first();
    QCOMPARE(box.caption, QStringLiteral("ERROR"));
    QCOMPARE(box.icon, Desktop::Icon::Error);
    // The summary box starts with the count, then the path and a "\r", then the reason.
    QVERIFY2(box.text.startsWith(QStringLiteral("1 video failed:\r\r") + bad + QStringLiteral("\r")),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Invalid data found when processing input")), qPrintable(box.text));
    QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("a.mp4")});
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);

    // The next start keeps the choice; checked again, each failure has its box.
    m_form = newWindow();
    // The new window reads the unchecked choice back from the settings file.
    QVERIFY(!m_form->pauseOnFailuresAction->isChecked());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    clickMenuItem(m_form->fileMenu, m_form->pauseOnFailuresAction);
    QVERIFY(m_form->pauseOnFailuresAction->isChecked());
    m_form->videoListPanel->videos->add(bad);
    // The first window's box is cleared so that only this run's box is counted.
    m_desktop->messages.clear();
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), QStringList{QStringLiteral("Failed")});
    QCOMPARE(m_desktop->messages.size(), 1);
    QVERIFY2(m_desktop->messages.first().text.contains(QStringLiteral("Invalid data found when processing input")),
             qPrintable(m_desktop->messages.first().text));
    // With pausing on, the box is the failure's own box, not a summary.
    QVERIFY(!m_desktop->messages.first().text.contains(QStringLiteral("failed:")));
}

// A row keeps why it failed: its tool tip (escaped like any tool tip) and,
// while it is current, the status bar. A row under way shows its
// percentage; the end of the batch is told in the status bar.
void TestBatchWindow::reasonsStayWithTheirRows()
{
    // The file name holds HTML tags, which the tool tip must show as text.
    const QString bad = m_root->path() + QStringLiteral("/in/<b>bad</b>.mp4");
    QDir().mkpath(QFileInfo(bad).absolutePath());
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, '\x17'));
    }
    VideoList& videos = *m_form->videoListPanel->videos;
    videos.add(bad);
    // The second clip lasts 3 s, so its encode reports percentages along the way.
    videos.add(clip(QStringLiteral("in/a.mp4"), QString(), QString(), 3));
    QStringList shownWhileEncoding;
    connect(&videos, &QAbstractItemModel::dataChanged, this, [&] {
        if (videos.count() > 1 && videos.status(1).endsWith(u'%'))
            shownWhileEncoding << videos.status(1);
    });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(startAndWait());
    QCOMPARE(statuses(*m_form), (QStringList{QStringLiteral("Failed"), QStringLiteral("OK")}));
    QVERIFY(!shownWhileEncoding.isEmpty());
    for (const QString& percent : shownWhileEncoding) {
        bool number = false;
        // chopped(1) drops the '%' before the number is parsed.
        const int value = percent.chopped(1).toInt(&number);
        QVERIFY2(number && value >= 0 && value <= 100, qPrintable(percent));
    }
    const QString reason = videos.reason(0);
    // The row's reason is the same text as its failure box.
    QCOMPARE(reason, m_desktop->messages.value(0).text);
    QVERIFY2(reason.contains(QStringLiteral("Invalid data found when processing input")), qPrintable(reason));
    QCOMPARE(videos.reason(1), QString());
    QCOMPARE(videos.output(1), m_out + QStringLiteral("/a.mp4"));
    // The reason appears escaped in the tool tip, so "<b>" never appears there as a tag.
    const QString tip = videos.data(videos.index(0, VideoList::StatusColumn), Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(reason.toHtmlEscaped()), qPrintable(tip));
    QVERIFY(!tip.contains(QStringLiteral("<b>")));

    // A row without a reason shows the batch summary in the status bar.
    clickRow(1);
    QCOMPARE(m_form->statusText(), QStringLiteral("Done: 1 OK, 1 Failed"));
    // The failed row, while current, shows its reason instead.
    clickRow(0);
    QCOMPARE(m_form->statusText(), reason);
    clickRow(1);
    QCOMPARE(m_form->statusText(), QStringLiteral("Done: 1 OK, 1 Failed"));
}

// A batch stopped in its second video, resumed with Ctrl+R, encodes the
// stopped row and the row never reached, leaves the OK row and its output
// alone, and ends with exactly one output per input. START runs every row.
void TestBatchWindow::resumeRunsOnlyTheRowsNotOK()
{
    VideoList& videos = *m_form->videoListPanel->videos;
    // Reads of the stalling input block until feed is closed, so the encode lasts until Esc.
    const QString stall = m_root->path() + QStringLiteral("/in/stall.mkv");
    videos.add(clip(QStringLiteral("in/a.mp4")));
    QDir().mkpath(QFileInfo(stall).absolutePath());
    const int feed = Clips::makeStallingInput(stall, m_root->path());
    QVERIFY(feed >= 0);
    videos.add(stall);
    videos.add(clip(QStringLiteral("in/c.mp4")));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // Resume is off before any batch and while one runs.
    QVERIFY(!m_form->resumeAction->isEnabled());

    QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton);
    QVERIFY(!m_form->resumeAction->isEnabled());
    // Esc is pressed only once an ffmpeg process names the stalled file, so it is the second video
    // that gets stopped.
    QVERIFY(QTest::qWaitFor([&] { return !Clips::processesMentioning(stall, "ffmpeg").isEmpty(); }, 30000));
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    // The feed is closed only after the batch ends, so the encoder cannot finish early by seeing
    // the end of input.
    QVERIFY(QTest::qWaitFor([&] { return !m_form->batch->isRunning(); }, 10000));
    ::close(feed);
    // The third row was never reached and so has no status.
    QCOMPARE(statuses(*m_form), (QStringList{QStringLiteral("OK"), QStringLiteral("Stopped"), QString()}));
    QVERIFY(m_form->resumeAction->isEnabled());
    const QString firstOutput = m_out + QStringLiteral("/a.mp4");
    const QByteArray firstHash = hashOf(firstOutput);
    // The first output's hash and time are kept to show later that resume did not touch it.
    const QDateTime firstTime = QFileInfo(firstOutput).lastModified();
    QCOMPARE(filesIn(m_out), QStringList{QStringLiteral("a.mp4")});

    // The stalled input is now a whole clip.
    QVERIFY(QFile::remove(stall));
    // The stalled input is replaced by a whole clip at the same path, so the resumed run can
    // finish.
    QCOMPARE(clip(QStringLiteral("in/stall.mkv")), stall);
    // Every row touched by dataChanged is recorded; row 0 must never appear.
    QStringList rowsChanged;
    connect(&videos, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& from) { rowsChanged << QString::number(from.row()); });
    // Ctrl+R resumes; the batch runs from the moment of the key press.
    QTest::keyClick(m_form.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(m_form->batch->isRunning());
    QVERIFY(!m_form->resumeAction->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !m_form->batch->isRunning(); }, 120000));
    QCOMPARE(statuses(*m_form), QStringList(3, QStringLiteral("OK")));
    // The OK row is never written to, not even to clear its status.
    QVERIFY(!rowsChanged.contains(QStringLiteral("0")));
    QCOMPARE(filesIn(m_out), (QStringList{"a.mp4", "c.mp4", "stall.mp4"}));
    QCOMPARE(hashOf(firstOutput), firstHash);
    QCOMPARE(QFileInfo(firstOutput).lastModified(), firstTime);
    QVERIFY(!m_form->resumeAction->isEnabled());
    // The summary counts only the two rows the resume ran.
    QCOMPARE(m_form->statusText(), QStringLiteral("Done: 2 OK"));

    // START still runs every row, each into a new name.
    QVERIFY(startAndWait());
    // START runs all three rows again, and each gets a "(2)" name beside its first output, making
    // six files.
    QCOMPARE(statuses(*m_form), QStringList(3, QStringLiteral("OK")));
    QCOMPARE(filesIn(m_out).size(), 6);
}

// "Videos at Once" 2 keeps two encoders running, the rows finish in any
// order and each ends right; two videos that fail meanwhile show their
// boxes one after the other, never two at once. The choice is kept.
void TestBatchWindow::videosAtOnceRunsSeveralEncoders()
{
    // Four 4 s clips keep two encoders busy at the same time.
    VideoList& videos = *m_form->videoListPanel->videos;
    for (const char* name : {"in/a.mp4", "in/b.mp4", "in/c.mp4", "in/d.mp4"})
        videos.add(clip(QLatin1String(name), QString(), QString(), 4));
    // Two unreadable inputs make two failures that can fall while the other encoder runs.
    for (const char* name : {"in/bad1.mp4", "in/bad2.mp4"}) {
        QFile f(m_root->path() + u'/' + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, '\x17'));
        videos.add(f.fileName());
    }
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The "2" item of the Videos at Once menu is found by its object name.
    QAction* two = m_form->findChild<QAction*>(QStringLiteral("VideosAtOnce2x"));
    QVERIFY(two);
    clickMenuItem(m_form->videosAtOnceMenu, two);
    QVERIFY(two->isChecked());
    QCOMPARE(QSettings(m_settingsFile, QSettings::IniFormat).value(QStringLiteral("Settings/VideosAtOnce")).toString(),
             QStringLiteral("2"));

    // Each box stays in its own event loop for 300 ms, so the second failure can arrive while the
    // first box is still up.
    m_desktop->boxLoopMilliseconds = 300;
    int mostEncoders = 0;
    QTimer watch;
    // Every 25 ms the number of ffmpeg processes under the root is sampled.
    connect(&watch, &QTimer::timeout, this, [&] {
        mostEncoders = qMax(mostEncoders, int(Clips::processesMentioning(m_root->path(), "ffmpeg").size()));
    });
    watch.start(25);
    QVERIFY(startAndWait());
    watch.stop();
    // Exactly 2 means that two ran together at some point and never more.
    QCOMPARE(mostEncoders, 2);
    QCOMPARE(statuses(*m_form), (QStringList{"OK", "OK", "OK", "OK", "Failed", "Failed"}));
    QCOMPARE(filesIn(m_out), (QStringList{"a.mp4", "b.mp4", "c.mp4", "d.mp4"}));
    QCOMPARE(m_desktop->messages.size(), 2);
    // mostOpen of 1 means the second box waited for the first to close.
    QCOMPARE(static_cast<BoxCountingDesktop&>(*m_desktop).mostOpen, 1);

    m_form = newWindow();
    // The new window reads the stored "2" back and checks that item.
    QVERIFY(m_form->findChild<QAction*>(QStringLiteral("VideosAtOnce2x"))->isChecked());
}

bool TestBatchWindow::startAndWait()
{
    // When START is refused the batch is not running, so the wait ends at once.
    QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton);
    // The wait gives false if the batch is still running after 120 s.
    return QTest::qWaitFor([&] { return !m_form->batch->isRunning(); }, 120000);
}

// A clip offered through a named pipe a piece at a time, so that its encode
// lasts as long as the test wants; done() once every byte is written.
class PacedInput : public QObject {
public:
    // A piece is at least one byte, so data smaller than the piece count still moves; for example,
    // 100 bytes in 20 pieces gives 5 bytes a tick.
    PacedInput(const QString& fifo, const QByteArray& data, int pieces, int intervalMs)
        : m_data(data), m_piece(qMax<qsizetype>(1, data.size() / pieces))
    {
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        // Opened for reading too, so that opening does not wait.
        m_fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Feeding starts as soon as the object exists, whether or not any reader has opened the
        // pipe yet.
        connect(&m_timer, &QTimer::timeout, this, [this] { feed(); });
        m_timer.start(intervalMs);
    }
    ~PacedInput() override
    {
        // m_fd is -1 once the delayed close has run, so the pipe is not closed twice.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    bool done() const { return m_written >= m_data.size(); }

private:
    void feed()
    {
        // The allowance grows by one piece a tick, up to the data size. Bytes a full pipe refused
        // stay behind m_written and go out later.
        m_allowed = qMin(m_data.size(), m_allowed + m_piece);
        // The pipe is non-blocking, so a full pipe makes write return -1 instead of waiting.
        while (m_written < m_allowed) {
            const ssize_t n = ::write(m_fd, m_data.constData() + m_written, size_t(m_allowed - m_written));
            if (n <= 0)
                return; // the pipe is full: the rest goes with the next tick
            m_written += n;
        }
        if (done()) {
            // The timer stops once every byte is written, so feed does not run again.
            m_timer.stop();
            // Our reading end goes too, so that the encoder sees the end.
            QTimer::singleShot(100, this, [this] {
                ::close(m_fd);
                m_fd = -1;
            });
        }
    }

    // m_data is the whole clip, and m_written counts the bytes already in the pipe.
    QByteArray m_data;
    qsizetype m_piece;
    qsizetype m_allowed = 0;
    qsizetype m_written = 0;
    // The pipe is opened for reading and writing, and -1 marks that the opening failed or the pipe
    // is closed.
    int m_fd = -1;
    QTimer m_timer;
};

// While a video is encoded, the toolbar adds a row and opens the About
// window; the encoder's output keeps being read while About is open, and the
// added row is processed too.
void TestBatchWindow::windowTakesInputWhileEncoding()
{
    // A 4 s clip fed in 20 pieces every 100 ms keeps the encode going for about two seconds.
    const QString source = clip(QStringLiteral("src/long.mkv"), QString(), QString(), 4);
    QFile f(source);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString fifo = m_root->path() + QStringLiteral("/in/paced.mkv");
    QDir().mkpath(QFileInfo(fifo).absolutePath());
    // The row's path is the named pipe, which PacedInput creates below.
    m_form->videoListPanel->videos->add(fifo);
    const QString late = clip(QStringLiteral("in/late.mp4"));
    // This answer is for the Add Video dialog opened while the batch runs.
    m_desktop->fileAnswers.enqueue({late});
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QList<int> values;
    int valuesWhileAbout = 0;
    // Every progress value is kept, and the ones emitted while a modal window is up are counted.
    connect(m_form->progressBar, &QProgressBar::valueChanged, this, [&](int v) {
        values << v;
        valuesWhileAbout += QApplication::activeModalWidget() ? 1 : 0;
    });

    // The timer starts here, before START, so data is already waiting when the encoder opens the
    // pipe.
    PacedInput input(fifo, f.readAll(), 20, 100);
    QVERIFY(input.valid());
    QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton);
    QVERIFY(m_form->batch->isRunning());
    // The input arrives slowly, so after 250 ms the first video is still running.
    QTest::qWait(250);
    QVERIFY(m_form->batch->isRunning());
    QCOMPARE(m_form->statusText(), QStringLiteral("Please wait..."));
    QVERIFY(!m_form->optionsPanel->startButton->isEnabled());
    Testing::saveScreenshot(m_form.get(), QStringLiteral("batch-busy"));

    // A row added during a batch waits its turn, and neither row has a status yet at this point.
    QTest::mouseClick(m_form->addVideoButton, Qt::LeftButton); // Add Video
    QCOMPARE(m_form->videoListPanel->videos->count(), 2);
    QCOMPARE(statuses(*m_form), (QStringList{QString(), QString()}));

    bool aboutShown = false;
    // About's loop keeps mouseClick from returning, so this timer inspects About from inside that
    // loop and closes it with Esc.
    QTimer::singleShot(1200, this, [&] {
        QWidget* about = QApplication::activeModalWidget();
        aboutShown = about && about->isVisible();
        if (about)
            QTest::keyClick(about, Qt::Key_Escape);
    });
    QTest::mouseClick(m_form->aboutButton, Qt::LeftButton); // About, modal
    QVERIFY(aboutShown);
    QVERIFY(m_form->batch->isRunning());
    // Progress values emitted while About was open show the encoder's output was still read.
    QVERIFY2(valuesWhileAbout > 0, "the encoder's progress stood still while About was open");

    QVERIFY(QTest::qWaitFor([&] { return !m_form->batch->isRunning(); }, 120000));
    QVERIFY(input.done());
    QCOMPARE(statuses(*m_form), QStringList(2, QStringLiteral("OK")));
    // At least one value lies strictly between 0 and 100, so progress was reported part way
    // through.
    QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
    // The bar ends at 200 once both rows are done.
    QCOMPARE(values.last(), 200);
}

// Rows deleted while the batch runs (the running one, a finished one, one
// still waiting) shift the others' positions: each outcome still goes to the
// row of the video that ran, and every row left runs exactly once. A
// stand-in encoder waits at a gate per video, so that the test knows which
// video runs when it presses Delete.
void TestBatchWindow::outcomesFollowTheirRows()
{
    // bin holds the real ffprobe and a scripted ffmpeg that waits at a gate per video.
    const QString bin = newFolder(QStringLiteral("bin"));
    const QString gates = newFolder(QStringLiteral("gates"));
    const QString started = m_root->path() + QStringLiteral("/started");
    // Every video's output is a copy of this prepared clip.
    const QString prepared = clip(QStringLiteral("prepared.mp4"));
    QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                        bin + QStringLiteral("/ffprobe")));
    QFile encoder(bin + QStringLiteral("/ffmpeg"));
    QVERIFY(encoder.open(QIODevice::WriteOnly));
    // The loop leaves the last argument, the output path, in $1 and keeps the path after -i. The
    // script logs the input's base name, waits for a gate file of that name, then copies the
    // prepared clip to the output.
    encoder.write("#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -i ] && input=$2; shift; done\n"
                  "name=$(basename \"$input\" .mp4)\necho \"$name\" >> '" +
                  started.toUtf8() + "'\nwhile [ ! -e '" + gates.toUtf8() +
                  "'/\"$name\" ]; do sleep 0.05; done\ncp '" + prepared.toUtf8() + "' \"$1\"\n");
    encoder.close();
    // The script must be executable to be run from PATH.
    encoder.setPermissions(encoder.permissions() | QFile::ExeOwner);

    // The rows are not in alphabetical order, so a mix-up of row positions shows in the names.
    const QStringList names = {"b", "a", "d", "c", "e"};
    for (const QString& name : names)
        m_form->videoListPanel->videos->add(clip(QStringLiteral("in/") + name + QStringLiteral(".mp4")));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    // The base names, in the order the scripted encoder started them.
    auto startedNames = [&] {
        QFile f(started);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };
    auto waitStarted = [&](const QStringList& expected) {
        return QTest::qWaitFor([&] { return startedNames() == expected; }, 30000);
    };
    // A gate opens when an empty file with the video's name is created.
    auto open = [&](const QString& name) { QFile(gates + u'/' + name).open(QIODevice::WriteOnly); };
    QTreeView* view = m_form->videoListPanel->view;
    // The row is found by name and deleted with a click and the Delete key. The function gives
    // true only if the path has left the list.
    auto deleteRowOf = [&](const QString& name) {
        VideoList& videos = *m_form->videoListPanel->videos;
        for (int row = 0; row < videos.count(); ++row) {
            if (QFileInfo(videos.path(row)).completeBaseName() != name)
                continue;
            const QString path = videos.path(row);
            const QRect cell = view->visualRect(videos.index(row, VideoList::FileColumn));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::keyClick(view, Qt::Key_Delete);
            return !videos.contains(path);
        }
        return false;
    };

    // The scripted encoder is put first on PATH for this run only.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
    QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton);
    // While b runs its row is deleted, then b's gate opens; c is deleted before its turn, and a is
    // deleted after it finished.
    bool ok = waitStarted({"b"});
    ok = ok && deleteRowOf(QStringLiteral("b")); // the running row
    open(QStringLiteral("b"));
    ok = ok && waitStarted({"b", "a"});
    ok = ok && deleteRowOf(QStringLiteral("c")); // a row still to come
    open(QStringLiteral("a"));
    ok = ok && waitStarted({"b", "a", "d"});
    ok = ok && deleteRowOf(QStringLiteral("a")); // a finished row
    open(QStringLiteral("d"));
    ok = ok && waitStarted({"b", "a", "d", "e"});
    open(QStringLiteral("e"));
    // After e's gate opens the batch runs out.
    const bool ended = QTest::qWaitFor([&] { return !m_form->batch->isRunning(); }, 30000);
    qputenv("PATH", oldPath);
    QVERIFY(ok);
    QVERIFY(ended);

    QStringList rows;
    for (int row = 0; row < m_form->videoListPanel->videos->count(); ++row)
        rows << QFileInfo(m_form->videoListPanel->videos->path(row)).completeBaseName();
    // Only d and e are left, and each one's status is its own OK.
    QCOMPARE(rows, (QStringList{"d", "e"}));
    QCOMPARE(statuses(*m_form), (QStringList{"OK", "OK"}));
    // Each video that ran has its output; the one deleted before its turn
    // never ran.
    QCOMPARE(startedNames(), (QStringList{"b", "a", "d", "e"}));
    // b and a still have outputs although their rows are gone.
    QCOMPARE(filesIn(m_out), (QStringList{"a.mp4", "b.mp4", "d.mp4", "e.mp4"}));
    QVERIFY(m_desktop->messages.isEmpty());
}

// Stop (Esc) during a run: the encoder, blocked on its input, ends within
// 2.5 s, its output goes, its row says "Stopped", the next row is left alone
// and the batch ends as usual.
void TestBatchWindow::stopDuringARun()
{
    const QString input = m_root->path() + QStringLiteral("/in/stall.mkv");
    QDir().mkpath(QFileInfo(input).absolutePath());
    // The encoder blocks reading this input until feed is closed.
    const int feed = Clips::makeStallingInput(input, m_root->path());
    QVERIFY(feed >= 0);
    m_form->videoListPanel->videos->add(input);
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/next.mp4")));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // Stop is on only while a batch runs.
    QVERIFY(!m_form->stopAction->isEnabled());
    QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton);
    QVERIFY(m_form->stopAction->isEnabled());
    // Stop is pressed once an ffmpeg process names the stalled input.
    QVERIFY(QTest::qWaitFor([&] { return !Clips::processesMentioning(input, "ffmpeg").isEmpty(); }, 30000));
    // The 300 ms wait lets the encoder settle into its blocked read before Esc.
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    // The time is measured from the key press to START being enabled again.
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    // Said at once, before the encoder has let go.
    QCOMPARE(m_form->statusText(), QStringLiteral("Stopping..."));
    const bool ended = QTest::qWaitFor([&] { return m_form->optionsPanel->startButton->isEnabled(); }, 10000);
    const qint64 took = t.elapsed();
    // Leftover processes are collected and killed before the checks, so a failed check does not
    // leave them running.
    const QList<int> left = Clips::processesMentioning(m_root->path());
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    ::close(feed);
    QVERIFY(ended);
    // The limit is 2500 ms from the key press.
    QVERIFY2(took <= 2500, qPrintable(QString::number(took)));
    QVERIFY(left.isEmpty());
    // The second row is left with no status, and the stopped one has no output.
    QCOMPARE(statuses(*m_form), (QStringList{QStringLiteral("Stopped"), QString()}));
    QCOMPARE(filesIn(m_out), QStringList());
    QVERIFY(m_desktop->messages.isEmpty());
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
    QVERIFY(!m_form->stopAction->isEnabled());
    QVERIFY(!m_form->progressBar->isVisible());
    // The stopped row says so while it is current; the other row lets the
    // batch's end show.
    clickRow(1);
    // The second row has no reason, so the batch summary shows.
    QCOMPARE(m_form->statusText(), QStringLiteral("Done: 1 Stopped"));
    clickRow(0);
    QCOMPARE(m_form->statusText(), QStringLiteral("The batch was stopped before this video was done."));
}

// The close box during a batch: the batch plays out, a video that fails
// still shows its box (whose own event loop is not cut short), then the
// program's loop ends with 0.
void TestBatchWindow::closeDuringABatchFinishesItFirst()
{
    // The middle row is unreadable, so one failure box opens during the batch.
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/a.mp4")));
    const QString bad = m_root->path() + QStringLiteral("/in/bad.mp4");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, '\x17'));
    f.close();
    m_form->videoListPanel->videos->add(bad);
    m_form->videoListPanel->videos->add(clip(QStringLiteral("in/c.mp4")));
    // Each box stays in its own 300 ms loop, which the close must not cut short.
    m_desktop->boxLoopMilliseconds = 300;
    m_form->show();
    bool closedWhileBusy = false;
    // START is clicked and the window closed from inside the event loop that exec starts, with the
    // close coming 100 ms in, while the batch runs.
    QTimer::singleShot(0, this, [&] { QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton); });
    QTimer::singleShot(100, this, [&] {
        closedWhileBusy = m_form->batch->isRunning();
        m_form->close();
    });
    // exec returns only when the program's loop ends, after the batch.
    const int code = QCoreApplication::exec();
    QCOMPARE(code, 0);
    QVERIFY(closedWhileBusy);
    QVERIFY(!m_form->batch->isRunning());
    QCOMPARE(statuses(*m_form), (QStringList{"OK", "Failed", "OK"}));
    QCOMPARE(m_desktop->messages.size(), 1);
    QVERIFY(m_desktop->messages[0].text.contains(QStringLiteral("Invalid data found")));
    // boxLoopsCutShort of 0 means every box's loop ran its full time.
    QCOMPARE(m_desktop->boxLoopsCutShort, 0);
    QCOMPARE(m_desktop->count(QStringLiteral("beep")), 1);
}

// SIGTERM during a batch: the encoder is stopped and the program's loop ends
// with 0 within 3 s, with no encoder left.
void TestBatchWindow::terminationSignalStopsTheBatch_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("boxOpen");
    QTest::newRow("SIGTERM while encoding") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP while encoding") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM while a failure box is open") << int(SIGTERM) << true;
}

void TestBatchWindow::terminationSignalStopsTheBatch()
{
    // Each row sends one signal to this very process, either while the encoder runs or while a box
    // is open.
    QFETCH(int, signal);
    QFETCH(bool, boxOpen);
    // The application object must be the program's own class, which handles the signals.
    auto* app = qobject_cast<StampreelApplication*>(qApp);
    QVERIFY(app);
    app->terminateOnSignals();
    // The handler ends the program through the window, as the program's own signal path does.
    app->setTerminationHandler([this] { m_form->terminateProgram(true); });
    const QString input = m_root->path() + QStringLiteral("/in/stall.mkv");
    QDir().mkpath(QFileInfo(input).absolutePath());
    const int feed = Clips::makeStallingInput(input, m_root->path());
    QVERIFY(feed >= 0);
    // In the box case a missing input fails first and keeps its box open for 60 s, so the signal
    // lands while the box is up.
    if (boxOpen) {
        m_form->videoListPanel->videos->add(m_root->path() + QStringLiteral("/in/gone.mp4"));
        m_desktop->boxLoopMilliseconds = 60000;
    }
    m_form->videoListPanel->videos->add(input);
    m_form->show();
    QElapsedTimer t;
    QTimer::singleShot(0, this, [&] { QTest::mouseClick(m_form->optionsPanel->startButton, Qt::LeftButton); });
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const bool ready =
            boxOpen ? !m_desktop->messages.isEmpty() : !Clips::processesMentioning(input, "ffmpeg").isEmpty();
        // t is used as a once-only flag, so the signal is sent a single time.
        if (ready && !t.isValid()) {
            t.start();
            ::kill(::getpid(), signal);
        }
    });
    watch.start(50);
    // After 60 s without an end, exec returns 99, which fails the code check.
    QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(99); });
    const int code = QCoreApplication::exec();
    // -1 means the signal was never sent.
    const qint64 took = t.isValid() ? t.elapsed() : -1;
    watch.stop();
    // The handler is cleared so that it cannot reach a window that no longer exists.
    app->setTerminationHandler({});
    // Any leftover process is collected before the checks so that it can be killed whatever the
    // outcome.
    const QList<int> left = Clips::processesMentioning(m_root->path());
    for (const int pid : left)
        ::kill(pid, SIGKILL); // started here, by the run under test
    ::close(feed);
    QCOMPARE(code, 0);
    QVERIFY2(took >= 0 && took <= 3000, qPrintable(QString::number(took)));
    QVERIFY(left.isEmpty());
    m_form.reset(); // the window goes as the program's end would take it
    QCOMPARE(filesIn(m_out), QStringList());
}

STAMPREEL_TEST_MAIN(TestBatchWindow)
#include "test_batch_window.moc"
