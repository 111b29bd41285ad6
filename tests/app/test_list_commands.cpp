// The list's commands: open, show in the file manager, properties, delete.
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>

#include <unistd.h>

namespace {

// Unlike the helper in the other test, this one makes no folders: the parent must already exist.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

// Adds each given row, as a whole row, to the current selection without clearing it first; an
// empty list leaves the selection as it was.
void select(MainWindow& form, const QList<int>& rows)
{
    for (int row : rows)
        form.videoListPanel->view->selectionModel()->select(form.videoListPanel->videos->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QStringList rows(const MainWindow& form)
{
    QStringList out;
    for (int i = 0; i < form.videoListPanel->videos->count(); ++i)
        out << form.videoListPanel->videos->path(i);
    return out;
}

// Each call as kind and argument; file addresses are read back as paths.
QStringList callLog(const ScriptedDesktop& desktop)
{
    QStringList log;
    for (const ScriptedDesktop::Call& call : desktop.calls) {
        QString arg = call.args.value(0);
        if (call.kind == QLatin1String("openUrl"))
            arg = QUrl(arg).toLocalFile();
        log << (arg.isEmpty() ? call.kind : call.kind + QLatin1Char(' ') + arg);
    }
    return log;
}

// A user's double click on a row: press, release, press, release at one spot
// within the double-click time, delivered through the window so that the
// second press arrives as a double click, as the window system makes it.
void doubleClickRow(MainWindow& form, int row, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* viewport = form.videoListPanel->view->viewport();
    // The row's center is given in viewport coordinates. It is mapped through global coordinates
    // into the top-level window, because mouseDClick on a QWindow takes window-local positions.
    const QPoint at = form.videoListPanel->view->visualRect(form.videoListPanel->videos->index(row, 0)).center();
    QWindow* window = form.windowHandle();
    QTest::mouseDClick(window, Qt::LeftButton, modifiers, window->mapFromGlobal(viewport->mapToGlobal(at)));
}

void showAndWait(MainWindow& form)
{
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

} // namespace

class TestListCommands : public QObject {
    Q_OBJECT
private slots:
    void openThreeWithMiddleDeleted()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + QStringLiteral("/a.mp4");
        const QString b = dir.path() + QStringLiteral("/b.mp4");
        const QString c = dir.path() + QStringLiteral("/c.mp4");
        for (const QString& p : {a, b, c})
            touch(p);
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        for (const QString& p : {a, b, c})
            form.videoListPanel->addVideo(p);
        select(form, {0, 1, 2});
        // b is deleted after it was added and selected, so the open command finds it missing only
        // when it runs.
        QVERIFY(QFile::remove(b));

        form.videoListPanel->openAction->trigger();
        // Commands run in list order: a opens, the missing b only beeps, and then c opens.
        QCOMPARE(callLog(desktop), (QStringList{QStringLiteral("openUrl ") + a, QStringLiteral("beep"),
                                                QStringLiteral("openUrl ") + c}));
        QCOMPARE(form.videoListPanel->videos->count(), 3); // the missing file's row stays
    }

    void commandOnSelectedFiles_data()
    {
        // The action is looked up by object name with findChild, so the names in the rows must
        // match the window's actions.
        QTest::addColumn<QString>("action"); // empty: a double click on the list
        QTest::addColumn<QString>("kind");
        QTest::newRow("open") << QStringLiteral("Open1") << QStringLiteral("openUrl");
        QTest::newRow("double click") << QString() << QStringLiteral("openUrl");
        QTest::newRow("show in folder")
            << QStringLiteral("ShowinExplorer1") << QStringLiteral("showInFolder");
        QTest::newRow("properties") << QStringLiteral("Properties1") << QStringLiteral("showProperties");
    }
    void commandOnSelectedFiles()
    {
        QFETCH(QString, action);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString plain = root + QStringLiteral("/plain.mp4");
        // The URL read back in callLog must give this exact path, so '#' and "%20" have to stay
        // part of the name rather than being read as a fragment or an escape.
        const QString odd = root + QStringLiteral("/with space #1 %20.mkv"); // must stay one name
        const QString unselected = root + QStringLiteral("/unselected.mp4");
        const QString folder = root + QStringLiteral("/folder.mp4");
        const QString link = root + QStringLiteral("/link.mp4");
        const QString broken = root + QStringLiteral("/broken.mp4");
        touch(plain);
        touch(odd);
        touch(unselected);
        QVERIFY(QDir(root).mkdir(QStringLiteral("folder.mp4")));
        // link is a relative symlink to plain.mp4 that works; broken points to a file that does
        // not exist.
        QCOMPARE(symlink("plain.mp4", QFile::encodeName(link).constData()), 0);
        QCOMPARE(symlink("nowhere.mp4", QFile::encodeName(broken).constData()), 0);

        ScriptedDesktop desktop;
        MainWindow form(desktop);
        // The rows in order are odd 0, unselected 1, folder 2, link 3, broken 4 and plain 5.
        for (const QString& p : {odd, unselected, folder, link, broken, plain})
            form.videoListPanel->addVideo(p);
        // Selected out of order: the list's order counts.
        select(form, {5, 4, 3, 2, 0});

        // The double click needs a shown window; it lands on row 0, one of the selected rows, and
        // acts on the whole selection.
        if (action.isEmpty()) {
            showAndWait(form);
            doubleClickRow(form, 0);
        } else
            form.findChild<QAction*>(action)->trigger();

        const QString command = kind + QLatin1Char(' ');
        // Going through the rows 0, 2, 3, 4, 5 in list order: odd runs the command, the folder
        // beeps, the working link runs the command under its own path, the broken link beeps, and
        // plain runs the command. The unselected row is absent.
        QCOMPARE(callLog(desktop), (QStringList{command + odd, QStringLiteral("beep"), command + link,
                                                QStringLiteral("beep"), command + plain}));
    }

    // "Open Output" and "Show Output in Folder" act on the files the batch
    // made of the selected OK rows, in list order; they are enabled only
    // when the selection has such a row, and an output gone since beeps.
    void commandOnSelectedOutputs_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("kind");
        QTest::newRow("open output") << QStringLiteral("OpenOutput1") << QStringLiteral("openUrl");
        QTest::newRow("show output in folder") << QStringLiteral("ShowOutputInFolder1")
                                               << QStringLiteral("showInFolder");
    }
    void commandOnSelectedOutputs()
    {
        QFETCH(QString, action);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString root = dir.path();
        // The output name holds a '#', so it must survive the URL round trip in callLog as part of
        // the path.
        const QString outA = root + QStringLiteral("/out/a #1.mp4");
        const QString outGone = root + QStringLiteral("/out/gone.mp4");
        const QString outC = root + QStringLiteral("/out/c.mp4");
        QVERIFY(QDir(root).mkdir(QStringLiteral("out")));
        touch(outA);
        touch(outC);
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        VideoList& videos = *form.videoListPanel->videos;
        for (const char* name : {"/a.mp4", "/failed.mp4", "/gone.mp4", "/c.mp4", "/unselected.mp4"})
            form.videoListPanel->addVideo(root + QLatin1String(name));
        // setStatus takes the row, the status, a message and, for OK rows, the output file the
        // batch made.
        videos.setStatus(0, QStringLiteral("OK"), QString(), outA);
        videos.setStatus(1, QStringLiteral("Failed"), QStringLiteral("no good"));
        // This row is OK, but its output is never created, so the command finds it gone.
        videos.setStatus(2, QStringLiteral("OK"), QString(), outGone);
        videos.setStatus(3, QStringLiteral("OK"), QString(), outC);
        // An OK row with the same output as row 3, left unselected, shows that only selected rows
        // count.
        videos.setStatus(4, QStringLiteral("OK"), QString(), outC);
        QAction* command = form.findChild<QAction*>(action);
        QVERIFY(command);

        select(form, {1});
        // The enabled state is worked out when the context menu is about to show, so the signal is
        // emitted after each change of selection.
        emit form.videoListPanel->contextMenu->aboutToShow();
        QVERIFY(!command->isEnabled());

        select(form, {3, 2, 1, 0});
        emit form.videoListPanel->contextMenu->aboutToShow();
        QVERIFY(command->isEnabled());
        command->trigger();
        // The Failed row 1 is passed over without a beep; only the missing output of row 2 beeps.
        QCOMPARE(callLog(desktop), (QStringList{kind + QLatin1Char(' ') + outA, QStringLiteral("beep"),
                                                kind + QLatin1Char(' ') + outC}));
    }

    // Double clicks with the mouse on a list of four files, rows 0, 1 and 3
    // selected: each opened file in list order, then the selection left.
    void doubleClickWithTheMouse_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QList<int>>("selectedAfter");
        const QStringList selected{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("3")};
        // A double click on a selected row opens the whole selection in list order and keeps it;
        // on an unselected row it selects that row alone and opens only it.
        QTest::newRow("on a selected row") << 1 << selected << QList<int>{0, 1, 3};
        QTest::newRow("on the last selected row") << 3 << selected << QList<int>{0, 1, 3};
        QTest::newRow("on a row not selected") << 2 << QStringList{QStringLiteral("2")} << QList<int>{2};
    }
    void doubleClickWithTheMouse()
    {
        QFETCH(int, row);
        QFETCH(QStringList, opened);
        QFETCH(QList<int>, selectedAfter);
        QTemporaryDir dir;
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        for (int i = 0; i < 4; ++i) {
            touch(dir.filePath(QStringLiteral("%1.mp4").arg(i)));
            form.videoListPanel->addVideo(dir.filePath(QStringLiteral("%1.mp4").arg(i)));
        }
        showAndWait(form);
        select(form, {0, 1, 3});
        doubleClickRow(form, row);
        QStringList expected;
        for (const QString& name : opened)
            expected << QStringLiteral("openUrl ") + dir.filePath(name + QStringLiteral(".mp4"));
        QCOMPARE(callLog(desktop), expected);
        // A double click changes the selection only when it lands outside the current selection.
        QCOMPARE(form.videoListPanel->selectedRows(), selectedAfter);

        // A single click on one of several selected rows still selects it alone.
        desktop.reset();
        form.videoListPanel->view->clearSelection();
        select(form, {0, 1, 3});
        const QPoint at = form.videoListPanel->view->visualRect(form.videoListPanel->videos->index(1, 0)).center();
        QTest::mouseClick(form.videoListPanel->view->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(form.videoListPanel->selectedRows(), QList<int>{1});
        QVERIFY(desktop.calls.isEmpty());
    }

    void commandsWithoutSelection()
    {
        QTemporaryDir dir;
        touch(dir.path() + QStringLiteral("/a.mp4"));
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.videoListPanel->addVideo(dir.path() + QStringLiteral("/a.mp4"));
        form.videoListPanel->addVideo(dir.path() + QStringLiteral("/missing.mp4"));
        // With nothing selected, none of these actions calls the desktop or deletes a row, not
        // even for the missing file.
        for (QAction* a : {form.videoListPanel->openAction, form.videoListPanel->showInFolderAction, form.videoListPanel->propertiesAction, form.videoListPanel->deleteAction})
            a->trigger();
        QVERIFY(desktop.calls.isEmpty());
        QCOMPARE(form.videoListPanel->videos->count(), 2);
    }

    void deleteKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        const QStringList all = {QStringLiteral("/0.mp4"), QStringLiteral("/1.mp4"), QStringLiteral("/2.mp4"),
                                 QStringLiteral("/3.mp4")};
        const QStringList odd = {QStringLiteral("/1.mp4"), QStringLiteral("/3.mp4")};
        const QList<int> even{0, 2};
        // The Delete key removes the selected rows whatever modifiers are held, the keypad
        // modifier included.
        QTest::newRow("delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << even << odd;
        QTest::newRow("shift") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::ShiftModifier) << even
                               << odd;
        QTest::newRow("ctrl") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::ControlModifier) << even
                              << odd;
        QTest::newRow("alt") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::AltModifier) << even << odd;
        QTest::newRow("all three") << int(Qt::Key_Delete)
                                   << (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier) << even
                                   << odd;
        QTest::newRow("keypad") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::KeypadModifier) << even
                                << odd;
        // Delete with no selection removes nothing, and a full selection empties the list.
        QTest::newRow("nothing selected")
            << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << QList<int>{} << all;
        QTest::newRow("everything") << int(Qt::Key_Delete) << Qt::KeyboardModifiers()
                                    << QList<int>{0, 1, 2, 3} << QStringList{};
        // Backspace is not a delete key here: all four rows stay.
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << Qt::KeyboardModifiers() << even << all;
    }
    void deleteKey()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        // These paths do not exist; adding to the list does not check the file system.
        for (int i = 0; i < 4; ++i)
            form.videoListPanel->addVideo(QStringLiteral("/%1.mp4").arg(i));
        select(form, selected);
        QTest::keyClick(form.videoListPanel->view, Qt::Key(key), modifiers);
        QCOMPARE(rows(form), left);
        QVERIFY(desktop.calls.isEmpty());
    }

    void otherKeysReachTheList()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        for (int i = 0; i < 4; ++i)
            form.videoListPanel->addVideo(QStringLiteral("/%1.mp4").arg(i));
        form.videoListPanel->view->setCurrentIndex(form.videoListPanel->videos->index(0, 0));
        QTest::keyClick(form.videoListPanel->view, Qt::Key_End);
        // End moves the current row to the last one, so keys other than Delete still reach the
        // view's own handling.
        QCOMPARE(form.videoListPanel->view->currentIndex().row(), 3);
    }

    void deleteAndDeleteAllFromTheMenu()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        for (int i = 0; i < 5; ++i)
            form.videoListPanel->addVideo(QStringLiteral("/%1.mp4").arg(i));
        form.videoListPanel->videos->setStatus(4, QStringLiteral("OK"));
        select(form, {1, 3});
        // Deleting rows 1 and 3 shifts the rest up, and row 4's OK status moves with its file to
        // row 2.
        form.videoListPanel->deleteAction->trigger();
        QCOMPARE(rows(form),
                 (QStringList{QStringLiteral("/0.mp4"), QStringLiteral("/2.mp4"), QStringLiteral("/4.mp4")}));
        QCOMPARE(form.videoListPanel->videos->status(2), QStringLiteral("OK"));
        // A deleted path no longer counts as a duplicate, so it can be added again.
        form.videoListPanel->addVideo(QStringLiteral("/1.mp4")); // gone, so it may come back
        QCOMPARE(form.videoListPanel->videos->count(), 4);
        form.videoListPanel->deleteAllAction->trigger();
        QCOMPARE(form.videoListPanel->videos->count(), 0);
        // Neither delete command asks for confirmation or beeps: the desktop got no calls.
        QVERIFY(desktop.calls.isEmpty());
    }

    void screenshot()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        const char* const names[] = {"holiday.mp4", "Clip 02.MOV", "talk with a very long name indeed.mkv",
                                     "old.avi", "new.f4v"};
        for (const char* name : names)
            form.videoListPanel->addVideo(QStringLiteral("/home/user/Videos/") + QLatin1String(name));
        // Rows with different statuses and a selected long name give the picture every state the
        // list can draw.
        form.videoListPanel->videos->setStatus(0, QStringLiteral("OK"));
        form.videoListPanel->videos->setStatus(1, QStringLiteral("Failed"));
        form.videoListPanel->videos->setStatus(3, QStringLiteral("Error"));
        select(form, {2});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Activating the window and focusing the view first makes the selection appear as it does
        // in an active window when the screenshots are saved.
        form.activateWindow();
        form.videoListPanel->view->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Testing::saveScreenshot(&form, QStringLiteral("video-list"));
        Testing::saveScreenshot(form.videoListPanel->contextMenu, QStringLiteral("video-list-menu"));
        // The first column's header text must be "Video File".
        QCOMPARE(form.videoListPanel->view->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Video File"));
    }
};

STAMPREEL_TEST_MAIN(TestListCommands)
#include "test_list_commands.moc"
