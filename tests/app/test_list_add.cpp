// The ways videos enter the main window's list: the file dialog, the folder
// picker and dropped files and folders.
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Makes the parent folders first, so callers can name files deep in trees that do not exist yet.
// The empty file is closed when QFile leaves scope.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

// Returns the list's paths in row order, so the tests can compare both content and order.
QStringList rows(const MainWindow& form)
{
    QStringList out;
    for (int i = 0; i < form.videoListPanel->videos->count(); ++i)
        out << form.videoListPanel->videos->path(i);
    return out;
}

// Drags these URLs onto the form; true when the form takes them.
bool enter(MainWindow& form, const QMimeData& data)
{
    // The drag enters with a copy action at a fixed point inside the form. sendEvent delivers it
    // at once, so isAccepted reports the form's answer.
    QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &event);
    return event.isAccepted();
}

// Drags these local paths (and other URLs) onto the form and lets go, as the
// desktop would; true when the form took the drop.
bool drop(MainWindow& form, const QStringList& paths, const QList<QUrl>& extra = {})
{
    // Local paths become file URLs and the extra URLs follow them, so one drop can mix files,
    // folders and web addresses.
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    urls << extra;
    QMimeData data;
    data.setUrls(urls);
    // As with a real drag, nothing is dropped unless the drag-enter was accepted.
    if (!enter(form, data))
        return false;
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &event);
    return event.isAccepted();
}

} // namespace

class TestListAdd : public QObject {
    Q_OBJECT
private slots:
    // The button and the action each open the file dialog and take the next scripted answer. The
    // third trigger finds no answer left and acts as a cancel.
    void addVideoDialog()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        desktop.fileAnswers << QStringList{QStringLiteral("/v/b.mp4"), QStringLiteral("/v/a.mp4"),
                                           QStringLiteral("/v/notes.txt")}
                            << QStringList{QStringLiteral("/v/A.mp4"), QStringLiteral("/v/a.mp4"),
                                           QStringLiteral("/v/missing.mkv")};
        form.addVideoButton->click();
        form.addVideoAction->trigger();
        form.addVideoAction->trigger(); // cancelled: nothing changes

        // Dialog picks are kept as given: notes.txt is added despite its type, A.mp4 counts as a
        // different name from a.mp4, the second a.mp4 is dropped as a duplicate, and the absent
        // missing.mkv is kept.
        QCOMPARE(rows(form), (QStringList{QStringLiteral("/v/b.mp4"), QStringLiteral("/v/a.mp4"),
                                          QStringLiteral("/v/notes.txt"), QStringLiteral("/v/A.mp4"),
                                          QStringLiteral("/v/missing.mkv")}));
        // The cancelled dialog counts too: three were opened.
        QCOMPARE(desktop.fileDialogs.size(), 3);
        const Desktop::FileDialog& dialog = desktop.fileDialogs.first();
        QCOMPARE(dialog.filter, QStringLiteral("Video Files (*.mp4 *.mkv *.avi *.mpg *.mpeg *.mov *.wmv "
                                               "*.flv *.f4v);;All Files (*)"));
        QCOMPARE(dialog.title, QString());
        QCOMPARE(dialog.startFolder, QString());
        QVERIFY(dialog.multiple);
        // The dialog does not require the chosen files to exist, which is why missing.mkv was
        // accepted.
        QVERIFY(!dialog.mustExist);
        // Every desktop call was a dialog, so no message or beep came with the adds.
        QCOMPARE(desktop.calls.size(), 3); // the dialogs, nothing else
    }

    void addThreeFolders()
    {
        QTemporaryDir dir;
        const QString one = dir.path() + QStringLiteral("/one");
        const QString two = dir.path() + QStringLiteral("/two");
        const QString three = dir.path() + QStringLiteral("/three");
        // Folder two holds a video one level down with an upper-case extension, plus a text file
        // that must be left out.
        touch(one + QStringLiteral("/1.mp4"));
        touch(two + QStringLiteral("/sub/2.MKV"));
        touch(two + QStringLiteral("/skip.txt"));
        touch(three + QStringLiteral("/3.avi"));

        ScriptedDesktop desktop;
        MainWindow form(desktop);
        // LastFolder gives the start folder for the first picker.
        form.appValues().LastFolder = QStringLiteral("/start");
        // A single picker answer holds all three folders, and they are loaded in the order given.
        desktop.folderAnswers << QStringList{three, one, two};
        QStringList statusDuringLoad;
        // A zero timer runs only when the event loop turns, so capturing "Loading Files..." shows
        // that the load processes events while the status text is set, and clears it afterwards.
        QTimer::singleShot(0, &form, [&] { statusDuringLoad << form.statusText(); });
        form.addFolderButton->click();

        // Rows follow the picked order three, one, two. Inside two, the subfolder is searched,
        // ".MKV" matches regardless of case, and skip.txt is left out.
        QCOMPARE(rows(form), (QStringList{three + QStringLiteral("/3.avi"), one + QStringLiteral("/1.mp4"),
                                          two + QStringLiteral("/sub/2.MKV")}));
        QCOMPARE(form.appValues().LastFolder, two);
        // foundVideos holds only what the last folder loaded produced.
        QCOMPARE(form.videoListPanel->foundVideos, QStringList{two + QStringLiteral("/sub/2.MKV")});
        QCOMPARE(statusDuringLoad, QStringList{QStringLiteral("Loading Files...")});
        QCOMPARE(form.statusText(), QString());
        // The folder picker's first call carries its prompt, its button text and the start folder.
        QCOMPARE(desktop.calls.first().args,
                 (QStringList{QStringLiteral("Select folder:"), QStringLiteral("Select"),
                              QStringLiteral("/start")}));

        // The next picker starts at the folder loaded last; cancelling it
        // changes nothing, and loading a folder again adds no duplicates.
        form.addFolderAction->trigger();
        // No folder answer is scripted, so the picker started at two is cancelled, and LastFolder
        // stays as it was.
        QCOMPARE(desktop.calls.last().args.value(2), two);
        QCOMPARE(form.appValues().LastFolder, two);
        // Loading folder one again adds no rows, yet LastFolder still moves to one.
        form.videoListPanel->addFolderTree(one);
        QCOMPARE(form.videoListPanel->videos->count(), 3);
        QCOMPARE(form.appValues().LastFolder, one);
    }

    // Loading a folder with no videos and a folder that does not exist gives no rows, no status
    // text and no message, though LastFolder still moves to the last path tried.
    void folderWithoutVideos()
    {
        QTemporaryDir dir;
        touch(dir.path() + QStringLiteral("/a/readme.txt"));
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        form.videoListPanel->addFolderTree(dir.path());
        form.videoListPanel->addFolderTree(dir.path() + QStringLiteral("/missing"));
        QCOMPARE(form.videoListPanel->videos->count(), 0);
        QCOMPARE(form.statusText(), QString());
        QCOMPARE(form.appValues().LastFolder, dir.path() + QStringLiteral("/missing"));
        QVERIFY(desktop.calls.isEmpty());
    }

    void dropMixInDropOrder()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString folderA = root + QStringLiteral("/folderA");
        // A folder with a video's name is still searched as a folder.
        const QString folderB = root + QStringLiteral("/folder.mp4"); // a folder, whatever its name
        touch(folderA + QStringLiteral("/a1.mp4"));
        // Files under a hidden subfolder are found too.
        touch(folderA + QStringLiteral("/.hidden/a2.wmv"));
        touch(folderB + QStringLiteral("/b1.flv"));
        touch(root + QStringLiteral("/CLIP.MOV"));
        touch(root + QStringLiteral("/clip.mov.bak"));
        touch(root + QStringLiteral("/noextension"));
        // Neither there nor needed: the name alone decides.
        const QString missing = root + QStringLiteral("/gone.MPEG");
        // Longer than the 255 characters an old drop buffer held; cut, it
        // would name another file.
        QString longPath = root + QLatin1Char('/');
        // Fills the name with 'x' so the whole path is exactly 300 characters. For example, a
        // 20-character root plus '/' is 21 characters, leaving 300 − 21 − 4 = 275 x's before
        // ".mp4".
        longPath += QString(300 - longPath.size() - 4, QLatin1Char('x')) + QStringLiteral(".mp4");
        QCOMPARE(longPath.size(), 300);

        ScriptedDesktop desktop;
        MainWindow form(desktop);
        // Added before the drop, so the dropped copy adds no row and this file stays at row 0.
        form.videoListPanel->addVideo(root + QStringLiteral("/CLIP.MOV")); // dropped again: no second row
        const QStringList dropped = {root + QStringLiteral("/clip.mov.bak"),
                                     folderA,
                                     root + QStringLiteral("/noextension"),
                                     root + QStringLiteral("/CLIP.MOV"),
                                     longPath,
                                     missing,
                                     folderB};
        // The web URL is ignored, and the drop is still accepted because local paths come with it.
        QVERIFY(drop(form, dropped, {QUrl(QStringLiteral("https://example.invalid/web.mp4"))}));

        // The .bak file and the file without an extension are left out. gone.MPEG is kept although
        // absent, and the long path is kept whole.
        const QStringList expected = {root + QStringLiteral("/CLIP.MOV"),
                                      folderA + QStringLiteral("/a1.mp4"),
                                      folderA + QStringLiteral("/.hidden/a2.wmv"),
                                      longPath,
                                      missing,
                                      folderB + QStringLiteral("/b1.flv")};
        QStringList got = rows(form);
        // Inside folderA the system's listing order decides.
        QCOMPARE(got.size(), expected.size());
        // Only rows 1 and 2, folderA's two files, are sorted on both sides, since their order
        // comes from the file system. Every other row must match exactly.
        std::sort(got.begin() + 1, got.begin() + 3);
        QStringList want = expected;
        std::sort(want.begin() + 1, want.begin() + 3);
        QCOMPARE(got, want);
        // LastFolder ends at folderB, the last folder in the drop.
        QCOMPARE(form.appValues().LastFolder, folderB);
        QCOMPARE(form.statusText(), QString());
        QVERIFY(desktop.calls.isEmpty()); // no word to the user
    }

    // A name that is not valid UTF-8 would be listed as another name: the
    // folder scan, the dialog and drops skip it, and the status bar says so.
    void namesThatAreNotUtf8AreSkipped()
    {
        QTemporaryDir dir;
        touch(dir.path() + QStringLiteral("/good.mp4"));
        // The folder part is encoded the usual way, but the file name gets a raw 0xFF byte, which
        // can never occur in valid UTF-8.
        const QByteArray bad = QFile::encodeName(dir.path()) + "/\xff.mp4";
        // POSIX open takes the bytes as they are, with no conversion through a QString, so the
        // file really gets that name.
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Declared after dir, so it is destroyed first on every exit, including a failed QVERIFY,
        // and unlinks the file by its raw bytes before the QTemporaryDir removes the folder.
        struct Remove {
            QByteArray path;
            ~Remove() { ::unlink(path.constData()); } // beyond what the folder's removal can name
        } remove{bad};
        // One message is used for all three ways of adding: the count is 1 each time, because only
        // one bad file exists.
        const QString skipped = QStringLiteral("1 video(s) skipped: their names are not valid UTF-8.");

        ScriptedDesktop desktop;
        MainWindow form(desktop);
        desktop.folderAnswers << QStringList{dir.path()};
        form.addFolderButton->click();
        QCOMPARE(rows(form), QStringList{dir.path() + QStringLiteral("/good.mp4")});
        QCOMPARE(form.statusText(), skipped);

        form.setStatusText(QString());
        // Through the dialog, the decoded form of the bad name is skipped too, and the status bar
        // says so, while the row count stays at 1.
        desktop.fileAnswers << QStringList{QFile::decodeName(bad)};
        form.addVideoButton->click();
        QCOMPARE(form.videoListPanel->videos->count(), 1);
        QCOMPARE(form.statusText(), skipped);

        form.setStatusText(QString());
        // The good row is removed first, so the drop has something to add and the check covers
        // what the drop added.
        form.videoListPanel->videos->removeRowsAt({0});
        QVERIFY(drop(form, {dir.path()}));
        QCOMPARE(rows(form), QStringList{dir.path() + QStringLiteral("/good.mp4")});
        QCOMPARE(form.statusText(), skipped);
    }

    void dragEnterTakesLocalPathsOnly()
    {
        ScriptedDesktop desktop;
        MainWindow form(desktop);
        auto enters = [&form](const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            const bool taken = enter(form, data);
            // Leaves again, so that no drag target outlives the form.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(&form, &leave);
            return taken;
        };
        // Only local file URLs are taken. A web address or an empty URL list is refused at
        // drag-enter.
        QVERIFY(enters({QUrl::fromLocalFile(QStringLiteral("/v/a.mp4"))}));
        QVERIFY(!enters({QUrl(QStringLiteral("https://example.invalid/a.mp4"))}));
        QVERIFY(!enters({}));
        // A drop made only of web URLs is refused at drag-enter, so no drop event is sent and no
        // row is added.
        QVERIFY(!drop(form, {}, {QUrl(QStringLiteral("https://example.invalid/a.mp4"))}));
        QCOMPARE(form.videoListPanel->videos->count(), 0);
    }
};

STAMPREEL_TEST_MAIN(TestListAdd)
#include "test_list_add.moc"
