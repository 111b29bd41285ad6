// The Encoder menu's "Quality" and "Keep All Tracks": chosen with the mouse,
// kept in the settings file for the next start, and carried into the batch.
#include "app/batchcontroller.h"
#include "app/mainwindow.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "app/watermarkfont.h"
#include "platform/settings.h"
#include "support/clips.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

// Qt Test runs each private slot as one test and calls init before and cleanup after every test
// and every data row, so each test gets its own temporary folder and settings file.
class TestEncoderMenu : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void itemsSetTheOptionsAndAreKept();
    void storedValuesAreRead_data();
    void storedValuesAreRead();
    void keepTracksFromTheWindow();

private:
    std::unique_ptr<MainWindow> openWindow();
    // Chooses an item of the Encoder menu (or of its submenu) with the mouse.
    void choose(MainWindow& form, QAction* item, QMenu* submenu = nullptr);

    // Held by pointer so init can make a fresh folder for each test and cleanup can delete it,
    // with everything the test wrote into it, by resetting the pointer.
    std::unique_ptr<QTemporaryDir> m_root;
    // Every window a test opens builds its settings store on this one file, which is how a later
    // window in the same test reads what an earlier one wrote.
    QString m_ini;
    // One scripted desktop serves every window of a test, and init empties its messages so the
    // keep-tracks test can require that no message was shown.
    ScriptedDesktop m_desktop;
};

void TestEncoderMenu::init()
{
    // A new QTemporaryDir per test keeps a settings file from one test from changing the start
    // state of the next.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_ini = m_root->path() + QStringLiteral("/settings.ini");
    m_desktop.messages.clear();
    // Reset both here and in cleanup, so the test starts with WatermarkFont reset and leaves it
    // reset for the next one.
    WatermarkFont::reset();
}

void TestEncoderMenu::cleanup()
{
    // Destroying the QTemporaryDir removes its folder and contents, including the settings file
    // and any batch output.
    m_root.reset();
    WatermarkFont::reset();
}

// Returns a shown, exposed window on the test's settings file, or null if it never became exposed,
// so callers check it with QVERIFY(form) before clicking.
std::unique_ptr<MainWindow> TestEncoderMenu::openWindow()
{
    MainWindowServices services;
    // Only the settings service is set; the others keep whatever default MainWindowServices gives
    // them.
    services.settings = std::make_shared<SettingsStore>(m_ini);
    auto form = std::make_unique<MainWindow>(m_desktop, services);
    // The window must be on screen because choose opens the menus with real mouse clicks.
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    return form;
}

void TestEncoderMenu::choose(MainWindow& form, QAction* item, QMenu* submenu)
{
    // A failed QVERIFY here is recorded as a test failure but returns only from this helper, so
    // the calling test goes on to its next checks.
    QVERIFY(Testing::chooseMenuItem(form.menuBar(), form.encoderMenu, item, submenu));
}

// Both start off; each click changes the options at once, says so, and is
// written to the settings file, from which the next window starts.
void TestEncoderMenu::itemsSetTheOptionsAndAreKept()
{
    {
        // Each window lives in its own block and is destroyed before the next one opens, so the
        // next window learns the earlier choices only from the settings file.
        auto form = openWindow();
        QVERIFY(form);
        // The third entry is taken from the menu's own list, so this compare fixes only the order;
        // its being a separator is checked just below.
        QCOMPARE(form->encoderMenu->actions(),
                 (QList<QAction*>{form->mpeg4Action, form->openH264Action, form->encoderMenu->actions()[2],
                                  form->qualityMenu->menuAction(), form->keepTracksAction}));
        QVERIFY(form->encoderMenu->actions()[2]->isSeparator());
        QCOMPARE(form->qualityMenu->title(), QStringLiteral("Quality"));
        QCOMPARE(form->qualityDefaultAction->text(), QStringLiteral("Encoder Default"));
        QCOMPARE(form->qualityHighAction->text(), QStringLiteral("High"));
        QCOMPARE(form->keepTracksAction->text(), QStringLiteral("Keep All Tracks"));
        // With no settings file yet, Encoder Default is checked and Keep All Tracks is off.
        QVERIFY(form->qualityDefaultAction->isChecked());
        QVERIFY(!form->qualityHighAction->isChecked());
        QVERIFY(!form->keepTracksAction->isChecked());
        QCOMPARE(form->optionsPanel->currentOptions().quality, Quality::EncoderDefault);
        QVERIFY(!form->optionsPanel->currentOptions().keepTracks);

        // Counts optionsChanged emissions, so the test can tell a real change from a click that
        // changes nothing.
        QSignalSpy changed(form->optionsPanel, &OptionsPanel::optionsChanged);
        choose(*form, form->qualityHighAction, form->qualityMenu);
        QVERIFY(form->qualityHighAction->isChecked());
        QVERIFY(!form->qualityDefaultAction->isChecked());
        QCOMPARE(form->optionsPanel->currentOptions().quality, Quality::High);
        QCOMPARE(changed.count(), 1);
        // Choosing the already checked item of an exclusive group leaves it checked, and the count
        // stays at 1 because the options did not change.
        choose(*form, form->qualityHighAction, form->qualityMenu); // the checked one stays checked
        QVERIFY(form->qualityHighAction->isChecked());
        QCOMPARE(changed.count(), 1);
        // Keep All Tracks is a plain checkable item, so one click turns it on and the second
        // emission brings the count to 2.
        choose(*form, form->keepTracksAction);
        QVERIFY(form->keepTracksAction->isChecked());
        QVERIFY(form->optionsPanel->currentOptions().keepTracks);
        QCOMPARE(changed.count(), 2);
        // The encoder choice is a separate group.
        QVERIFY(form->mpeg4Action->isChecked());

        // Read while the window is still open: the values must already be in the file after the
        // clicks. The key "Settings/Quality" is key Quality in group [Settings].
        QSettings file(m_ini, QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Settings/Quality")).toString(), QStringLiteral("High"));
        QCOMPARE(file.value(QStringLiteral("Settings/KeepTracks")).toString(), QStringLiteral("1"));
    }
    {
        auto form = openWindow();
        QVERIFY(form);
        QVERIFY(form->qualityHighAction->isChecked());
        QVERIFY(form->keepTracksAction->isChecked());
        QCOMPARE(form->optionsPanel->currentOptions().quality, Quality::High);
        QVERIFY(form->optionsPanel->currentOptions().keepTracks);
        // The stored name for this item is "Default", while the menu shows "Encoder Default".
        choose(*form, form->qualityDefaultAction, form->qualityMenu);
        choose(*form, form->keepTracksAction);
        QVERIFY(!form->keepTracksAction->isChecked());
        QSettings file(m_ini, QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Settings/Quality")).toString(), QStringLiteral("Default"));
        QCOMPARE(file.value(QStringLiteral("Settings/KeepTracks")).toString(), QStringLiteral("0"));
    }
    // The third window is checked after both writes to make sure that turning items off also
    // carries over to the next start.
    auto form = openWindow();
    QVERIFY(form);
    QVERIFY(form->qualityDefaultAction->isChecked());
    QVERIFY(!form->keepTracksAction->isChecked());
    const WatermarkOptions o = form->optionsPanel->currentOptions();
    QCOMPARE(o.quality, Quality::EncoderDefault);
    QVERIFY(!o.keepTracks);
}

// What the file holds, written by hand or by another version: only the
// values the menu writes turn an item on.
void TestEncoderMenu::storedValuesAreRead_data()
{
    // A "-" leaves the key out of the file, so the "missing" row tests an absent key rather than
    // an empty value.
    QTest::addColumn<QString>("quality"); // "-": no such key
    QTest::addColumn<QString>("keepTracks");
    QTest::addColumn<bool>("high");
    QTest::addColumn<bool>("keep");
    QTest::newRow("as written") << "High"
                                << "1" << true << true;
    QTest::newRow("missing") << "-"
                             << "-" << false << false;
    QTest::newRow("as written, off") << "Default"
                                     << "0" << false << false;
    // Matching is exact: a lower-case "high" and the word "yes" leave both items off.
    QTest::newRow("other spellings") << "high"
                                     << "yes" << false << false;
    // An unknown quality falls back to Encoder Default, while "2" still turns Keep All Tracks on,
    // unlike "yes" in the row above.
    QTest::newRow("other numbers") << "Best"
                                   << "2" << false << true;
}

void TestEncoderMenu::storedValuesAreRead()
{
    QFETCH(QString, quality);
    QFETCH(QString, keepTracks);
    QFETCH(bool, high);
    QFETCH(bool, keep);
    {
        // The QSettings object is scoped so that it is destroyed, and its values written to disk,
        // before the window reads the file.
        QSettings file(m_ini, QSettings::IniFormat);
        if (quality != QStringLiteral("-"))
            file.setValue(QStringLiteral("Settings/Quality"), quality);
        if (keepTracks != QStringLiteral("-"))
            file.setValue(QStringLiteral("Settings/KeepTracks"), keepTracks);
    }
    auto form = openWindow();
    QVERIFY(form);
    QCOMPARE(form->qualityHighAction->isChecked(), high);
    // In every row exactly one of the two quality items is checked.
    QCOMPARE(form->qualityDefaultAction->isChecked(), !high);
    QCOMPARE(form->keepTracksAction->isChecked(), keep);
    QCOMPARE(form->optionsPanel->currentOptions().quality, high ? Quality::High : Quality::EncoderDefault);
    QCOMPARE(form->optionsPanel->currentOptions().keepTracks, keep);
}

// START with "Keep All Tracks" into AVI: the row is OK, both audio tracks
// are in the output, and the log says which track was left out.
void TestEncoderMenu::keepTracksFromTheWindow()
{
    const QString film = m_root->path() + QStringLiteral("/film.mkv");
    // From the log line and the ffprobe result below, this clip has one video stream, two audio
    // tracks and a subrip subtitle as track #3.
    QVERIFY(Clips::makeMultiTrackClip(film, m_root->path()));
    const QString work = m_root->path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(Clips::prepareWorkFolder(work));
    // The output folder is not made here; the batch writes film.avi into it.
    const QString out = m_root->path() + QStringLiteral("/out");

    auto form = openWindow();
    QVERIFY(form);
    // These options are set on the panel's widgets directly. Only Keep All Tracks goes through the
    // menu, because that item is what is under test.
    form->optionsPanel->setWorkFolder(work);
    form->optionsPanel->destinationEdit->setText(out);
    // The combo index is taken from the OutputFormat value, so this works only while the combo
    // lists the formats in enum order.
    form->optionsPanel->outputFormatCombo->setCurrentIndex(int(OutputFormat::AVI));
    form->videoListPanel->videos->add(film);
    choose(*form, form->keepTracksAction);
    QTest::mouseClick(form->optionsPanel->startButton, Qt::LeftButton);
    // qWaitFor keeps processing events while it polls, so the batch can run. Here it waits up to
    // 120000 ms, two minutes.
    QVERIFY(QTest::qWaitFor([&] { return !form->batch->isRunning(); }, 120000));

    QCOMPARE(form->videoListPanel->videos->status(0), QStringLiteral("OK"));
    // Leaving out the subtitle track raises no message; it is reported only in the log pane.
    QCOMPARE(m_desktop.messages.size(), 0);
    // On failure, QVERIFY2 prints the whole log pane so the real wording can be seen.
    QVERIFY2(form->videoListPanel->logPane->toPlainText().contains(QStringLiteral(
                 "Left out: subtitle track #3 (subrip, eng, \"Subs\"): AVI holds no subtitles.")),
             qPrintable(form->videoListPanel->logPane->toPlainText()));
    QString streams;
    // ffprobe with csv=p=0 prints one codec_type per line. Clips::run returns the exit status,
    // which must be 0, and puts the output in streams.
    QCOMPARE(Clips::run(QStringLiteral("ffprobe"),
                        {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                         out + QStringLiteral("/film.avi")},
                        &streams),
             0);
    // SkipEmptyParts drops the empty entry after the last newline. Two "audio" entries show that
    // both audio tracks were kept in the AVI.
    QCOMPARE(streams.split(u'\n', Qt::SkipEmptyParts), (QStringList{"video", "audio", "audio"}));
}

STAMPREEL_TEST_MAIN(TestEncoderMenu)
#include "test_encoder_menu.moc"
