#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class Desktop;
class QAction;
class QKeyEvent;
class QMenu;
class QPlainTextEdit;
class QTreeView;
class VideoList;
struct AppValues;

// The left side of the main window: the video list, its context menu and its
// commands (adding files and folder trees, dropped paths, opening, showing
// and deleting rows), and the log pane under it.
//
// Role                  Object name
// (the panel)           Panel1
// view                  ListView1
// logPane               Memo1
// contextMenu           PopupMenu1
// openAction            Open1
// showInFolderAction    ShowinExplorer1
// openOutputAction      OpenOutput1
// showOutputAction      ShowOutputInFolder1
// previewAction         PreviewWatermark2
// deleteAction          Delete1
// deleteAllAction       DeleteAll1
// propertiesAction      Properties1
class VideoListPanel : public QWidget {
    Q_OBJECT
public:
    // app: LastFolder follows the folders loaded.
    VideoListPanel(Desktop& desktop, AppValues& app, QWidget* parent = nullptr);

    // Positions of the selected rows, first to last.
    QList<int> selectedRows() const;

    // Adds one path to the list unless exactly this text is listed.
    void addVideo(const QString& path);
    // Loads one folder tree into the list; it becomes LastFolder.
    void addFolderTree(const QString& folder);
    // Handles dropped local paths in their order, each on its own.
    void addDroppedPaths(const QStringList& paths);
    // The Delete key in the list, with any modifiers; true when it was used.
    bool handleListKey(QKeyEvent* event);

    QTreeView* view = nullptr;
    VideoList* videos = nullptr;  // the rows the view shows
    QPlainTextEdit* logPane = nullptr; // never shown: the latest encoder run's record
    QMenu* contextMenu = nullptr;
    QAction* openAction = nullptr;
    QAction* showInFolderAction = nullptr;
    // The file the batch made of each selected OK row; enabled when there is one.
    QAction* openOutputAction = nullptr;
    QAction* showOutputAction = nullptr;
    QAction* previewAction = nullptr;
    QAction* deleteAction = nullptr;
    QAction* deleteAllAction = nullptr;
    QAction* propertiesAction = nullptr;

    // The paths one folder scan found, emptied at each folder load.
    QStringList foundVideos;

public slots:
    // "Add Video...": picks video files for the list.
    void addVideosFromDialog();
    // "Add Folder...": adds the videos of whole folder trees.
    void addFoldersFromDialog();
    void openSelected();
    void showSelectedInFolder();
    void openSelectedOutputs();
    void showSelectedOutputsInFolder();
    void showSelectedProperties();
    void deleteSelected();
    void deleteAll();

signals:
    // A text for the status bar.
    void statusMessage(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a shell command on each selected row's file, in list order; a row
    // whose file is gone (or is no regular file) gets a beep instead.
    template <typename Command> void forEachSelectedFile(Command command);
    // The same over the outputs of the selected rows that are OK.
    template <typename Command> void forEachSelectedOutput(Command command);
    // Tells in the status bar how many names the last command skipped.
    void reportSkippedNames();

    Desktop& m_desktop;
    AppValues& m_app;
    int m_skippedNames = 0; // names not valid UTF-8 that the current command skipped
};
