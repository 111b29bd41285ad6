#include "app/main.h"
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
    QString message;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw Failure(message);
        return QObject::event(e);
    }
};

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
        QTest::newRow("144: -235") << -235 << 144 << -353;
        QTest::newRow("0") << 0 << 144 << 0;
    }
    void scaleDimension()
    {
        QFETCH(int, x);
        QFETCH(int, ppi);
        QFETCH(int, expected);
        QCOMPARE(ScaleDimensionAt(x, ppi), expected);
    }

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

    void escapedFailureShowsTheErrorBoxAndGoesOn()
    {
        ScriptedDesktop desktop;
        auto* app = qobject_cast<StampreelApplication*>(qApp);
        app->setDesktop(&desktop);
        Thrower thrower;
        thrower.message = QStringLiteral("Cannot open file");
        QEvent e(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &e);
        app->setDesktop(nullptr);
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].caption, QStringLiteral("Stampreel"));
        QCOMPARE(desktop.messages[0].text, QStringLiteral("Cannot open file."));
        QCOMPARE(desktop.messages[0].icon, Desktop::Icon::Error);
    }

    void createdState()
    {
        ScriptedDesktop desktop;
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Testing::saveScreenshot(&form, QStringLiteral("main-window"));

        QCOMPARE(form.objectName(), QStringLiteral("AppForm"));
        QCOMPARE(form.windowTitle(), QStringLiteral("ZOMTRIX - Stampreel"));
        QCOMPARE(form.appValues().AppCompany, QStringLiteral("ZOMTRIX"));
        QCOMPARE(form.appValues().AppProduct, QStringLiteral("Stampreel"));
        QCOMPARE(form.appValues().AppVersion, QStringLiteral("2.2"));
        QCOMPARE(form.appValues().AppCaption, QStringLiteral("ZOMTRIX - Stampreel"));
        QCOMPARE(WatermarkFont::fileName(), QStringLiteral("Font.ttf"));
        QVERIFY(desktop.messages.isEmpty());

        // Option defaults
        QCOMPARE(form.Edit2->text(), MakerService::domain());
        QCOMPARE(form.SpinEdit1->text(), QStringLiteral("24"));
        QVERIFY(form.RadioButton1->isChecked());
        QVERIFY(form.RadioButton5->isChecked());
        QCOMPARE(form.Edit3->text(), QStringLiteral("[None]"));
        QCOMPARE(form.Edit1->text(), Paths::desktopFolder());
        QVERIFY(form.BitBtn2->font().bold());
        QVERIFY(!form.BitBtn1->font().bold());
        QStringList formats;
        for (int i = 0; i < form.ComboBox1->count(); ++i)
            formats << form.ComboBox1->itemText(i);
        QCOMPARE(formats, (QStringList{"MP4", "MKV", "FLV", "MOV", "AVI", "MPEG", "WMV", "F4V"}));
        QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("MP4"));
        QCOMPARE(form.PageControl1->currentWidget(), form.TabSheet1);
        QCOMPARE(form.PageControl1->tabText(0), QStringLiteral("Text"));
        QCOMPARE(form.PageControl1->tabText(1), QStringLiteral("Image"));
        QCOMPARE(form.Button1->text(), QStringLiteral("START"));
        QCOMPARE(form.Button2->toolTip(), QStringLiteral("Change Destination Folder"));
        const QStringList corners{"Top - Left", "Top - Right", "Bottom - Left", "Bottom - Right"};
        QRadioButton* radios[] = {form.RadioButton1, form.RadioButton2, form.RadioButton3, form.RadioButton4,
                                  form.RadioButton5, form.RadioButton6, form.RadioButton7, form.RadioButton8};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(radios[i]->text(), corners[i % 4]);

        // Hidden log pane, hidden progress bar directly above the status bar
        QVERIFY(!form.Memo1->isVisible());
        QVERIFY(!form.ProgressBar1->isVisible());
        form.ProgressBar1->setVisible(true);
        QCoreApplication::processEvents();
        const QPoint barBottom = form.ProgressBar1->mapTo(&form, QPoint(0, form.ProgressBar1->height()));
        QCOMPARE(barBottom.y(), form.statusBar()->geometry().top());
        form.ProgressBar1->setVisible(false);
        QCOMPARE(form.statusText(), QString());

        // The list
        QCOMPARE(form.ListView1->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Video File"));
        QCOMPARE(form.ListView1->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Status"));
        QCOMPARE(form.ListView1->header()->sectionSize(1), 70);
        QCOMPARE(form.ListView1->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(form.ListView1->contextMenuPolicy(), Qt::CustomContextMenu);

        // As a user sees it after a run.
        const QStringList rows{"/home/ana/Videos/holiday/beach.mp4", "/home/ana/Videos/holiday/boat trip.mkv",
                               "/home/ana/Videos/talks/keynote.mov"};
        const QStringList statuses{"OK", "OK", "Failed"};
        for (int i = 0; i < rows.size(); ++i) {
            form.Ekle(rows[i]);
            form.Videos->setStatus(i, statuses[i]);
        }
        form.Edit2->setText(QStringLiteral("My Channel"));
        form.Edit1->setText(QStringLiteral("/home/ana/Videos/stamped"));
        QCOMPARE(form.Videos->count(), 3);
        QCoreApplication::processEvents(); // the layout, after the progress bar went
        Testing::saveScreenshot(&form, QStringLiteral("main-window-in-use"));
    }

    void geometryAt96Dpi()
    {
        ScriptedDesktop desktop;
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.centralWidget()->width(), 588);
        QCOMPARE(form.ToolBar1->height(), 84);
        QCOMPARE(form.ToolButton3->size(), QSize(71, 84));
        QCOMPARE(form.ToolButton5->width(), 8);
        // Each button whole inside the toolbar, from its top edge down.
        for (QToolButton* b :
             {form.ToolButton3, form.ToolButton6, form.ToolButton1, form.ToolButton2, form.ToolButton4}) {
            QCOMPARE(b->size(), QSize(71, 84));
            QCOMPARE(b->y(), 0);
            QVERIFY2(form.ToolBar1->rect().contains(b->geometry()), qPrintable(b->objectName()));
            QCOMPARE(b->visibleRegion(), QRegion(b->rect()));
        }
        QCOMPARE(form.ToolButton3->x(), 0);
        QCOMPARE(form.ToolButton6->x(), 71);
        QCOMPARE(form.ToolButton1->x(), 71 + 71 + 8);
        QCOMPARE(form.Panel4->width(), 235);
        QCOMPARE(form.Splitter1->handleWidth(), 5);
        QCOMPARE(form.PageControl1->geometry(), QRect(0, 0, 232, 225));
        QCOMPARE(form.Edit1->geometry().topLeft(), QPoint(35, 317));
        QCOMPARE(form.Edit1->width(), 181);
        QCOMPARE(form.Edit2->width(), 211);
        QCOMPARE(form.Button1->geometry(), QRect(6, 350, 211, 37));
        QCOMPARE(form.Button2->geometry(), QRect(6, 318, 26, 25));
        QCOMPARE(form.ComboBox1->geometry().topLeft(), QPoint(6, 256));
        QCOMPARE(form.ComboBox1->width(), 211);
        QCOMPARE(form.BitBtn1->geometry(), QRect(3, 48, 102, 25));
        QCOMPARE(form.BitBtn2->geometry(), QRect(112, 48, 102, 25));
        QCOMPARE(form.BitBtn3->geometry(), QRect(3, 48, 211, 25));
        QCOMPARE(form.SpinEdit1->geometry(), QRect(57, 80, 156, 23));
        QCOMPARE(form.RadioButton4->geometry().topLeft(), QPoint(118, 162));
        QCOMPARE(form.RadioButton7->geometry().topLeft(), QPoint(3, 146));
        QCOMPARE(form.Memo1->height(), 122);
        QCOMPARE(form.ProgressBar1->height(), 17);
        QCOMPARE(form.statusBar()->height(), 19);
        QCOMPARE(form.Edit2->font().pixelSize(), 16);
        QCOMPARE(form.Button1->font().pixelSize(), 19);
        QCOMPARE(form.SpinEdit1->font().pixelSize(), 12);
        QCOMPARE(form.Label5->font().pixelSize(), 11);
    }

    void resizeAfterSplitterMoveRestoresThePanel()
    {
        ScriptedDesktop desktop;
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int total = form.Splitter1->width() - form.Splitter1->handleWidth();
        form.Splitter1->setSizes({total - 335, 335});
        form.Splitter1Moved();
        QCOMPARE(form.Panel4->width(), 335);
        QCOMPARE(form.Edit1->width(), 335 - 45);
        QCOMPARE(form.Edit2->width(), form.TabSheet1->width() - 10);
        QVERIFY(form.Edit2->width() > 211);

        form.resize(form.width() + 40, form.height() + 10);
        QTRY_COMPARE(form.Panel4->width(), 235);
        QCOMPARE(form.Edit1->width(), 181);
        QCOMPARE(form.Edit2->width(), 211);
        QCOMPARE(form.PageControl1->width(), 232);
    }

    void menusAndToolbar()
    {
        ScriptedDesktop desktop;
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(actionNames(form.File1->actions()),
                 (QStringList{"Add1", "AddFolder1", "PreviewWatermark1", "Stop1", "N1", "Exit1"}));
        QCOMPARE(actionNames(form.Encoder1->actions()), (QStringList{"Mpeg41", "OpenH2641"}));
        QCOMPARE(actionNames(form.Help1->actions()),
                 (QStringList{"Help2", "N2", "UpdateNotifications1", "UpdateNotificationsBar",
                              "SendFeedback1", "About1"}));
        QCOMPARE(actionNames(form.PopupMenu1->actions()),
                 (QStringList{"Open1", "ShowinExplorer1", "PreviewWatermark2", "N3", "Delete1", "DeleteAll1",
                              "N4", "Properties1"}));
        QCOMPARE(form.Add1->text(), QStringLiteral("Add Video..."));
        QCOMPARE(form.AddFolder1->text(), QStringLiteral("Add Folder..."));
        QCOMPARE(form.PreviewWatermark1->text(), QStringLiteral("Preview Watermark..."));
        QCOMPARE(form.PreviewWatermark1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        QCOMPARE(form.PreviewWatermark2->text(), QStringLiteral("Preview Watermark..."));
        QCOMPARE(form.Exit1->text(), QStringLiteral("Exit"));
        QCOMPARE(form.Stop1->text(), QStringLiteral("Stop"));
        QCOMPARE(form.Stop1->shortcut(), QKeySequence(Qt::Key_Escape));
        QVERIFY(!form.Stop1->isEnabled()); // no batch runs
        QCOMPARE(form.Help2->text(), QStringLiteral("Online Help"));
        QCOMPARE(form.Help2->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(form.SendFeedback1->text(), QStringLiteral("Send Feedback..."));
        QCOMPARE(form.About1->text(), QStringLiteral("About..."));
        QCOMPARE(form.ShowinExplorer1->text(), QStringLiteral("Show in Explorer"));
        QCOMPARE(form.PopupMenu1->defaultAction(), form.Open1);
        QVERIFY(form.Mpeg41->isChecked() && !form.OpenH2641->isChecked());
        QVERIFY(form.EncoderGroup->isExclusive());
        QVERIFY(form.UpdateNotifications1->isCheckable());
        QVERIFY(form.UpdateNotifications1->isChecked());
        QVERIFY(!form.UpdateNotifications1->isEnabled());
        QVERIFY(!form.Exit1->icon().isNull());
        QVERIFY(!form.About1->icon().isNull());

        const QList<QToolButton*> buttons = {form.ToolButton3, form.ToolButton6, form.ToolButton1,
                                             form.ToolButton2, form.ToolButton4};
        const QStringList captions{"Add Video", "Add Folder", "Feedback", "About", "Help"};
        const QStringList hints{"Select video files", "Select video folders", "Send feedback",
                                "Show aboutbox", "Online help"};
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->text(), captions[i]);
            QCOMPARE(buttons[i]->toolTip(), hints[i]);
            QCOMPARE(buttons[i]->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QCOMPARE(buttons[i]->iconSize(), QSize(64, 64));
            QVERIFY(!buttons[i]->icon().isNull());
        }
        // Left to right, with the 8-wide gap after "Add Folder".
        QVERIFY(form.ToolButton3->x() < form.ToolButton6->x());
        QVERIFY(form.ToolButton6->x() < form.ToolButton5->x());
        QVERIFY(form.ToolButton5->x() < form.ToolButton1->x());
        QVERIFY(form.ToolButton1->x() < form.ToolButton2->x());
        QVERIFY(form.ToolButton2->x() < form.ToolButton4->x());
    }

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
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        if (how == QLatin1String("menu")) {
            form.Help2->trigger();
        } else if (how == QLatin1String("toolbar")) {
            QTest::mouseClick(form.ToolButton4, Qt::LeftButton);
        } else {
            QWidget* target =
                how == QLatin1String("f1-list") ? static_cast<QWidget*>(form.ListView1) : form.Edit2;
            target->setFocus();
            QTest::keyClick(target, Qt::Key_F1);
        }
        QCOMPARE(desktop.argsOf(QStringLiteral("openUrl")),
                 QStringList{MakerService::helpPage(QStringLiteral("Stampreel"))});
    }

    void toolbarDoesNothingWhileItsItemIsDisabled()
    {
        ScriptedDesktop desktop;
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Help2->setEnabled(false);
        QTest::mouseClick(form.ToolButton4, Qt::LeftButton);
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
        TAppForm form(desktop);
        form.show();
        QTimer::singleShot(50, &form, [&] {
            if (useCloseBox)
                form.close();
            else
                form.Exit1->trigger();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

STAMPREEL_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
