#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <memory>

class Desktop;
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
class VideoList;

// The values the main window publishes for the rest of the program. Set once
// at creation (before any other thread starts) except FontFileName and
// LastFolder, which only the user-interface thread changes.
struct AppValues {
    QString AppCompany;
    QString AppProduct;
    QString AppVersion;
    QString AppCaption;
    QString FontFileName;
    QString LastFolder;
};
AppValues& App();

// A length designed at 96 pixels per inch, at the given resolution: rounded
// to the nearest integer with halves away from zero.
int ScaleDimensionAt(int x, int pixelsPerInch);

class TAppForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TAppForm(Desktop& desktop, QWidget* parent = nullptr);
    ~TAppForm() override;

    Desktop& desktop() const { return m_desktop; }

    // A design length at the resolution the program started with.
    int ScaleDimension(int x) const;

    // The one status-bar panel.
    QString statusText() const;
    void setStatusText(const QString& text);

    // Menus and toolbar
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Add1 = nullptr;
    QAction* AddFolder1 = nullptr;
    QAction* PreviewWatermark1 = nullptr;
    QAction* Stop1 = nullptr; // stops the running batch; enabled only while one runs
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Encoder1 = nullptr;
    QActionGroup* EncoderGroup = nullptr;
    QAction* Mpeg41 = nullptr;
    QAction* OpenH2641 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* N2 = nullptr;
    QAction* UpdateNotifications1 = nullptr;
    QAction* UpdateNotificationsBar = nullptr;
    QAction* SendFeedback1 = nullptr;
    QAction* About1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QToolButton* ToolButton6 = nullptr;
    QWidget* ToolButton5 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* ShowinExplorer1 = nullptr;
    QAction* PreviewWatermark2 = nullptr; // the same command in the list's menu
    QAction* N3 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* DeleteAll1 = nullptr;
    QAction* N4 = nullptr;
    QAction* Properties1 = nullptr;

    // Layout
    QWidget* Panel2 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* Panel1 = nullptr;
    QTreeView* ListView1 = nullptr;
    VideoList* Videos = nullptr; // the rows ListView1 shows
    QPlainTextEdit* Memo1 = nullptr;
    QWidget* Panel4 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* StatusBar1Panel = nullptr;

    // Options panel
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* SpinEdit1 = nullptr; // the font size, any text (FontSizeBox)
    QLabel* Label4 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QButtonGroup* TextCornerGroup = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QLabel* Label3 = nullptr;
    QRadioButton* RadioButton5 = nullptr;
    QRadioButton* RadioButton6 = nullptr;
    QRadioButton* RadioButton7 = nullptr;
    QRadioButton* RadioButton8 = nullptr;
    QButtonGroup* ImageCornerGroup = nullptr;

    QTimer* TimerChecker = nullptr;

public slots:
    // Application shell
    void FormCreate();
    void FormShow();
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

    // The update check's surroundings; a test may give its own before the
    // first tick, otherwise the system's are used.
    std::shared_ptr<class CheckEnvironment> checkEnvironment;
    // The update notice, created at most once per run.
    std::shared_ptr<class TNewVer> NewVer;
    // The preview window while it is open.
    QPointer<TPreviewForm> PreviewForm;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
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
    bool m_shown = false;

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
