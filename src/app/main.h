// The main window, TAppForm; its handlers are split over main_*.cpp. The
// program's entry point is stampreel.cpp.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <memory>

class CheckEnvironment;
class Desktop;
class EncoderProbe;
class QAction;
class QActionGroup;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class TPreviewForm;
struct UpdateState;
class VideoList;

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

// The font file the watermark text is drawn with, for the whole program:
// "Font.ttf" beside the program until the user chooses another. A new main
// window starts from the default again.
class WatermarkFont {
public:
    static QString fileName();
    static void setFileName(const QString& fileName);
    static void reset();
};

// What the main window works with besides the desktop. Left empty, each is
// the program's own, made when first needed.
struct AppFormServices {
    // The update check's surroundings (default: the system's).
    std::shared_ptr<CheckEnvironment> checkEnvironment;
    // Where the check publishes its results (default: UpdateCheckState()).
    UpdateState* updateState = nullptr;
    // Asked whether the encoder has OpenH264 (default: one for the program's
    // own encoder, asked by this window).
    std::shared_ptr<EncoderProbe> encoderProbe;
};

// A length designed at 96 pixels per inch, at the given resolution: rounded
// to the nearest integer with halves away from zero.
int ScaleDimensionAt(int x, int pixelsPerInch);

class TAppForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TAppForm(Desktop& desktop, QWidget* parent = nullptr);
    TAppForm(Desktop& desktop, AppFormServices services, QWidget* parent = nullptr);
    ~TAppForm() override;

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

    // Menus and toolbar
    QMenuBar* MainMenu1 = nullptr;             // the menu bar
    QMenu* File1 = nullptr;                    // "File"
    QAction* Add1 = nullptr;                   // "Add Video...": picks video files for the list
    QAction* AddFolder1 = nullptr;             // "Add Folder...": adds the videos of whole folder trees
    QAction* PreviewWatermark1 = nullptr;      // "Preview Watermark..." (Ctrl+P): opens the preview window
    QAction* Stop1 = nullptr;                  // stops the running batch; enabled only while one runs
    QAction* N1 = nullptr;                     // separator before Exit
    QAction* Exit1 = nullptr;                  // "Exit": ends the program, after a running batch
    QMenu* Encoder1 = nullptr;                 // "Encoder": the video encoder of the outputs
    QActionGroup* EncoderGroup = nullptr;      // keeps exactly one encoder checked
    QAction* Mpeg41 = nullptr;                 // the MPEG-4 encoder, the default
    QAction* OpenH2641 = nullptr;              // the OpenH264 encoder; disabled when ffmpeg lacks it
    QMenu* Help1 = nullptr;                    // "Help"
    QAction* Help2 = nullptr;                  // "Online Help" (F1): opens the maker's help page
    QAction* N2 = nullptr;                     // separator
    QAction* UpdateNotifications1 = nullptr;   // whether the update notice may show (from the next start);
                                               // enabled once the check has answered
    QAction* UpdateNotificationsBar = nullptr; // separator below it
    QAction* SendFeedback1 = nullptr;          // "Send Feedback...": opens the feedback window
    QAction* About1 = nullptr;                 // "About...": opens the about box
    QToolBar* ToolBar1 = nullptr;              // the row of big buttons under the menu
    QToolButton* ToolButton3 = nullptr;        // "Add Video": triggers Add1
    QToolButton* ToolButton6 = nullptr;        // "Add Folder": triggers AddFolder1
    QWidget* ToolButton5 = nullptr;            // a gap between the list's buttons and the others
    QToolButton* ToolButton1 = nullptr;        // "Feedback": triggers SendFeedback1
    QToolButton* ToolButton2 = nullptr;        // "About": triggers About1
    QToolButton* ToolButton4 = nullptr;        // "Help": triggers Help2
    QMenu* PopupMenu1 = nullptr;               // the video list's context menu
    QAction* Open1 = nullptr;                  // opens the selected files (also a double-click)
    QAction* ShowinExplorer1 = nullptr;        // shows the selected files in the file manager
    QAction* PreviewWatermark2 = nullptr;      // the same command in the list's menu
    QAction* N3 = nullptr;                     // separator
    QAction* Delete1 = nullptr;                // removes the selected rows (also the Delete key)
    QAction* DeleteAll1 = nullptr;             // empties the list
    QAction* N4 = nullptr;                     // separator
    QAction* Properties1 = nullptr;            // the file manager's properties of the selected files

    // Layout
    QWidget* Panel2 = nullptr;            // everything between the toolbar and the progress bar
    QSplitter* Splitter1 = nullptr;       // the list on the left, the options on the right
    QWidget* Panel1 = nullptr;            // the left side: the list and the log pane
    QTreeView* ListView1 = nullptr;       // the video list: file and status of each video
    VideoList* Videos = nullptr;          // the rows ListView1 shows
    QPlainTextEdit* Memo1 = nullptr;      // the log pane, never shown: the latest encoder run's record
    QWidget* Panel4 = nullptr;            // the right side: the options
    QProgressBar* ProgressBar1 = nullptr; // the batch's progress, shown only while it runs
    QLabel* StatusBar1Panel = nullptr;    // the status bar's one panel

    // Options panel
    QTabWidget* PageControl1 = nullptr;       // the "Text" and "Image" tabs
    QWidget* TabSheet1 = nullptr;             // the "Text" tab
    QWidget* TabSheet2 = nullptr;             // the "Image" tab
    QLabel* Label1 = nullptr;                 // "Output:"
    QComboBox* ComboBox1 = nullptr;           // the output format
    QLabel* Label2 = nullptr;                 // "Destination:"
    QPushButton* Button2 = nullptr;           // picks the destination folder
    QLineEdit* Edit1 = nullptr;               // destination folder
    QPushButton* Button1 = nullptr;           // START: runs the batch over the list
    QLineEdit* Edit2 = nullptr;               // the watermark text
    QPushButton* BitBtn1 = nullptr;           // "Change Font...": picks a font file for the text
    QPushButton* BitBtn2 = nullptr;           // "Default Font": back to Font.ttf
    QLabel* Label5 = nullptr;                 // "Font Size:"
    QLineEdit* SpinEdit1 = nullptr;           // the font size, any text (FontSizeBox)
    QLabel* Label4 = nullptr;                 // "Watermark Location:" of the text
    QRadioButton* RadioButton1 = nullptr;     // text at the top left
    QRadioButton* RadioButton2 = nullptr;     // text at the top right
    QRadioButton* RadioButton3 = nullptr;     // text at the bottom left
    QRadioButton* RadioButton4 = nullptr;     // text at the bottom right
    QButtonGroup* TextCornerGroup = nullptr;  // the text's corner; button ids are Corner values
    QLineEdit* Edit3 = nullptr;               // the watermark image file, "[None]" for none
    QPushButton* BitBtn3 = nullptr;           // "Browse...": picks the image
    QLabel* Label3 = nullptr;                 // "Watermark Location:" of the image
    QRadioButton* RadioButton5 = nullptr;     // image at the top left
    QRadioButton* RadioButton6 = nullptr;     // image at the top right
    QRadioButton* RadioButton7 = nullptr;     // image at the bottom left
    QRadioButton* RadioButton8 = nullptr;     // image at the bottom right
    QButtonGroup* ImageCornerGroup = nullptr; // the image's corner; button ids are Corner values

    QTimer* TimerChecker = nullptr; // every second: starts the update check, then waits for its results

public slots:
    // Application shell
    void FormCreate();
    void FormResize();
    void Splitter1Moved();
    void Exit1Click();
    void Help2Click();

    // Video list and its commands
    void Add1Click();
    void AddFolder1Click();
    void Open1Click();
    void ShowinExplorer1Click();
    void Delete1Click();
    void DeleteAll1Click();
    void Properties1Click();
    void ListView1DblClick();
    // Opens the preview window, or brings it to the front.
    void PreviewWatermark1Click();

    // Watermark options and the batch
    void Mpeg41Click();
    void OpenH2641Click();
    void Button1Click();
    void Stop1Click();
    void Button2Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();

    // Update check
    void TimerCheckerTimer();
    void UpdateNotifications1Click();

    // Secondary windows
    void SendFeedback1Click();
    void About1Click();

public:
    // Adds one path to the list unless exactly this text is listed.
    void Ekle(const QString& isim);
    // Loads one folder tree into the list; it becomes LastFolder.
    void KlasorYukle(const QString& klasor);
    // Handles dropped local paths in their order, each on its own.
    void WMDropFiles(const QStringList& paths);
    // The Delete key in the list, with any modifiers; true when it was used.
    bool ListView1KeyDown(QKeyEvent* event);
    // Positions of the selected rows, first to last.
    QList<int> selectedRows() const;
    // The paths one folder scan found, emptied at each folder load.
    QStringList FoundVideos;

    // Where the encoder runs and chosen fonts are kept: the program's folder,
    // or a per-user copy when that cannot be written. Found on first use;
    // may be set before (tests do).
    QString WorkFolder;
    QString workFolder();
    // The options as the controls hold them now.
    struct WatermarkOptions currentOptions() const;
    // The record of the latest encoder run (Memo1 shows the same text).
    class ConsoleLog& log();
    bool batchRunning() const { return m_batchRunning; }
    // Ends the program, after the running batch: played out to its end
    // (Exit, the close box), or stopped first (stopBatch: a termination
    // signal), in which case the program ends within 3 s.
    void terminateProgram(bool stopBatch);
    // Asks the encoder in the background whether it has OpenH264.
    void CheckEncoders();

    // The update notice, created at most once per run.
    std::shared_ptr<class UpdateNotice> NewVer;
    // The preview window while it is open.
    QPointer<TPreviewForm> PreviewForm;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildLayout();
    void buildOptionsPanel();
    void buildTabText();
    void buildTabImage();
    void setTabOrders();
    QButtonGroup* addCornerButtons(QWidget* sheet, int firstNumber, int top,
                                   std::array<QRadioButton**, 4> buttons);
    void connectHandlers();

    void enterBusyState();
    void leaveBusyState();
    void videoFinished(const struct VideoOutcome& outcome);
    // A failure box of the batch; the batch goes on when it is closed.
    void batchBox(const QString& text);
    void setFontCaptions(bool chosenFont);
    // Tells in the status bar how many names the last command skipped.
    void reportSkippedNames();

    Desktop& m_desktop;
    AppFormServices m_services;
    AppValues m_app;

    std::shared_ptr<ConsoleLog> m_log;
    bool m_batchRunning = false;
    class BatchEngine* m_engine = nullptr; // the running batch
    class BatchEstimate* m_estimate = nullptr; // its percentage and time left, in the bar's text
    bool m_exitAfterBatch = false;
    int m_batchBoxes = 0;   // batch boxes open now
    int m_skippedNames = 0; // names not valid UTF-8 that the current command skipped
    bool m_encoderCheckStarted = false;

    // Destroyed with the window: stops the check and waits for its thread.
    std::shared_ptr<class TChecker> m_checker;
};
