// The watermark option controls and the commands that change them.
#include "watermark/encoderprobe.h"
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "app/watermarkfont.h"
#include "online/check.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "watermark/commandline.h"
#include "watermark/watermarkoptions.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

// Each function builds its own MainWindow on a ScriptedDesktop, whose queued answers reply to the
// file and folder dialogs; a dialog with nothing queued counts as cancelled. cleanup resets
// WatermarkFont after every function, because the chosen font outlives the window.
class TestBatchOptions : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { WatermarkFont::reset(); }
    void defaults();
    void fontSizeTypedThenStart_data();
    void fontSizeTypedThenStart();
    void changeFontCopiesIntoTheWorkFolder();
    void imageBrowse();
    void destinationChooser();
    void encoderItems();
    void openH264FollowsTheInstalledEncoder();
    void startAsksTheEncoderOnce_data();
    void startAsksTheEncoderOnce();
};

void TestBatchOptions::defaults()
{
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    // The options are read back from the controls, so these values are the controls' starting
    // state.
    const WatermarkOptions o = form.optionsPanel->currentOptions();
    QCOMPARE(form.optionsPanel->tabs->currentWidget(), form.optionsPanel->textTab);
    QCOMPARE(o.text, form.optionsPanel->textEdit->text());
    QVERIFY(!o.text.isEmpty());
    QCOMPARE(o.fontFile, QStringLiteral("Font.ttf"));
    QCOMPARE(o.fontSize, 24);
    QCOMPARE(o.textCorner, Corner::TopLeft);
    QCOMPARE(o.imagePath, QStringLiteral("[None]"));
    QCOMPARE(o.imageCorner, Corner::TopLeft);
    QCOMPARE(o.format, OutputFormat::MP4);
    QCOMPARE(o.encoder, EncoderChoice::Mpeg4);
    // The bold button marks which font is in use.
    QVERIFY(form.optionsPanel->defaultFontButton->font().bold());
    QVERIFY(!form.optionsPanel->changeFontButton->font().bold());

    // 9999 is the top of the range, so it is taken exactly as typed.
    form.optionsPanel->fontSizeEdit->setText(QStringLiteral("9999"));
    form.optionsPanel->textCorner[3]->setChecked(true);
    form.optionsPanel->imageCorner[2]->setChecked(true);
    // Index 5 is MPEG in the format list order.
    form.optionsPanel->outputFormatCombo->setCurrentIndex(5);
    const WatermarkOptions changed = form.optionsPanel->currentOptions();
    QCOMPARE(changed.fontSize, 9999);
    QCOMPARE(changed.textCorner, Corner::BottomRight);
    QCOMPARE(changed.imageCorner, Corner::BottomLeft);
    QCOMPARE(changed.format, OutputFormat::MPEG);
}

void TestBatchOptions::fontSizeTypedThenStart_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("size");     // in the encoder's command line
    // Numbers out of range are clamped in the box too once it loses the focus. Text that is not a
    // number stays in the box as typed, while the command line gets 1.
    QTest::addColumn<QString>("left"); // in the box once START has the focus
    QTest::newRow("in range") << "36" << 36 << "36";
    QTest::newRow("five digits") << "20000" << 9999 << "9999";
    QTest::newRow("largest") << "9999" << 9999 << "9999";
    QTest::newRow("zero") << "0" << 1 << "1";
    QTest::newRow("negative") << "-5" << 1 << "1";
    QTest::newRow("letters") << "abc" << 1 << "abc";
    QTest::newRow("emptied") << "" << 1 << "";
    QTest::newRow("number then letters") << "12pt" << 1 << "12pt";
}

// What the user types into the box and then a click on START: the batch
// reads the box as it stands when START has taken the focus.
void TestBatchOptions::fontSizeTypedThenStart()
{
    QFETCH(QString, typed);
    QFETCH(int, size);
    QFETCH(QString, left);
    QTemporaryDir work, destination;
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    // No font in the work folder: the video fails before any encoder runs,
    // with its command line written out.
    form.optionsPanel->setWorkFolder(work.path());
    // The destination is an empty temporary folder; in.mp4 is never created.
    form.optionsPanel->destinationEdit->setText(destination.path());
    form.videoListPanel->addVideo(work.filePath(QStringLiteral("in.mp4")));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // The font size box is found by its object name, not through optionsPanel.
    auto* box = form.findChild<QWidget*>(QStringLiteral("SpinEdit1"));
    QVERIFY(box);
    // The click gives the box the focus, and Ctrl+A then Backspace empty it, so the typed text
    // replaces the starting 24.
    QTest::mouseClick(box, Qt::LeftButton);
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed);
    // Nothing is clamped while the box still has the focus.
    QCOMPARE(box->property("text").toString(), typed);

    // The click moves the focus to START, so the box's focus-out handling happens before the batch
    // reads the size.
    QTest::mouseClick(form.optionsPanel->startButton, Qt::LeftButton);
    // The wait is only for the command line to reach the log pane; the next check reads the
    // number.
    QTRY_VERIFY(form.videoListPanel->logPane->toPlainText().contains(QStringLiteral("drawtext=fontsize=")));
    // The colon after the size keeps "fontsize=1" from matching "fontsize=12".
    QVERIFY2(form.videoListPanel->logPane->toPlainText().contains(QStringLiteral("drawtext=fontsize=%1:").arg(size)),
             qPrintable(form.videoListPanel->logPane->toPlainText()));
    QCOMPARE(box->property("text").toString(), left);
}

void TestBatchOptions::changeFontCopiesIntoTheWorkFolder()
{
    // The chosen font is a copy of the default Font.ttf under a name containing a space.
    QTemporaryDir fonts, work;
    QVERIFY(fonts.isValid() && work.isValid());
    const QString chosen = fonts.path() + QStringLiteral("/My Sans.ttf");
    QVERIFY(QFile::copy(Testing::programFolder() + QStringLiteral("/Font.ttf"), chosen));
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    form.optionsPanel->setWorkFolder(work.path());

    // Nothing is queued, so the dialog is cancelled and the font stays Font.ttf.
    form.optionsPanel->changeFontButton->click(); // cancelled
    QCOMPARE(WatermarkFont::fileName(), QStringLiteral("Font.ttf"));
    QCOMPARE(desktop.fileDialogs.last().filter, QStringLiteral("True Type Font (*.ttf)"));

    // The next dialog answers with the chosen path.
    desktop.fileAnswer.enqueue(chosen);
    form.optionsPanel->changeFontButton->click();
    QCOMPARE(WatermarkFont::fileName(), QStringLiteral("My Sans.ttf"));
    // The copy sits in the work folder under the chosen file's own name, and the options take that
    // bare name.
    QVERIFY(QFile::exists(work.path() + QStringLiteral("/My Sans.ttf")));
    QVERIFY(form.optionsPanel->changeFontButton->font().bold());
    QVERIFY(!form.optionsPanel->defaultFontButton->font().bold());
    QCOMPARE(form.optionsPanel->currentOptions().fontFile, QStringLiteral("My Sans.ttf"));

    // Going back to the default only changes the name used; it does not delete the copy.
    form.optionsPanel->defaultFontButton->click();
    QCOMPARE(WatermarkFont::fileName(), QStringLiteral("Font.ttf"));
    QVERIFY(!form.optionsPanel->changeFontButton->font().bold());
    QVERIFY(form.optionsPanel->defaultFontButton->font().bold());
    QVERIFY(QFile::exists(work.path() + QStringLiteral("/My Sans.ttf"))); // the copy stays

    // A font whose file is named like the program is refused with a box;
    // the program's file and the current font stay.
    desktop.fileAnswer.enqueue(chosen);
    // This makes My Sans.ttf current again, so the refusal below can be seen to keep it.
    form.optionsPanel->changeFontButton->click();
    // A file named like the program, with known contents, sits in the work folder; a copy over it
    // would change those contents.
    QFile program(work.path() + QStringLiteral("/stampreel"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("the program");
    program.close();
    const QString impostor = fonts.path() + QStringLiteral("/stampreel");
    QVERIFY(QFile::copy(chosen, impostor));
    // The impostor is a real font named "stampreel", which ProgramOwnFile refuses. The Failure
    // reaches the user as one ERROR box.
    desktop.fileAnswer.enqueue(impostor);
    form.optionsPanel->changeFontButton->click();
    QCOMPARE(desktop.messages.size(), 1);
    QCOMPARE(desktop.messages[0].caption, QStringLiteral("ERROR"));
    QVERIFY2(desktop.messages[0].text.contains(QStringLiteral("own files")),
             qPrintable(desktop.messages[0].text));
    // After the refusal the font in use is still the one chosen before.
    QCOMPARE(WatermarkFont::fileName(), QStringLiteral("My Sans.ttf"));
    // The program's file still holds its own bytes, so nothing was written over it.
    QVERIFY(program.open(QIODevice::ReadOnly));
    QCOMPARE(program.readAll(), QByteArray("the program"));
}

void TestBatchOptions::imageBrowse()
{
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    // A cancelled browse leaves the "[None]" text.
    form.optionsPanel->browseImageButton->click();
    QCOMPARE(form.optionsPanel->imageEdit->text(), QStringLiteral("[None]"));
    // Only the start of the filter is compared, so the part after "Any File" may vary.
    QVERIFY(desktop.fileDialogs.last().filter.startsWith(
        QStringLiteral("Image File (*.png *.jpg *.jpeg *.bmp *.gif);;Any File")));
    // The path is taken as the dialog gives it; whether the file exists is not checked here.
    desktop.fileAnswer.enqueue(QStringLiteral("/logos/not checked.png"));
    form.optionsPanel->browseImageButton->click();
    QCOMPARE(form.optionsPanel->imageEdit->text(), QStringLiteral("/logos/not checked.png"));
}

void TestBatchOptions::destinationChooser()
{
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    // Before any choice the destination box holds the desktop folder.
    const QString desktopFolder = form.optionsPanel->destinationEdit->text();
    form.optionsPanel->destinationButton->click();
    QCOMPARE(desktop.calls.last().kind, QStringLiteral("pickFolders"));
    // The folder dialog gets a caption, a button text and a starting folder, which is empty the
    // first time.
    QCOMPARE(desktop.calls.last().args.mid(0, 3),
             (QStringList{QStringLiteral("Select folder:"), QStringLiteral("Select"), QString()}));
    QCOMPARE(form.optionsPanel->destinationEdit->text(), desktopFolder);

    // When two folders come back, only the first is used, and it is stored as LastFolder.
    desktop.folderAnswers.enqueue({QStringLiteral("/media/one"), QStringLiteral("/media/two")});
    form.optionsPanel->destinationButton->click();
    QCOMPARE(form.appValues().LastFolder, QStringLiteral("/media/one"));
    QCOMPARE(form.optionsPanel->destinationEdit->text(), QStringLiteral("/media/one"));
    form.optionsPanel->destinationButton->click();
    // The next dialog opens in the folder chosen last.
    QCOMPARE(desktop.calls.last().args.value(2), QStringLiteral("/media/one"));
}

void TestBatchOptions::encoderItems()
{
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    // The two encoder items behave as an exclusive pair, with MPEG-4 checked at the start.
    QVERIFY(form.mpeg4Action->isChecked());
    form.openH264Action->trigger();
    QVERIFY(form.openH264Action->isChecked());
    QVERIFY(!form.mpeg4Action->isChecked());
    QCOMPARE(form.optionsPanel->currentOptions().encoder, EncoderChoice::OpenH264);
    form.mpeg4Action->trigger();
    QVERIFY(form.mpeg4Action->isChecked());
    QVERIFY(!form.openH264Action->isChecked());
}

void TestBatchOptions::openH264FollowsTheInstalledEncoder()
{
    // The real ffmpeg on PATH decides which branch is expected.
    QProcess probe;
    probe.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    QVERIFY(probe.waitForFinished(30000));
    // The spaces around the name match it only as a whole column of the listing.
    const bool has =
        QString::fromUtf8(probe.readAllStandardOutput()).contains(QStringLiteral(" libopenh264 "));
    ScriptedDesktop desktop;
    MainWindow form(desktop);
    // Waiting half a second shows that building the window alone asks nothing and disables
    // nothing.
    QTest::qWait(500);
    QVERIFY(form.openH264Action->isEnabled()); // nothing is asked before the window starts
    form.checkEncoders();
    if (has) {
        // When the encoder has OpenH264, two seconds pass so that a late answer would have time to
        // disable the item.
        QTest::qWait(2000);
        QVERIFY(form.openH264Action->isEnabled());
    } else {
        // Without it the item is disabled within 20 s, its status tip gives the reason, and MPEG-4
        // stays checked.
        QTRY_VERIFY_WITH_TIMEOUT(!form.openH264Action->isEnabled(), 20000);
        QVERIFY(form.openH264Action->statusTip().contains(QStringLiteral("lacks the OpenH264 encoder")));
        QVERIFY(form.mpeg4Action->isChecked());
    }
}

void TestBatchOptions::startAsksTheEncoderOnce_data()
{
    QTest::addColumn<QString>("list"); // what the stand-in encoder prints
    QTest::addColumn<int>("code");     // and the code it ends with
    QTest::addColumn<bool>("enabled"); // the OpenH264 item afterwards

    // The listing is passed through printf as the script's only output. Only the "with" text names
    // libopenh264.
    const QString with = QStringLiteral(" V....D libx264   H.264\n V....D libopenh264  OpenH264 H.264\n");
    const QString without = QStringLiteral(" V....D mpeg4   MPEG-4 part 2\n");
    // An exit code of 0 with a listing that lacks libopenh264 disables the item.
    QTest::newRow("has it") << with << 0 << true;
    QTest::newRow("lacks it") << without << 0 << false;
    // A list cut short by a failure tells nothing.
    QTest::newRow("failed") << without << 1 << true;
}

// The window asks nothing until it is started; then the probe it was given
// asks the encoder once, and a second window with the same probe takes the
// answer without asking again.
void TestBatchOptions::startAsksTheEncoderOnce()
{
    QFETCH(QString, list);
    QFETCH(int, code);
    QFETCH(bool, enabled);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every call of the scripted encoder appends its arguments to this file, so the file's absence
    // proves the encoder never ran.
    const QString calls = dir.filePath(QStringLiteral("calls"));
    const QString encoder = dir.filePath(QStringLiteral("encoder"));
    {
        QFile script(encoder);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its arguments to the calls file, prints the listing, and exits with
        // the given code.
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nprintf '%2'\nexit %3\n")
                         .arg(calls, list)
                         .arg(code)
                         .toUtf8());
        script.close();
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // A check that counts as started: the timer runs but never reaches a host.
    UpdateState state;
    // CheckerStarted set to 1 makes the window's start run its timer without any check reaching a
    // host.
    state.CheckerStarted = 1;
    MainWindowServices services;
    services.updateState = &state;
    services.encoderProbe = std::make_shared<EncoderProbe>(encoder);

    ScriptedDesktop desktop;
    MainWindow form(desktop, services);
    // OpenH264 is checked before the probe answers, so the answer decides whether it stays
    // checked.
    form.openH264Action->trigger();
    QVERIFY(!form.updateCheckTimer->isActive());
    // The 300 ms wait gives a call made during construction time to show up in the calls file.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(calls));

    // start() is what sets off both the update timer and the encoder probe.
    form.start();
    QVERIFY(form.updateCheckTimer->isActive());
    // Either an answer or a recorded call shows that the probe has run.
    QTRY_VERIFY_WITH_TIMEOUT(services.encoderProbe->hasOpenH264() || QFile::exists(calls), 10000);
    // Only a clean exit yields an answer; after a failure the answer stays empty, so the wait is
    // fixed.
    if (code == 0)
        QTRY_VERIFY_WITH_TIMEOUT(services.encoderProbe->hasOpenH264().has_value(), 10000);
    else
        QTest::qWait(300);
    // An item that stays enabled also stays checked; a disabled one falls back to MPEG-4.
    QCOMPARE(form.openH264Action->isEnabled(), enabled);
    QCOMPARE(form.openH264Action->isChecked(), enabled);
    QCOMPARE(form.mpeg4Action->isChecked(), !enabled);
    if (!enabled)
        QVERIFY(form.openH264Action->toolTip().contains(QStringLiteral("lacks the OpenH264 encoder")));

    // The second window shares the first one's probe through services.
    MainWindow second(desktop, services);
    second.start();
    // After a failure the pause gives any second call time to reach the log.
    QTest::qWait(code == 0 ? 0 : 300);
    QCOMPARE(second.openH264Action->isEnabled(), enabled);
    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Exactly one line, with the listing arguments: both windows together ran the encoder once.
    QCOMPARE(log.readAll(), QByteArray("-hide_banner -encoders\n"));
}

STAMPREEL_TEST_MAIN(TestBatchOptions)
#include "test_batch_options.moc"
