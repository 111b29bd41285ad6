/*
 * Qt Test suite for the main window and two of its helpers. The data-driven tests check
 * ScaleDimensionAt and ErrorBoxText directly, one row at a time. Every other test builds its own
 * MainWindow on a ScriptedDesktop, which records message boxes and URL openings instead of
 * performing them, so a test can count and inspect those calls afterwards. The tests cover object
 * names, defaults, the 96-dpi layout, splitter recovery, menus, the help routes and the exit code.
 * Only the failure test touches the shared application object: it swaps in its own desktop and
 * puts the application's desktop back to null before the desktop is destroyed.
 */
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "app/watermarkfont.h"
#include "online/service.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace {

// Raises a failure from inside event delivery, as a handler would.
class Thrower : public QObject {
public:
    // Text of the Failure thrown on a User event, so the test can find it again in the recorded
    // error box.
    QString message;
    // Only QEvent::User throws; every other event type goes on to QObject::event, so the object
    // still handles ordinary events.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw Failure(message);
        return QObject::event(e);
    }
};

// Object names in menu order, separators included, so a whole menu layout can be compared as one
// string list; an unnamed action shows up as an empty string.
QStringList actionNames(const QList<QAction*>& actions)
{
    QStringList names;
    for (QAction* a : actions)
        names << a->objectName();
    return names;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a dimension designed at 96 ppi, a screen ppi, and the result expected:
    // x*ppi/96, rounded half away from zero. For example, 235 at 144 ppi is 352.5 and gives 353,
    // and 235 at 120 ppi is 293.75 and gives 294.
    void scaleDimension_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("ppi");
        QTest::addColumn<int>("expected");
        QTest::newRow("96: 235") << 235 << 96 << 235;
        QTest::newRow("96: 45") << 45 << 96 << 45;
        QTest::newRow("144: 235") << 235 << 144 << 353; // 352.5 rounds away from zero
        QTest::newRow("144: 45") << 45 << 144 << 68;    // 67.5
        QTest::newRow("144: 181") << 181 << 144 << 272; // 271.5
        QTest::newRow("144: 211") << 211 << 144 << 317; // 316.5
        QTest::newRow("120: 235") << 235 << 120 << 294; // 293.75
        QTest::newRow("120: 45") << 45 << 120 << 56;    // 56.25
        // Negative input mirrors the positive case: -352.5 rounds to -353, not to -352.
        QTest::newRow("144: -235") << -235 << 144 << -353;
        // Zero stays zero whatever the ppi.
        QTest::newRow("0") << 0 << 144 << 0;
    }
    void scaleDimension()
    {
        QFETCH(int, x);
        QFETCH(int, ppi);
        QFETCH(int, expected);
        QCOMPARE(ScaleDimensionAt(x, ppi), expected);
    }

    // The rows show when a full stop is added to a shown message. Text ending in a letter, a digit
    // or "/" gets one. Text ending in ".", "!", ")" or "," is left alone. An empty message stays
    // empty instead of becoming a lone ".".
    void errorBoxFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Access denied"
                                << "Access denied.";
        QTest::newRow("digit") << "Code 5"
                               << "Code 5.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("exclamation") << "Stop!"
                                     << "Stop!";
        QTest::newRow("bracket") << "Failed (disk)"
                                 << "Failed (disk)";
        QTest::newRow("slash is above the full stop") << "a/"
                                                      << "a/.";
        QTest::newRow("comma is below it") << "a,"
                                           << "a,";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorBoxFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    // The throw happens inside sendEvent, so this test passes only if the application catches the
    // Failure there and returns normally. An escaping exception would end the test run instead.
    void escapedFailureShowsTheErrorBoxAndGoesOn()
    {
        ScriptedDesktop desktop;
        auto* app = qobject_cast<StampreelApplication*>(qApp);
        // The scripted desktop records the error box instead of showing a modal dialog that would
        // block the test.
        app->setDesktop(&desktop);
        Thrower thrower;
        thrower.message = QStringLiteral("Cannot open file");
        QEvent e(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &e);
        // Reset before the local desktop goes out of scope, so the application keeps no pointer to
        // a destroyed object.
        app->setDesktop(nullptr);
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].caption, QStringLiteral("Stampreel"));
        // The added full stop follows the same rule that errorBoxFullStop checks.
        QCOMPARE(desktop.messages[0].text, QStringLiteral("Cannot open file."));
        QCOMPARE(desktop.messages[0].icon, Desktop::Icon::Error);
    }

    // Each part of the window is found under the object name it always had,
    // which screenshots and lookups by name go by.
    void widgetsKeepTheirObjectNames()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        const OptionsPanel& o = *form.optionsPanel;
        const VideoListPanel& l = *form.videoListPanel;
        // Pairs of a widget or action with the name it must carry; the labels and separators are
        // checked for existence further down.
        const QList<QPair<QObject*, const char*>> table = {
            {form.fileMenu, "File1"}, {form.addVideoAction, "Add1"}, {form.addFolderAction, "AddFolder1"},
            {form.previewAction, "PreviewWatermark1"}, {form.stopAction, "Stop1"}, {form.exitAction, "Exit1"},
            {form.encoderMenu, "Encoder1"}, {form.mpeg4Action, "Mpeg41"}, {form.openH264Action, "OpenH2641"},
            {form.qualityMenu, "Quality1"}, {form.qualityDefaultAction, "EncoderDefault1"},
            {form.qualityHighAction, "High1"}, {form.keepTracksAction, "KeepAllTracks1"},
            {form.helpMenu, "Help1"}, {form.onlineHelpAction, "Help2"},
            {form.updateNotificationsAction, "UpdateNotifications1"}, {form.sendFeedbackAction, "SendFeedback1"},
            {form.aboutAction, "About1"}, {form.toolBar, "ToolBar1"}, {form.addVideoButton, "ToolButton3"},
            {form.addFolderButton, "ToolButton6"}, {form.toolBarGap, "ToolButton5"},
            {form.feedbackButton, "ToolButton1"}, {form.aboutButton, "ToolButton2"}, {form.helpButton, "ToolButton4"},
            {form.contentArea, "Panel2"}, {form.splitter, "Splitter1"}, {form.progressBar, "ProgressBar1"},
            {form.statusLabel, "StatusBar1Panel"}, {form.updateCheckTimer, "TimerChecker"},
            {form.videoListPanel, "Panel1"}, {l.view, "ListView1"}, {l.logPane, "Memo1"}, {l.contextMenu, "PopupMenu1"},
            {l.openAction, "Open1"}, {l.showInFolderAction, "ShowinExplorer1"}, {l.previewAction, "PreviewWatermark2"},
            {l.deleteAction, "Delete1"}, {l.deleteAllAction, "DeleteAll1"}, {l.propertiesAction, "Properties1"},
            {form.optionsPanel, "Panel4"}, {o.tabs, "PageControl1"}, {o.textTab, "TabSheet1"},
            {o.imageTab, "TabSheet2"}, {o.textEdit, "Edit2"}, {o.changeFontButton, "BitBtn1"},
            {o.defaultFontButton, "BitBtn2"}, {o.fontSizeEdit, "SpinEdit1"}, {o.textCorner[0], "RadioButton1"},
            {o.textCorner[1], "RadioButton2"}, {o.textCorner[2], "RadioButton3"}, {o.textCorner[3], "RadioButton4"},
            {o.imageEdit, "Edit3"}, {o.browseImageButton, "BitBtn3"}, {o.imageCorner[0], "RadioButton5"},
            {o.imageCorner[1], "RadioButton6"}, {o.imageCorner[2], "RadioButton7"}, {o.imageCorner[3], "RadioButton8"},
            {o.outputFormatCombo, "ComboBox1"}, {o.destinationButton, "Button2"}, {o.destinationEdit, "Edit1"},
            {o.startButton, "Button1"}};
        // The object must be non-null, carry exactly this name, and be the only descendant with
        // it, so no other child can shadow it in a lookup by name.
        for (const auto& [object, name] : table) {
            QVERIFY2(object, name);
            QCOMPARE(object->objectName(), QString::fromLatin1(name));
            QCOMPARE(form.findChildren<QObject*>(QString::fromLatin1(name)), QList<QObject*>{object});
        }
        // Labels and separators have no member pointer, so only their presence under the name is
        // checked.
        for (const char* label : {"Label1", "Label2", "Label3", "Label4", "Label5"})
            QVERIFY2(form.findChild<QLabel*>(QString::fromLatin1(label)), label);
        for (const char* separator : {"N1", "N2", "N3", "N4", "N5", "UpdateNotificationsBar"})
            QVERIFY2(form.findChild<QAction*>(QString::fromLatin1(separator)), separator);
    }

    void createdState()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The screenshot is taken before any state is changed, so it shows the freshly created
        // window.
        Testing::saveScreenshot(&form, QStringLiteral("main-window"));

        QCOMPARE(form.objectName(), QStringLiteral("AppForm"));
        QCOMPARE(form.windowTitle(), QStringLiteral("ZOMTRIX - Stampreel"));
        QCOMPARE(form.appValues().AppCompany, QStringLiteral("ZOMTRIX"));
        QCOMPARE(form.appValues().AppProduct, QStringLiteral("Stampreel"));
        QCOMPARE(form.appValues().AppVersion, QStringLiteral("2.2"));
        QCOMPARE(form.appValues().AppCaption, QStringLiteral("ZOMTRIX - Stampreel"));
        QCOMPARE(WatermarkFont::fileName(), QStringLiteral("Font.ttf"));
        // Building the window must not raise any message box.
        QVERIFY(desktop.messages.isEmpty());

        // Option defaults
        QCOMPARE(form.optionsPanel->textEdit->text(), MakerService::domain());
        // The font size default is compared as text.
        QCOMPARE(form.optionsPanel->fontSizeEdit->text(), QStringLiteral("24"));
        QVERIFY(form.optionsPanel->textCorner[0]->isChecked());
        QVERIFY(form.optionsPanel->imageCorner[0]->isChecked());
        QCOMPARE(form.optionsPanel->imageEdit->text(), QStringLiteral("[None]"));
        QCOMPARE(form.optionsPanel->destinationEdit->text(), Paths::desktopFolder());
        // A bold face marks the default-font button as the active choice; the change-font button
        // stays regular.
        QVERIFY(form.optionsPanel->defaultFontButton->font().bold());
        QVERIFY(!form.optionsPanel->changeFontButton->font().bold());
        QStringList formats;
        for (int i = 0; i < form.optionsPanel->outputFormatCombo->count(); ++i)
            formats << form.optionsPanel->outputFormatCombo->itemText(i);
        // The whole list is compared in order, so adding, removing or reordering a format fails
        // here.
        QCOMPARE(formats, (QStringList{"MP4", "MKV", "FLV", "MOV", "AVI", "MPEG", "WMV", "F4V"}));
        QCOMPARE(form.optionsPanel->outputFormatCombo->currentText(), QStringLiteral("MP4"));
        QCOMPARE(form.optionsPanel->tabs->currentWidget(), form.optionsPanel->textTab);
        QCOMPARE(form.optionsPanel->tabs->tabText(0), QStringLiteral("Text"));
        QCOMPARE(form.optionsPanel->tabs->tabText(1), QStringLiteral("Image"));
        QCOMPARE(form.optionsPanel->startButton->text(), QStringLiteral("START"));
        QCOMPARE(form.optionsPanel->destinationButton->toolTip(), QStringLiteral("Change Destination Folder"));
        const QStringList corners{"Top - Left", "Top - Right", "Bottom - Left", "Bottom - Right"};
        // Text corners first, then image corners; both sets use the same four captions.
        QRadioButton* radios[] = {form.optionsPanel->textCorner[0], form.optionsPanel->textCorner[1], form.optionsPanel->textCorner[2], form.optionsPanel->textCorner[3],
                                  form.optionsPanel->imageCorner[0], form.optionsPanel->imageCorner[1], form.optionsPanel->imageCorner[2], form.optionsPanel->imageCorner[3]};
        // i % 4 repeats the captions for the image set: i = 5 gives corners[1], "Top - Right".
        for (int i = 0; i < 8; ++i)
            QCOMPARE(radios[i]->text(), corners[i % 4]);

        // Hidden log pane, hidden progress bar directly above the status bar
        QVERIFY(!form.videoListPanel->logPane->isVisible());
        QVERIFY(!form.progressBar->isVisible());
        // The bar is shown only for this measurement; processEvents lets the layout place it
        // before its geometry is read.
        form.progressBar->setVisible(true);
        QCoreApplication::processEvents();
        // The bar's bottom edge, in window coordinates, must equal the status bar's top, leaving
        // no gap between the two.
        const QPoint barBottom = form.progressBar->mapTo(&form, QPoint(0, form.progressBar->height()));
        QCOMPARE(barBottom.y(), form.statusBar()->geometry().top());
        form.progressBar->setVisible(false);
        // The status text starts empty.
        QCOMPARE(form.statusText(), QString());

        // The list
        QCOMPARE(form.videoListPanel->view->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Video File"));
        QCOMPARE(form.videoListPanel->view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Status"));
        // Only the Status column has a fixed width here; the first column is left to the view.
        QCOMPARE(form.videoListPanel->view->header()->sectionSize(1), 70);
        QCOMPARE(form.videoListPanel->view->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(form.videoListPanel->view->contextMenuPolicy(), Qt::CustomContextMenu);

        // As a user sees it after a run.
        const QStringList rows{"/home/ana/Videos/holiday/beach.mp4", "/home/ana/Videos/holiday/boat trip.mkv",
                               "/home/ana/Videos/talks/keynote.mov"};
        const QStringList statuses{"OK", "OK", "Failed"};
        // Fills the list as a user would see it after a run, for the second screenshot; the status
        // is set by row index.
        for (int i = 0; i < rows.size(); ++i) {
            form.videoListPanel->addVideo(rows[i]);
            form.videoListPanel->videos->setStatus(i, statuses[i]);
        }
        form.optionsPanel->textEdit->setText(QStringLiteral("My Channel"));
        form.optionsPanel->destinationEdit->setText(QStringLiteral("/home/ana/Videos/stamped"));
        QCOMPARE(form.videoListPanel->videos->count(), 3);
        // Lets the layout settle after the progress bar was hidden, so the screenshot does not
        // show a stale gap.
        QCoreApplication::processEvents(); // the layout, after the progress bar went
        Testing::saveScreenshot(&form, QStringLiteral("main-window-in-use"));
    }

    void geometryAt96Dpi()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // All sizes below are the unscaled 96-dpi values, which ScaleDimensionAt returns unchanged
        // at that density.
        QCOMPARE(form.centralWidget()->width(), 588);
        QCOMPARE(form.toolBar->height(), 84);
        QCOMPARE(form.addVideoButton->size(), QSize(71, 84));
        QCOMPARE(form.toolBarGap->width(), 8);
        // Each button whole inside the toolbar, from its top edge down.
        for (QToolButton* b :
             {form.addVideoButton, form.addFolderButton, form.feedbackButton, form.aboutButton, form.helpButton}) {
            QCOMPARE(b->size(), QSize(71, 84));
            QCOMPARE(b->y(), 0);
            QVERIFY2(form.toolBar->rect().contains(b->geometry()), qPrintable(b->objectName()));
            // The visible region is the whole rect, so no other widget covers or clips the button.
            QCOMPARE(b->visibleRegion(), QRegion(b->rect()));
        }
        QCOMPARE(form.addVideoButton->x(), 0);
        QCOMPARE(form.addFolderButton->x(), 71);
        // Two 71-wide buttons plus the 8-wide gap put the feedback button at 150.
        QCOMPARE(form.feedbackButton->x(), 71 + 71 + 8);
        QCOMPARE(form.optionsPanel->width(), 235);
        QCOMPARE(form.splitter->handleWidth(), 5);
        // Tab control width 232 at panel width 235; the resize test below checks this value again.
        QCOMPARE(form.optionsPanel->tabs->geometry(), QRect(0, 0, 232, 225));
        QCOMPARE(form.optionsPanel->destinationEdit->geometry().topLeft(), QPoint(35, 317));
        QCOMPARE(form.optionsPanel->destinationEdit->width(), 181);
        QCOMPARE(form.optionsPanel->textEdit->width(), 211);
        QCOMPARE(form.optionsPanel->startButton->geometry(), QRect(6, 350, 211, 37));
        QCOMPARE(form.optionsPanel->destinationButton->geometry(), QRect(6, 318, 26, 25));
        QCOMPARE(form.optionsPanel->outputFormatCombo->geometry().topLeft(), QPoint(6, 256));
        QCOMPARE(form.optionsPanel->outputFormatCombo->width(), 211);
        QCOMPARE(form.optionsPanel->changeFontButton->geometry(), QRect(3, 48, 102, 25));
        QCOMPARE(form.optionsPanel->defaultFontButton->geometry(), QRect(112, 48, 102, 25));
        QCOMPARE(form.optionsPanel->browseImageButton->geometry(), QRect(3, 48, 211, 25));
        QCOMPARE(form.optionsPanel->fontSizeEdit->geometry(), QRect(57, 80, 156, 23));
        // Bottom-right text corner sits in the second column of the radio grid.
        QCOMPARE(form.optionsPanel->textCorner[3]->geometry().topLeft(), QPoint(118, 162));
        QCOMPARE(form.optionsPanel->imageCorner[2]->geometry().topLeft(), QPoint(3, 146));
        QCOMPARE(form.videoListPanel->logPane->height(), 122);
        QCOMPARE(form.progressBar->height(), 17);
        QCOMPARE(form.statusBar()->height(), 19);
        QCOMPARE(form.optionsPanel->textEdit->font().pixelSize(), 16);
        QCOMPARE(form.optionsPanel->startButton->font().pixelSize(), 19);
        QCOMPARE(form.optionsPanel->fontSizeEdit->font().pixelSize(), 12);
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label5"))->font().pixelSize(), 11);
    }

    void resizeAfterSplitterMoveRestoresThePanel()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Splitter space without its handle, split so the options panel gets exactly 335.
        const int total = form.splitter->width() - form.splitter->handleWidth();
        form.splitter->setSizes({total - 335, 335});
        // fitWidth is called so the panel's children follow its new width: the destination edit
        // stays 45 narrower, 335 - 45 = 290, and the text edit stays 10 narrower than its tab.
        form.optionsPanel->fitWidth();
        QCOMPARE(form.optionsPanel->width(), 335);
        QCOMPARE(form.optionsPanel->destinationEdit->width(), 335 - 45);
        QCOMPARE(form.optionsPanel->textEdit->width(), form.optionsPanel->textTab->width() - 10);
        // Proves the text edit grew beyond its 96-dpi width of 211.
        QVERIFY(form.optionsPanel->textEdit->width() > 211);

        // Any window resize must put the panel back to 235 and its children back to the 96-dpi
        // sizes, undoing the splitter move.
        form.resize(form.width() + 40, form.height() + 10);
        // QTRY_COMPARE polls because the resize is applied through queued layout events.
        QTRY_COMPARE(form.optionsPanel->width(), 235);
        QCOMPARE(form.optionsPanel->destinationEdit->width(), 181);
        QCOMPARE(form.optionsPanel->textEdit->width(), 211);
        QCOMPARE(form.optionsPanel->tabs->width(), 232);
    }

    void menusAndToolbar()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Separator actions appear by name, so each separator's position is checked as well.
        QCOMPARE(actionNames(form.fileMenu->actions()),
                 (QStringList{"Add1", "AddFolder1", "PreviewWatermark1", "Stop1", "N1", "Exit1"}));
        QCOMPARE(actionNames(form.encoderMenu->actions()),
                 (QStringList{"Mpeg41", "OpenH2641", "N5", "Quality1Item", "KeepAllTracks1"}));
        QCOMPARE(actionNames(form.qualityMenu->actions()), (QStringList{"EncoderDefault1", "High1"}));
        QCOMPARE(actionNames(form.helpMenu->actions()),
                 (QStringList{"Help2", "N2", "UpdateNotifications1", "UpdateNotificationsBar",
                              "SendFeedback1", "About1"}));
        QCOMPARE(actionNames(form.videoListPanel->contextMenu->actions()),
                 (QStringList{"Open1", "ShowinExplorer1", "PreviewWatermark2", "N3", "Delete1", "DeleteAll1",
                              "N4", "Properties1"}));
        QCOMPARE(form.addVideoAction->text(), QStringLiteral("Add Video..."));
        QCOMPARE(form.addFolderAction->text(), QStringLiteral("Add Folder..."));
        QCOMPARE(form.previewAction->text(), QStringLiteral("Preview Watermark..."));
        QCOMPARE(form.previewAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        QCOMPARE(form.videoListPanel->previewAction->text(), QStringLiteral("Preview Watermark..."));
        QCOMPARE(form.exitAction->text(), QStringLiteral("Exit"));
        QCOMPARE(form.stopAction->text(), QStringLiteral("Stop"));
        QCOMPARE(form.stopAction->shortcut(), QKeySequence(Qt::Key_Escape));
        // Stop is disabled while no batch runs.
        QVERIFY(!form.stopAction->isEnabled()); // no batch runs
        QCOMPARE(form.onlineHelpAction->text(), QStringLiteral("Online Help"));
        QCOMPARE(form.onlineHelpAction->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(form.sendFeedbackAction->text(), QStringLiteral("Send Feedback..."));
        QCOMPARE(form.aboutAction->text(), QStringLiteral("About..."));
        QCOMPARE(form.videoListPanel->showInFolderAction->text(), QStringLiteral("Show in Explorer"));
        QCOMPARE(form.videoListPanel->contextMenu->defaultAction(), form.videoListPanel->openAction);
        QVERIFY(form.mpeg4Action->isChecked() && !form.openH264Action->isChecked());
        // Exclusive group: checking one encoder unchecks the other.
        QVERIFY(form.encoderGroup->isExclusive());
        QVERIFY(form.updateNotificationsAction->isCheckable());
        QVERIFY(form.updateNotificationsAction->isChecked());
        // Update notifications starts checked but disabled, so the user cannot change it here.
        QVERIFY(!form.updateNotificationsAction->isEnabled());
        QVERIFY(!form.exitAction->icon().isNull());
        QVERIFY(!form.aboutAction->icon().isNull());

        const QList<QToolButton*> buttons = {form.addVideoButton, form.addFolderButton, form.feedbackButton,
                                             form.aboutButton, form.helpButton};
        const QStringList captions{"Add Video", "Add Folder", "Feedback", "About", "Help"};
        const QStringList hints{"Select video files", "Select video folders", "Send feedback",
                                "Show aboutbox", "Online help"};
        // Each toolbar button must match its caption, tooltip, style and 64x64 icon by index.
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->text(), captions[i]);
            QCOMPARE(buttons[i]->toolTip(), hints[i]);
            QCOMPARE(buttons[i]->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QCOMPARE(buttons[i]->iconSize(), QSize(64, 64));
            QVERIFY(!buttons[i]->icon().isNull());
        }
        // Left to right, with the 8-wide gap after "Add Folder".
        QVERIFY(form.addVideoButton->x() < form.addFolderButton->x());
        QVERIFY(form.addFolderButton->x() < form.toolBarGap->x());
        QVERIFY(form.toolBarGap->x() < form.feedbackButton->x());
        QVERIFY(form.feedbackButton->x() < form.aboutButton->x());
        QVERIFY(form.aboutButton->x() < form.helpButton->x());
    }

    // Four routes to online help: the menu action, the toolbar button, and F1 with focus on either
    // panel.
    void helpOpensTheHelpPage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("menu") << "menu";
        QTest::newRow("toolbar") << "toolbar";
        QTest::newRow("F1 on the list") << "f1-list";
        QTest::newRow("F1 on the options") << "f1-options";
    }
    void helpOpensTheHelpPage()
    {
        QFETCH(QString, how);
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window must be active for the F1 key click to reach the shortcut.
        form.activateWindow();
        if (how == QLatin1String("menu")) {
            form.onlineHelpAction->trigger();
        } else if (how == QLatin1String("toolbar")) {
            QTest::mouseClick(form.helpButton, Qt::LeftButton);
        } else {
            // The static_cast gives both branches of the conditional one type.
            QWidget* target =
                how == QLatin1String("f1-list") ? static_cast<QWidget*>(form.videoListPanel->view) : form.optionsPanel->textEdit;
            target->setFocus();
            QTest::keyClick(target, Qt::Key_F1);
        }
        // Exactly one openUrl call, carrying the help page, whichever route was taken.
        QCOMPARE(desktop.argsOf(QStringLiteral("openUrl")),
                 QStringList{MakerService::helpPage(QStringLiteral("Stampreel"))});
    }

    void toolbarDoesNothingWhileItsItemIsDisabled()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Disabling the action must also stop its toolbar button from triggering.
        form.onlineHelpAction->setEnabled(false);
        QTest::mouseClick(form.helpButton, Qt::LeftButton);
        // Zero recorded openUrl calls shows the click did nothing.
        QCOMPARE(desktop.count(QStringLiteral("openUrl")), 0);
    }

    void exitAndCloseBoxEndTheLoopWithCodeZero_data()
    {
        QTest::addColumn<bool>("useCloseBox");
        QTest::newRow("File > Exit") << false;
        QTest::newRow("close box") << true;
    }
    void exitAndCloseBoxEndTheLoopWithCodeZero()
    {
        QFETCH(bool, useCloseBox);
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.show();
        // The single shot fires after exec has started, so the close or exit happens inside the
        // running event loop.
        QTimer::singleShot(50, &form, [&] {
            if (useCloseBox)
                form.close();
            else
                form.exitAction->trigger();
        });
        // If the window never ends the loop, the watchdog exits with 99 after ten seconds, so the
        // test fails instead of hanging.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        // Both File > Exit and the close box must end the loop with code 0.
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

// The macro supplies the test program's entry point for this class.
STAMPREEL_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
