#include "qtdesktop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>

namespace {

// Qt's own dialog lets its views select several entries even in the modes
// that pick one (a folder, or a name that need not exist).
void allowSeveral(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    for (auto* view : dialog.findChildren<QListView*>(QStringLiteral("listView")))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (auto* view : dialog.findChildren<QTreeView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Message texts separate sentences with carriage returns alone; a Qt label
// only breaks lines at line feeds.
QString displayText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A text too tall or too wide for the screen (thousands of lines, or one
// endless word) scrolls inside the box, so that the box and its buttons stay
// on the screen whatever the text.
void fitOnScreen(QMessageBox& box)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const QScreen* screen = box.screen();
    if (!label || !grid || !screen)
        return;
    const QRect room = screen->availableGeometry();
    // The width the box wraps its text at, and room for the icon, the buttons
    // and the frame beside and below the text.
    const int width = qMin(room.width() / 2, 500);
    const int maxHeight = room.height() * 2 / 3;
    label->setWordWrap(true);
    const int height = label->heightForWidth(width);
    if (label->minimumSizeHint().width() <= width && height <= maxHeight)
        return;
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("MessageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(width + scroll->verticalScrollBar()->sizeHint().width(),
                         qBound(label->fontMetrics().height() * 3,
                                height + scroll->horizontalScrollBar()->sizeHint().height(), maxHeight));
    delete grid->replaceWidget(label, scroll);
    scroll->setWidget(label);
}

bool callFileManager(const QString& method, const QString& path)
{
    QDBusInterface fm(QStringLiteral("org.freedesktop.FileManager1"),
                      QStringLiteral("/org/freedesktop/FileManager1"),
                      QStringLiteral("org.freedesktop.FileManager1"), QDBusConnection::sessionBus());
    if (!fm.isValid())
        return false;
    // A URI as the wire wants it: a space, "#", "%" or "?" in a name, and
    // every letter beyond ASCII, percent-encoded.
    const QStringList uris{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)};
    const QDBusMessage reply = fm.call(method, uris, QString());
    return reply.type() == QDBusMessage::ReplyMessage;
}

void openContainingFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

QStringList QtDesktop::pickFiles(QWidget* parent, const FileDialog& d)
{
    QFileDialog dialog(parent, d.title, d.startFolder, d.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (d.mustExist) {
        dialog.setFileMode(d.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    } else {
        // No mode takes several names that need not exist: AnyFile takes a
        // typed name of a missing file, and its views are opened up.
        dialog.setFileMode(QFileDialog::AnyFile);
        if (d.multiple)
            allowSeveral(dialog);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString QtDesktop::pickFile(QWidget* parent, const FileDialog& d)
{
    FileDialog single = d;
    single.multiple = false;
    const QStringList files = pickFiles(parent, single);
    return files.isEmpty() ? QString() : files.first();
}

QStringList QtDesktop::pickFolders(QWidget* parent, const QString& title, const QString& acceptLabel,
                                   const QString& startFolder)
{
    QFileDialog dialog(parent, title, startFolder);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    allowSeveral(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

Desktop::Result QtDesktop::messageBox(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                                      Buttons buttons)
{
    // A box asked for by code that knows no window (the update check) goes
    // over the window the user is in.
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setWindowTitle(caption);
    // Texts can come from outside (a file name, the service's message): markup
    // in them is shown as it is, never as a link that opens something.
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(text));
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    fitOnScreen(box);
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return Result::Cancel;
    case QMessageBox::Yes:
        return Result::Yes;
    case QMessageBox::No:
        return Result::No;
    default:
        return Result::Ok;
    }
}

void QtDesktop::beep()
{
    QApplication::beep();
}

void QtDesktop::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void QtDesktop::openInTextEditor(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtDesktop::showInFolder(const QString& path)
{
    if (!callFileManager(QStringLiteral("ShowItems"), path))
        openContainingFolder(path);
}

void QtDesktop::showProperties(const QString& path)
{
    if (!callFileManager(QStringLiteral("ShowItemProperties"), path))
        openContainingFolder(path);
}
