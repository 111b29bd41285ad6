// The main window: menus, toolbar, the status bar and the shell commands. The
// video list, the options and the batch are parts of their own; START reads
// OptionsPanel -> BatchController -> BatchEngine -> ConsoleChild ->
// ChildProcess. The program's entry point is stampreel.cpp.
//
// Each widget keeps its established object name, which tests and the layout
// go by:
//
// Role                       Object name
// (the window)               AppForm
// fileMenu                   File1
// addVideoAction             Add1
// addFolderAction            AddFolder1
// previewAction              PreviewWatermark1
// stopAction                 Stop1
// exitAction                 Exit1
// encoderMenu                Encoder1
// mpeg4Action                Mpeg41
// openH264Action             OpenH2641
// qualityMenu                Quality1 (its item in the Encoder menu: Quality1Item)
// qualityDefaultAction       EncoderDefault1
// qualityHighAction          High1
// keepTracksAction           KeepAllTracks1
// helpMenu                   Help1
// onlineHelpAction           Help2
// updateNotificationsAction  UpdateNotifications1
// sendFeedbackAction         SendFeedback1
// aboutAction                About1
// toolBar                    ToolBar1
// addVideoButton             ToolButton3
// addFolderButton            ToolButton6
// toolBarGap                 ToolButton5
// feedbackButton             ToolButton1
// aboutButton                ToolButton2
// helpButton                 ToolButton4
// contentArea                Panel2
// splitter                   Splitter1
// videoListPanel             Panel1 (see videolistpanel.h)
// optionsPanel               Panel4 (see optionspanel.h)
// progressBar                ProgressBar1
// statusLabel                StatusBar1Panel
// updateCheckTimer           TimerChecker
// (separators)               N1, N2, N5 (Encoder menu), UpdateNotificationsBar
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class BatchController;
class CheckEnvironment;
class Desktop;
class EncoderProbe;
class OptionsPanel;
class PreviewWindow;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class SettingsStore;
class TChecker;
class UpdateNotice;
class VideoListPanel;
struct UpdateState;

// What the main window knows about the program and hands to the windows it
// opens. The first four come from the program's version block when the
// window is created; LastFolder follows the user's folder choices.
struct AppValues {
    QString AppCompany;
    QString AppProduct;
    QString AppVersion;
    QString AppCaption; // "<company> - <product>", the window's title
    QString LastFolder; // where the folder pickers start
};

// What the main window works with besides the desktop. Left empty, each is
// the program's own, made when first needed.
struct MainWindowServices {
    // The update check's surroundings (default: the system's).
    std::shared_ptr<CheckEnvironment> checkEnvironment;
    // Where the check publishes its results (default: UpdateCheckState()).
    UpdateState* updateState = nullptr;
    // Asked whether the encoder has OpenH264 (default: one for the program's
    // own encoder, asked by this window).
    std::shared_ptr<EncoderProbe> encoderProbe;
    // Where the Encoder menu's quality and "Keep All Tracks" are kept
    // (default: the user's settings file).
    std::shared_ptr<SettingsStore> settings;
};

// A length designed at 96 pixels per inch, at the given resolution: rounded
// to the nearest integer with halves away from zero.
int ScaleDimensionAt(int x, int pixelsPerInch);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Desktop& desktop, QWidget* parent = nullptr);
    MainWindow(Desktop& desktop, MainWindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Starts the window's background work: the encoder probe and the update
    // check's timer. The program calls it once the window is built; a test
    // that wants neither leaves it out.
    void start();

    // The program's values as read at creation, and the last folder chosen.
    const AppValues& appValues() const { return m_app; }
    AppValues& appValues() { return m_app; }

    Desktop& desktop() const { return m_desktop; }

    // A design length at the resolution the program started with.
    int ScaleDimension(int x) const;

    // The one status-bar panel.
    QString statusText() const;
    void setStatusText(const QString& text);

    // Ends the program, after the running batch: played out to its end
    // (Exit, the close box), or stopped first (stopBatch: a termination
    // signal), in which case the program ends within 3 s.
    void terminateProgram(bool stopBatch);
    // Asks the encoder in the background whether it has OpenH264.
    void checkEncoders();

    // The window's parts.
    VideoListPanel* videoListPanel = nullptr;
    OptionsPanel* optionsPanel = nullptr;
    BatchController* batch = nullptr;

    // Menus and toolbar
    QMenu* fileMenu = nullptr;
    QAction* addVideoAction = nullptr;
    QAction* addFolderAction = nullptr;
    QAction* previewAction = nullptr; // Ctrl+P
    QAction* stopAction = nullptr;    // Esc; enabled only while a batch runs
    QAction* exitAction = nullptr;
    QMenu* encoderMenu = nullptr;
    QActionGroup* encoderGroup = nullptr; // keeps exactly one encoder checked
    QAction* mpeg4Action = nullptr;
    QAction* openH264Action = nullptr; // disabled when the encoder lacks it
    QMenu* qualityMenu = nullptr;
    QActionGroup* qualityGroup = nullptr;    // keeps exactly one quality checked
    QAction* qualityDefaultAction = nullptr; // "Encoder Default"
    QAction* qualityHighAction = nullptr;    // "High"
    QAction* keepTracksAction = nullptr;     // "Keep All Tracks", checkable
    QMenu* helpMenu = nullptr;
    QAction* onlineHelpAction = nullptr; // F1
    // Whether the update notice may show (from the next start); enabled once
    // the check has answered.
    QAction* updateNotificationsAction = nullptr;
    QAction* sendFeedbackAction = nullptr;
    QAction* aboutAction = nullptr;
    QToolBar* toolBar = nullptr;
    QToolButton* addVideoButton = nullptr;
    QToolButton* addFolderButton = nullptr;
    QWidget* toolBarGap = nullptr; // between the list's buttons and the others
    QToolButton* feedbackButton = nullptr;
    QToolButton* aboutButton = nullptr;
    QToolButton* helpButton = nullptr;

    // Layout
    QWidget* contentArea = nullptr; // everything between the toolbar and the progress bar
    QSplitter* splitter = nullptr;  // the list on the left, the options on the right
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;

    // Every second: starts the update check, then waits for its results.
    QTimer* updateCheckTimer = nullptr;

    // The update notice, created at most once per run.
    std::shared_ptr<UpdateNotice> updateNotice;
    // The preview window while it is open.
    QPointer<PreviewWindow> previewWindow;

public slots:
    void exitProgram();
    void openOnlineHelp();
    // Opens the preview window, or brings it to the front.
    void showPreview();
    void pollUpdateCheck();
    // The mark of "Update Notifications" is stored for the next start.
    void storeUpdateNotifications();
    void openFeedback();
    void openAbout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildLayout();
    void setTabOrders();
    void connectHandlers();
    // Reads the program's values from its version block and sets the
    // starting state of the controls.
    void readProgramValues();
    // Splits the window between the list and the options panel's designed
    // width.
    void fitPanels();
    // The quality and "Keep All Tracks" as the settings file has them.
    void readEncoderSettings();

    Desktop& m_desktop;
    MainWindowServices m_services;
    AppValues m_app;
    bool m_encoderCheckStarted = false;

    // Destroyed with the window: stops the check and waits for its thread.
    std::shared_ptr<TChecker> m_checker;
};
