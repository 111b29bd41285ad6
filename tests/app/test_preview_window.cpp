// The preview window with the real encoder: what it shows must be what the
// batch draws.
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "app/watermarkfont.h"
#include "app/previewpicture.h"
#include "app/previewwindow.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"
#include "support/frames.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/consolechild.h"
#include "watermark/mediareader.h"
#include "watermark/previewcontroller.h"
#include "watermark/trackplan.h"

#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

// Upper bound in milliseconds for waitUpToDate, so each wait for a render gives up after 30 s
// instead of hanging the run.
constexpr int RenderTimeout = 30000;

// Runs the encoder with the batch's own arguments and a lossless video codec
// put before the output name, so that the frames the batch draws can be read
// back exactly.
const char LosslessEncoder[] =
    "#!/bin/sh\n"
    "n=$#; i=0\n"
    "for a; do\n"
    "  i=$((i + 1))\n"
    "  if [ $i -eq $n ]; then set -- \"$@\" -c:v ffv1 \"$a\"; else set -- \"$@\" \"$a\"; fi\n"
    "done\n"
    "shift $n\n"
    "exec ffmpeg \"$@\"\n";

} // namespace

// Every test gets a fresh main window, work folder and destination from init and loses them in
// cleanup. The clip, logo and encoder script in m_shared are built once in initTestCase and shared
// by all tests.
class TestPreviewWindow : public QObject {
    Q_OBJECT
private slots:
    // Builds the shared clip, a 30x20 red logo and the lossless encoder script once, before any
    // test runs.
    void initTestCase();
    // Gives each test a new temporary root holding a prepared work folder, a main window driven by
    // a ScriptedDesktop, and a destination under the root.
    void init();
    // Tears down in reverse order of init and resets the watermark font again, so no test starts
    // with another test's font.
    void cleanup();
    void opensWithCtrlPAndFromTheList();
    void pictureIsWhatTheBatchDraws_data();
    void pictureIsWhatTheBatchDraws();
    void keepingEveryTrackDrawsOnTheFirstVideoTrack();
    void burstOfKeysRendersAtMostTwice();
    void failuresShowTheirReasonAndNoPicture();
    void screenshot();

private:
    // Returns null if the main window is never exposed, because a key click on a hidden window
    // would open nothing.
    PreviewWindow* openPreview();
    // Polls the preview while processing events, so pending renders can finish; returns false
    // after RenderTimeout.
    bool waitUpToDate(PreviewWindow* preview);
    // The frame at second of what the batch makes from the current options
    // (and the plan for the clip's tracks, when every track is kept).
    QImage batchFrame(double second, const QString& clip = QString(), const TrackPlan* tracks = nullptr);

    // Lives for the whole run and holds the files built once in initTestCase.
    QTemporaryDir m_shared;
    QString m_clip, m_logo, m_encoder;
    // Recreated by init and removed by cleanup, so a batch output or made-up file from one test or
    // data row never reaches the next.
    std::unique_ptr<QTemporaryDir> m_root;
    // The options panel's work folder, also the directory batchFrame runs the encoder in.
    QString m_work;
    std::unique_ptr<ScriptedDesktop> m_desktop;
    // Destroyed before m_desktop in cleanup, since the window was built with a reference to the
    // desktop.
    std::unique_ptr<MainWindow> m_form;
};

void TestPreviewWindow::initTestCase()
{
    QVERIFY(m_shared.isValid());
    m_clip = m_shared.path() + QStringLiteral("/clip.mp4");
    QVERIFY(Clips::makeClip(m_clip, QString(), QString(), 4));
    m_logo = m_shared.path() + QStringLiteral("/logo.png");
    QVERIFY(Clips::makeImage(m_logo, QStringLiteral("red"), 30, 20));
    m_encoder = m_shared.path() + QStringLiteral("/lossless-ffmpeg");
    QFile script(m_encoder);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(LosslessEncoder);
    script.close();
    // The script is started as the encoder command, so its owner must be able to execute it.
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
}

void TestPreviewWindow::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_work = m_root->path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(m_work));
    // failuresShowTheirReasonAndNoPicture later deletes Font.ttf from this folder, so the folder
    // must be prepared afresh for every test.
    QVERIFY(Clips::prepareWorkFolder(m_work));
    m_desktop = std::make_unique<ScriptedDesktop>();
    m_form = std::make_unique<MainWindow>(*m_desktop);
    m_form->optionsPanel->setWorkFolder(m_work);
    m_form->optionsPanel->destinationEdit->setText(m_root->path() + QStringLiteral("/out"));
    // The watermark font is reset here and in cleanup, so a font chosen in one test never carries
    // over into another.
    WatermarkFont::reset();
}

void TestPreviewWindow::cleanup()
{
    // The form goes first because it holds a reference to the desktop.
    m_form.reset();
    m_desktop.reset();
    m_root.reset();
    WatermarkFont::reset();
}

PreviewWindow* TestPreviewWindow::openPreview()
{
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get()))
        return nullptr;
    // The window is activated so the Ctrl+P key click below goes to it.
    m_form->activateWindow();
    QTest::keyClick(m_form.get(), Qt::Key_P, Qt::ControlModifier);
    // Null when the shortcut opened no preview.
    return m_form->previewWindow;
}

bool TestPreviewWindow::waitUpToDate(PreviewWindow* preview)
{
    return QTest::qWaitFor([&] { return preview->upToDate(); }, RenderTimeout);
}

// Builds the batch's own command from the panel's current options, runs it through the lossless
// wrapper into batch.mkv, and then cuts the frame at second out as an rgb24 PPM. Returns a null
// image if either step fails, printing the encoder's log when the encoding fails.
QImage TestPreviewWindow::batchFrame(double second, const QString& clip, const TrackPlan* tracks)
{
    const QString output = m_root->path() + QStringLiteral("/batch.mkv");
    // A file left over from an earlier call in the same test would otherwise be what the frame is
    // read from if this run failed to write.
    QFile::remove(output);
    const CommandLine command = BuildCommandLine(clip.isEmpty() ? m_clip : clip, output,
                                                 m_form->optionsPanel->currentOptions(), u'"' + m_encoder + u'"',
                                                 tracks);
    ConsoleLog log;
    // Runs in the same work folder the preview uses, so relative files such as the font resolve
    // the same way.
    const RunResult result = RunConsoleCommand(command.text, m_work, log, {}, EncoderEnvironment());
    if (result.exitCode != 0) {
        qWarning("%s", qPrintable(log.text()));
        return {};
    }
    const QString frame = m_root->path() + QStringLiteral("/batch-frame.ppm");
    QFile::remove(frame);
    // The -ss value is the second with three decimals, for example 0.400 for 0.4. Setting -update
    // 1 writes one image under a plain file name. PPM in rgb24 loses nothing, so pixels can be
    // compared exactly.
    if (Clips::run(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                    QString::number(second, 'f', 3), QStringLiteral("-i"), output,
                    QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-pix_fmt"),
                    QStringLiteral("rgb24"), QStringLiteral("-c:v"), QStringLiteral("ppm"),
                    QStringLiteral("-update"), QStringLiteral("1"), frame}) != 0)
        return {};
    // Converted to RGB32 so it can be compared pixel for pixel with the preview's picture.
    return QImage(frame).convertToFormat(QImage::Format_RGB32);
}

void TestPreviewWindow::opensWithCtrlPAndFromTheList()
{
    PreviewWindow* preview = openPreview();
    QVERIFY(preview);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QCOMPARE(preview->windowTitle(), QStringLiteral("Preview - Stampreel"));
    QVERIFY(!preview->isModal());
    // Nothing listed yet.
    QVERIFY(waitUpToDate(preview));
    QCOMPARE(preview->messageText(), QStringLiteral("Add a video to see the watermark on it."));
    QVERIFY(preview->picture().isNull());

    // The main window keeps taking input meanwhile, and the list's menu opens
    // the same window.
    QVERIFY(m_form->videoListPanel->videos->add(m_clip));
    QVERIFY(waitUpToDate(preview));
    QVERIFY(!preview->picture().isNull());
    // 160x120 is the size of the shared clip, the same size the batch tests read back.
    QCOMPARE(preview->picture().size(), QSize(160, 120));
    QVERIFY(preview->messageText().isEmpty());
    m_form->videoListPanel->previewAction->trigger();
    // The list's action reuses the open window instead of creating a second one.
    QCOMPARE(m_form->previewWindow.data(), preview);

    // Closed with Escape, it is gone; opened again, a fresh one.
    preview->activateWindow();
    QTest::keyClick(preview, Qt::Key_Escape);
    // Polled, since the window may be gone only once events have been processed.
    QTRY_VERIFY(!m_form->previewWindow);
    m_form->videoListPanel->previewAction->trigger();
    QVERIFY(m_form->previewWindow);
}

// Rows cover each corner at font sizes 8 and 200, one text full of drawtext's special characters,
// and an image in each corner. For the image rows the text goes in corner 3 - corner, so with
// image corner 1 the text is in corner 2, and the two never share a corner.
void TestPreviewWindow::pictureIsWhatTheBatchDraws_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("textCorner");
    QTest::addColumn<bool>("image");
    QTest::addColumn<int>("imageCorner");
    const QString plain = QStringLiteral("Stamp");
    for (int corner = 0; corner < 4; ++corner) {
        for (int size : {8, 200}) {
            QTest::addRow("text %s size %d", qPrintable(CornerCaption(Corner(corner))), size)
                << plain << size << corner << false << 0;
        }
    }
    QTest::newRow("special characters") << QStringLiteral("it's 10:30 at 50% \\o/") << 24 << 3 << false << 0;
    for (int corner = 0; corner < 4; ++corner) {
        QTest::addRow("image %s", qPrintable(CornerCaption(Corner(corner))))
            << plain << 24 << 3 - corner << true << corner;
    }
}

void TestPreviewWindow::pictureIsWhatTheBatchDraws()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(int, textCorner);
    QFETCH(bool, image);
    QFETCH(int, imageCorner);

    QVERIFY(m_form->videoListPanel->videos->add(m_clip));
    PreviewWindow* preview = openPreview();
    QVERIFY(preview);
    QVERIFY(waitUpToDate(preview));
    // Kept so the test can prove the option changes below produced a new picture.
    const QImage before = preview->picture();

    m_form->optionsPanel->textEdit->setText(text);
    m_form->optionsPanel->fontSizeEdit->setText(QString::number(size));
    // The button's id in the group is the corner index taken from the data row.
    m_form->optionsPanel->textCornerGroup->button(textCorner)->click();
    if (image) {
        m_form->optionsPanel->imageEdit->setText(m_logo);
        m_form->optionsPanel->imageCornerGroup->button(imageCorner)->click();
    }
    QVERIFY(waitUpToDate(preview));
    const QImage shown = preview->picture();
    QVERIFY2(!shown.isNull(), qPrintable(preview->messageText()));
    QVERIFY(shown != before);
    // The preview shows the frame at 0.4 s, within 0.02; the batch frame is taken at exactly the
    // second the preview reports.
    QVERIFY(qAbs(preview->controller().shownSecond() - 0.4) < 0.02);

    const QImage drawn = batchFrame(preview->controller().shownSecond());
    QVERIFY(!drawn.isNull());
    // On a mismatch both images are saved to the test output folder before the checks fail, so the
    // difference can be inspected.
    if (shown != drawn) {
        shown.save(QStringLiteral(STAMPREEL_TEST_OUTPUT_DIR "/preview-mismatch-shown.png"));
        drawn.save(QStringLiteral(STAMPREEL_TEST_OUTPUT_DIR "/preview-mismatch-batch.png"));
    }
    // Sizes are compared first, so a size mismatch is reported plainly and not as a pixel
    // difference.
    QCOMPARE(shown.size(), drawn.size());
    QVERIFY2(shown == drawn, "the preview differs from the batch's frame");
}

// A clip whose first video track is a red one and whose second, marked as
// the one to play, is a blue one of another size. The encoder's usual choice
// is the marked one; with every track kept the watermark goes on the first,
// and the preview shows that one, as the batch draws it.
void TestPreviewWindow::keepingEveryTrackDrawsOnTheFirstVideoTrack()
{
    const QString red = m_root->path() + QStringLiteral("/red.png");
    const QString twoTracks = m_root->path() + QStringLiteral("/two-tracks.mkv");
    QVERIFY(Clips::makeImage(red, QStringLiteral("red"), 160, 120));
    // The first track is the red image looped for 2 s at 10 fps. The second is a 320x240 blue
    // track. The default disposition is taken from the first track and given to the second.
    QCOMPARE(Clips::run(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-y", "-loop", "1", "-t", "2", "-r", "10", "-i", red, "-f", "lavfi", "-i",
                         "color=c=blue:s=320x240:r=10:d=2", "-map", "0:v", "-map", "1:v", "-c:v", "ffv1",
                         "-disposition:v:0", "0", "-disposition:v:1", "default", twoTracks}),
             0);
    QVERIFY(m_form->videoListPanel->videos->add(twoTracks));
    PreviewWindow* preview = openPreview();
    QVERIFY(preview);
    QVERIFY(waitUpToDate(preview));
    // Before every track is kept, the preview shows the track marked as default, which is the
    // 320x240 blue one.
    QCOMPARE(preview->picture().size(), QSize(320, 240));

    m_form->activateWindow();
    QVERIFY(Testing::chooseMenuItem(m_form->menuBar(), m_form->encoderMenu, m_form->keepTracksAction));
    QVERIFY(m_form->optionsPanel->currentOptions().keepTracks);
    QVERIFY(waitUpToDate(preview));
    const QImage shown = preview->picture();
    // With every track kept, the picture switches to the 160x120 red first track.
    QCOMPARE(shown.size(), QSize(160, 120));
    QVERIFY(Clips::near(shown.pixel(80, 100), qRgb(255, 0, 0)));

    // Probes the clip the same way, so the batch is given the same track plan the preview used.
    MediaReader reader;
    QSignalSpy answered(&reader, &MediaReader::answered);
    reader.probe(twoTracks);
    QVERIFY(answered.wait(30000));
    // The second argument of the answered signal carries the MediaReading the plan is built from.
    const TrackPlan tracks =
        TrackPlanFor(answered.at(0).at(1).value<MediaReading>(), m_form->optionsPanel->currentOptions().format);
    QVERIFY(tracks.keepAll);
    const QImage drawn = batchFrame(preview->controller().shownSecond(), twoTracks, &tracks);
    QCOMPARE(drawn.size(), shown.size());
    QVERIFY2(shown == drawn, "the preview differs from the batch's frame");
}

void TestPreviewWindow::burstOfKeysRendersAtMostTwice()
{
    QVERIFY(m_form->videoListPanel->videos->add(m_clip));
    PreviewWindow* preview = openPreview();
    QVERIFY(preview);
    QVERIFY(waitUpToDate(preview));
    // Long enough after the last change for the next one to count as new.
    QTest::qWait(PreviewController::DebounceMilliseconds + 100);
    const int before = preview->controller().rendersStarted();

    m_form->optionsPanel->textEdit->setFocus();
    m_form->optionsPanel->textEdit->selectAll();
    QTest::keyClick(m_form->optionsPanel->textEdit, Qt::Key_Delete);
    QTest::qWait(PreviewController::DebounceMilliseconds + 100);
    QVERIFY(waitUpToDate(preview));
    const int afterClear = preview->controller().rendersStarted();
    // Clearing the text is one edit, so it may start at most one render.
    QVERIFY(afterClear - before <= 1);

    // Ten keys typed 20 ms apart make one burst; across the whole burst the render count may grow
    // by at most two.
    QTest::keyClicks(m_form->optionsPanel->textEdit, QStringLiteral("Typed12345"), Qt::NoModifier, 20);
    QCOMPARE(m_form->optionsPanel->textEdit->text(), QStringLiteral("Typed12345"));
    QVERIFY(waitUpToDate(preview));
    QVERIFY2(preview->controller().rendersStarted() - afterClear <= 2,
             qPrintable(QString::number(preview->controller().rendersStarted() - afterClear)));
    const QImage drawn = batchFrame(preview->controller().shownSecond());
    QVERIFY(!drawn.isNull());
    // Matching the batch frame for the final text shows that the last render used the last text.
    QVERIFY2(preview->picture() == drawn, "the picture is not the one for the last text");
}

void TestPreviewWindow::failuresShowTheirReasonAndNoPicture()
{
    QVERIFY(m_form->videoListPanel->videos->add(m_clip));
    const QString fake = m_root->path() + QStringLiteral("/fake.mp4");
    {
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' under a video name: a file that cannot be read as media.
        f.write(QByteArray(4096, 'x'));
    }
    QVERIFY(m_form->videoListPanel->videos->add(fake));
    const QString audio = m_root->path() + QStringLiteral("/audio.mka");
    // A one-second sine tone, so the list gets an input with audio and no video.
    QCOMPARE(Clips::run(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=1"), audio}),
             0);
    QVERIFY(m_form->videoListPanel->videos->add(audio));

    PreviewWindow* preview = openPreview();
    QVERIFY(preview);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(!preview->picture().isNull());

    // Selects a row by clicking the centre of its first-column cell in the view's viewport, as a
    // user would.
    auto clickRow = [&](int row) {
        QTreeView* view = m_form->videoListPanel->view;
        const QRect r = view->visualRect(m_form->videoListPanel->videos->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    };
    // Not a video: the reason, and no picture of the video before.
    clickRow(1);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(preview->picture().isNull());
    QVERIFY2(preview->messageText().contains(QStringLiteral("not a video")),
             qPrintable(preview->messageText()));
    clickRow(2);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(preview->picture().isNull());
    QVERIFY2(preview->messageText().contains(QStringLiteral("no video stream")),
             qPrintable(preview->messageText()));
    clickRow(0);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(!preview->picture().isNull());

    // A missing image: the batch goes on with the text only, and says so.
    m_form->optionsPanel->imageEdit->setText(m_root->path() + QStringLiteral("/gone.png"));
    QVERIFY(waitUpToDate(preview));
    QVERIFY(!preview->picture().isNull());
    QVERIFY2(preview->noteText().contains(QStringLiteral("Image file not found")),
             qPrintable(preview->noteText()));
    QCOMPARE(preview->picture(), batchFrame(preview->controller().shownSecond()));
    // An image that is no image.
    m_form->optionsPanel->imageEdit->setText(fake);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(preview->picture().isNull());
    QVERIFY2(preview->messageText().contains(QStringLiteral("image file cannot be read")),
             qPrintable(preview->messageText()));
    // "[None]" means no image, so the picture comes back.
    m_form->optionsPanel->imageEdit->setText(QStringLiteral("[None]"));
    QVERIFY(waitUpToDate(preview));
    QVERIFY(!preview->picture().isNull());

    // A font that cannot be loaded, chosen with "Change Font...".
    const QString broken = m_root->path() + QStringLiteral("/Broken.ttf");
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 2048 bytes of 0x01 under a font name, which cannot load as a font.
        f.write(QByteArray(2048, '\x01'));
    }
    // The ScriptedDesktop answers the file dialog opened by "Change Font..." with this path.
    m_desktop->fileAnswer.enqueue(broken);
    QTest::mouseClick(m_form->optionsPanel->changeFontButton, Qt::LeftButton);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(preview->picture().isNull());
    QVERIFY2(preview->messageText().contains(QStringLiteral("font file cannot be loaded")),
             qPrintable(preview->messageText()));
    // The default font again, but gone from the work folder.
    QVERIFY(QFile::remove(m_work + QStringLiteral("/Font.ttf")));
    QTest::mouseClick(m_form->optionsPanel->defaultFontButton, Qt::LeftButton);
    QVERIFY(waitUpToDate(preview));
    QVERIFY(preview->picture().isNull());
    QVERIFY2(preview->messageText().startsWith(QStringLiteral("Font file not found")),
             qPrintable(preview->messageText()));

    // An emptied list.
    m_form->videoListPanel->videos->removeRowsAt({0, 1, 2});
    QVERIFY(waitUpToDate(preview));
    QCOMPARE(preview->messageText(), QStringLiteral("Add a video to see the watermark on it."));
}

// Text and image in opposite corners, for the README.
void TestPreviewWindow::screenshot()
{
    const QString clip = m_root->path() + QStringLiteral("/wide.mp4");
    // A 640x360 test pattern clip of 3 s at 25 fps.
    QCOMPARE(Clips::run(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=s=640x360:r=25:d=3"), clip}),
             0);
    const QString logo = m_root->path() + QStringLiteral("/logo.png");
    QVERIFY(Clips::makeImage(logo, QStringLiteral("0x2266cc"), 96, 54));
    QVERIFY(m_form->videoListPanel->videos->add(clip));
    m_form->optionsPanel->textEdit->setText(QStringLiteral("stampreel.example"));
    m_form->optionsPanel->fontSizeEdit->setText(QStringLiteral("28"));
    // Text in corner 3 and the logo in corner 0.
    m_form->optionsPanel->textCorner[3]->click();
    m_form->optionsPanel->imageEdit->setText(logo);
    m_form->optionsPanel->imageCorner[0]->click();
    PreviewWindow* preview = openPreview();
    QVERIFY(preview);
    // Resized before the exposure wait, so the screenshot is taken at this size.
    preview->resize(680, 440);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(waitUpToDate(preview));
    QVERIFY(!preview->picture().isNull());
    Testing::saveScreenshot(preview, QStringLiteral("preview-window"));
}

STAMPREEL_TEST_MAIN(TestPreviewWindow)
#include "test_preview_window.moc"
