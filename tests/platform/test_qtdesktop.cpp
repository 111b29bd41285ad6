#include "platform/qtdesktop.h"
#include "support/testing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

// The real dialogs, answered by the test from inside their own event loop.
class TestQtDesktop : public QObject {
    Q_OBJECT

    // Runs answer on the dialog once it is up; a test that fails to find it
    // still closes every modal window so that nothing hangs.
    template <typename Answer> void whenDialogIsUp(Answer answer)
    {
        QTimer::singleShot(200, this, [answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog)
                answer(dialog);
            if (auto* still = QApplication::activeModalWidget())
                still->close();
        });
    }

private slots:
    void addVideoTakesANameThatIsNotThereYet()
    {
        QTemporaryDir dir;
        QtDesktop desktop;
        Desktop::FileDialog spec;
        spec.filter = QStringLiteral("Video Files (*.mp4);;All Files (*)");
        spec.startFolder = dir.path();
        spec.multiple = true;
        spec.mustExist = false;
        bool several = false;
        whenDialogIsUp([&](QFileDialog* dialog) {
            const auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
            several = list && list->selectionMode() == QAbstractItemView::ExtendedSelection;
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("later.mp4"));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        const QStringList picked = desktop.pickFiles(nullptr, spec);
        QVERIFY(several);
        QCOMPARE(picked, QStringList{dir.filePath(QStringLiteral("later.mp4"))});
    }

    void folderPickerSelectsSeveral()
    {
        QTemporaryDir dir;
        QtDesktop desktop;
        QString title, acceptLabel;
        bool several = false;
        whenDialogIsUp([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            acceptLabel = dialog->labelText(QFileDialog::Accept);
            const auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
            several = list && list->selectionMode() == QAbstractItemView::ExtendedSelection;
            dialog->reject();
        });
        QVERIFY(
            desktop
                .pickFolders(nullptr, QStringLiteral("Select folder:"), QStringLiteral("Select"), dir.path())
                .isEmpty());
        QCOMPARE(title, QStringLiteral("Select folder:"));
        QCOMPARE(acceptLabel, QStringLiteral("Select"));
        QVERIFY(several);
    }
};

STAMPREEL_TEST_MAIN(TestQtDesktop)
#include "test_qtdesktop.moc"
