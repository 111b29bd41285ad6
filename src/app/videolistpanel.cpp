#include "videolistpanel.h"

#include "mainwindow.h"
#include "videolistview.h"

#include "platform/desktop.h"
#include "platform/icons.h"
#include "platform/scaling.h"
#include "videolist/folderscan.h"
#include "videolist/videolist.h"
#include "watermark/filenames.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using Scaling::scaled;

VideoListPanel::VideoListPanel(Desktop& desktop, AppValues& app, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_app(app)
{
    setObjectName(QStringLiteral("Panel1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    view = new VideoListView(this);
    view->setObjectName(QStringLiteral("ListView1"));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setSortingEnabled(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->installEventFilter(this);
    view->setIconSize(QSize(16, 16));
    view->setAllColumnsShowFocus(true);
    // Grid lines between the cells, as a report view draws them. A styled
    // item loses the style's selection background, so it is given back.
    view->setStyleSheet(QStringLiteral(
        "QTreeView::item { border-right: 1px solid palette(midlight); border-bottom: 1px solid "
        "palette(midlight); }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }"));
    videos = new VideoList(this);
    videos->setFileDecoration(Icons::get(QStringLiteral("file-video")));
    view->setModel(videos);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(VideoList::FileColumn, QHeaderView::Stretch);
    view->header()->setSectionResizeMode(VideoList::StatusColumn, QHeaderView::Fixed);
    view->header()->resizeSection(VideoList::StatusColumn, scaled(70));
    layout->addWidget(view, 1);

    // The log pane: filled by every encoder run and read after it, never shown.
    logPane = new QPlainTextEdit(this);
    logPane->setObjectName(QStringLiteral("Memo1"));
    logPane->setFixedHeight(scaled(122));
    logPane->setLineWrapMode(QPlainTextEdit::NoWrap);
    logPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logPane->setVisible(false);
    layout->addWidget(logPane);

    auto action = [this](const char* name, const QString& caption) {
        QAction* a = contextMenu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    auto separator = [this](const char* name) { contextMenu->addSeparator()->setObjectName(QLatin1String(name)); };
    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("PopupMenu1"));
    openAction = action("Open1", QStringLiteral("Open"));
    contextMenu->setDefaultAction(openAction);
    showInFolderAction = action("ShowinExplorer1", QStringLiteral("Show in Explorer"));
    openOutputAction = action("OpenOutput1", QStringLiteral("Open Output"));
    showOutputAction = action("ShowOutputInFolder1", QStringLiteral("Show Output in Folder"));
    previewAction = action("PreviewWatermark2", QStringLiteral("Preview Watermark..."));
    separator("N3");
    deleteAction = action("Delete1", QStringLiteral("Delete"));
    deleteAllAction = action("DeleteAll1", QStringLiteral("Delete All"));
    separator("N4");
    propertiesAction = action("Properties1", QStringLiteral("Properties"));

    connect(openAction, &QAction::triggered, this, &VideoListPanel::openSelected);
    connect(showInFolderAction, &QAction::triggered, this, &VideoListPanel::showSelectedInFolder);
    connect(openOutputAction, &QAction::triggered, this, &VideoListPanel::openSelectedOutputs);
    connect(showOutputAction, &QAction::triggered, this, &VideoListPanel::showSelectedOutputsInFolder);
    // Only a row that came out OK has an output to show.
    connect(contextMenu, &QMenu::aboutToShow, this, [this] {
        bool any = false;
        for (int row : selectedRows())
            any = any || (videos->status(row) == QStringLiteral("OK") && !videos->output(row).isEmpty());
        openOutputAction->setEnabled(any);
        showOutputAction->setEnabled(any);
    });
    connect(deleteAction, &QAction::triggered, this, &VideoListPanel::deleteSelected);
    connect(deleteAllAction, &QAction::triggered, this, &VideoListPanel::deleteAll);
    connect(propertiesAction, &QAction::triggered, this, &VideoListPanel::showSelectedProperties);
    // A double click opens every selected row.
    connect(view, &QTreeView::doubleClicked, this, &VideoListPanel::openSelected);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { contextMenu->popup(view->viewport()->mapToGlobal(at)); });
}

void VideoListPanel::addVideo(const QString& path)
{
    // Such a name would be listed, and worked on, as another file's.
    if (LossyFileName(path)) {
        ++m_skippedNames;
        return;
    }
    videos->add(path);
}

void VideoListPanel::reportSkippedNames()
{
    if (m_skippedNames > 0)
        emit statusMessage(
            QStringLiteral("%1 video(s) skipped: their names are not valid UTF-8.").arg(m_skippedNames));
    m_skippedNames = 0;
}

void VideoListPanel::addVideosFromDialog()
{
    Desktop::FileDialog dialog;
    QStringList patterns;
    for (const QString& extension : VideoExtensions())
        patterns << QLatin1Char('*') + extension;
    dialog.filter = QStringLiteral("Video Files (%1);;All Files (*)").arg(patterns.join(QLatin1Char(' ')));
    dialog.multiple = true;
    // A typed name of a file that is not there yet is taken as well.
    dialog.mustExist = false;
    const QStringList files = m_desktop.pickFiles(window(), dialog);
    for (const QString& file : files)
        addVideo(file);
    reportSkippedNames();
}

void VideoListPanel::addFoldersFromDialog()
{
    const QStringList folders = m_desktop.pickFolders(window(), QStringLiteral("Select folder:"),
                                                      QStringLiteral("Select"), m_app.LastFolder);
    for (const QString& folder : folders)
        addFolderTree(folder);
    reportSkippedNames();
}

void VideoListPanel::addFolderTree(const QString& folder)
{
    emit statusMessage(QStringLiteral("Loading Files..."));
    // The status text goes back to empty even when the load fails half-way.
    const auto clearStatus = qScopeGuard([this] { emit statusMessage(QString()); });
    // Once, so that the status text is painted before the scan blocks.
    QCoreApplication::processEvents();
    foundVideos.clear();
    m_app.LastFolder = folder;
    ScanFolder(folder, foundVideos);
    for (const QString& path : std::as_const(foundVideos))
        addVideo(path);
}

void VideoListPanel::addDroppedPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        // One bad item must not cost the others: whatever it raises is
        // dropped here, as the user asked for nothing more than a try.
        try {
            if (QFileInfo(path).isDir())
                addFolderTree(path);
            else if (HasVideoExtension(path))
                addVideo(path);
        } catch (...) {
        }
    }
    reportSkippedNames();
}

QList<int> VideoListPanel::selectedRows() const
{
    // Read from the selection's ranges: asking row by row costs a walk of
    // every range per row. The list selects whole rows, so a row with any
    // selected cell is a selected row.
    QList<int> rows;
    const QItemSelection selection = view->selectionModel()->selection();
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << row;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

template <typename Command> void VideoListPanel::forEachSelectedFile(Command command)
{
    // The paths are read before any command runs: a shell call may let
    // events through that change the list.
    QStringList paths;
    for (int row : selectedRows())
        paths << videos->path(row);
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile())
            command(path);
        else
            m_desktop.beep();
    }
}

template <typename Command> void VideoListPanel::forEachSelectedOutput(Command command)
{
    QStringList paths;
    for (int row : selectedRows()) {
        if (videos->status(row) == QStringLiteral("OK") && !videos->output(row).isEmpty())
            paths << videos->output(row);
    }
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile())
            command(path);
        else
            m_desktop.beep(); // moved or deleted since
    }
}

void VideoListPanel::openSelectedOutputs()
{
    forEachSelectedOutput([this](const QString& path) { m_desktop.openUrl(QUrl::fromLocalFile(path)); });
}

void VideoListPanel::showSelectedOutputsInFolder()
{
    forEachSelectedOutput([this](const QString& path) { m_desktop.showInFolder(path); });
}

void VideoListPanel::openSelected()
{
    forEachSelectedFile([this](const QString& path) { m_desktop.openUrl(QUrl::fromLocalFile(path)); });
}

void VideoListPanel::showSelectedInFolder()
{
    forEachSelectedFile([this](const QString& path) { m_desktop.showInFolder(path); });
}

void VideoListPanel::showSelectedProperties()
{
    forEachSelectedFile([this](const QString& path) { m_desktop.showProperties(path); });
}

void VideoListPanel::deleteSelected()
{
    videos->removeRowsAt(selectedRows());
}

void VideoListPanel::deleteAll()
{
    videos->clear();
}

bool VideoListPanel::handleListKey(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete)
        return false;
    deleteSelected();
    return true;
}

bool VideoListPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The Delete key reaches the list's handler before the list's own keys.
    if (watched == view && event->type() == QEvent::KeyPress && handleListKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}
