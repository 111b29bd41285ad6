// The video list's handlers: adding videos, folder import, dropped files and
// the list's commands.
#include "main.h"

#include "watermark/batch.h"

#include "platform/desktop.h"
#include "videolist/droppedfiles.h"
#include "videolist/folderscan.h"
#include "videolist/videolist.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

namespace {

// Runs a shell command on each selected row's file, in list order; a row
// whose file is gone (or is no regular file) gets a beep instead.
template <typename Command> void forEachSelectedFile(TAppForm& form, Command command)
{
    // The paths are read before any command runs: a shell call may let
    // events through that change the list.
    QStringList paths;
    for (int row : form.selectedRows())
        paths << form.Videos->path(row);
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile())
            command(path);
        else
            form.desktop().beep();
    }
}

} // namespace

void TAppForm::Ekle(const QString& isim)
{
    // Such a name would be listed, and worked on, as another file's.
    if (LossyFileName(isim)) {
        ++m_skippedNames;
        return;
    }
    Videos->add(isim);
}

void TAppForm::reportSkippedNames()
{
    if (m_skippedNames > 0)
        setStatusText(
            QStringLiteral("%1 video(s) skipped: their names are not valid UTF-8.").arg(m_skippedNames));
    m_skippedNames = 0;
}

void TAppForm::Add1Click()
{
    Desktop::FileDialog dialog;
    QStringList patterns;
    for (const QString& extension : VideoExtensions())
        patterns << QLatin1Char('*') + extension;
    dialog.filter = QStringLiteral("Video Files (%1);;All Files (*)").arg(patterns.join(QLatin1Char(' ')));
    dialog.multiple = true;
    // A typed name of a file that is not there yet is taken as well.
    dialog.mustExist = false;
    const QStringList files = m_desktop.pickFiles(this, dialog);
    for (const QString& file : files)
        Ekle(file);
    reportSkippedNames();
}

void TAppForm::AddFolder1Click()
{
    const QStringList folders = m_desktop.pickFolders(this, QStringLiteral("Select folder:"),
                                                      QStringLiteral("Select"), m_app.LastFolder);
    for (const QString& folder : folders)
        KlasorYukle(folder);
    reportSkippedNames();
}

void TAppForm::KlasorYukle(const QString& klasor)
{
    setStatusText(QStringLiteral("Loading Files..."));
    // The status text goes back to empty even when the load fails half-way.
    const auto clearStatus = qScopeGuard([this] { setStatusText(QString()); });
    // Once, so that the status text is painted before the scan blocks.
    QCoreApplication::processEvents();
    FoundVideos.clear();
    m_app.LastFolder = klasor;
    ScanFolder(klasor, FoundVideos);
    for (const QString& path : std::as_const(FoundVideos))
        Ekle(path);
}

void TAppForm::WMDropFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        // One bad item must not cost the others: whatever it raises is
        // dropped here, as the user asked for nothing more than a try.
        try {
            if (QFileInfo(path).isDir())
                KlasorYukle(path);
            else if (HasVideoExtension(path))
                Ekle(path);
        } catch (...) {
        }
    }
    reportSkippedNames();
}

void TAppForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QMainWindow::dragEnterEvent(event);
}

void TAppForm::dropEvent(QDropEvent* event)
{
    QMainWindow::dropEvent(event);
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    WMDropFiles(paths);
}

QList<int> TAppForm::selectedRows() const
{
    // Read from the selection's ranges: asking row by row costs a walk of
    // every range per row. The list selects whole rows, so a row with any
    // selected cell is a selected row.
    QList<int> rows;
    const QItemSelection selection = ListView1->selectionModel()->selection();
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << row;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TAppForm::Open1Click()
{
    forEachSelectedFile(*this, [this](const QString& path) { m_desktop.openUrl(QUrl::fromLocalFile(path)); });
}

void TAppForm::ShowinExplorer1Click()
{
    forEachSelectedFile(*this, [this](const QString& path) { m_desktop.showInFolder(path); });
}

void TAppForm::Properties1Click()
{
    forEachSelectedFile(*this, [this](const QString& path) { m_desktop.showProperties(path); });
}

void TAppForm::Delete1Click()
{
    Videos->removeRowsAt(selectedRows());
}

void TAppForm::DeleteAll1Click()
{
    Videos->clear();
}

void TAppForm::ListView1DblClick()
{
    Open1Click();
}

bool TAppForm::ListView1KeyDown(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete)
        return false;
    Delete1Click();
    return true;
}
