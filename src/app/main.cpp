// The main window: its controls, layout and shell handlers; the other
// handlers live in main_*.cpp. The program starts in stampreel.cpp.
#include "main.h"

#include "application.h"
#include "fontsizebox.h"
#include "info/versioninfo.h"
#include "online/check.h"
#include "online/messages.h"
#include "online/service.h"
#include "platform/desktop.h"
#include "platform/failure.h"
#include "platform/icons.h"
#include "platform/paths.h"
#include "platform/scaling.h"
#include "startbutton.h"
#include "toolbarstyle.h"
#include "videolist/videolist.h"
#include "videolistview.h"
#include "watermark/batchengine.h"
#include "watermark/watermarkoptions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace {
// The font file name that WatermarkFont::reset() restores. FormCreate calls reset() at startup, so
// every new window starts from this name.
const QString DefaultFontFile = QStringLiteral("Font.ttf");
// One value for the whole process, not one per window: every caller of WatermarkFont shares it.
// FormCreate resets it, so constructing a second TAppForm also resets the font the first one uses.
QString g_fontFileName = DefaultFontFile;
} // namespace

// Gives the name last stored by setFileName(), or DefaultFontFile before any set and after
// reset().
QString WatermarkFont::fileName()
{
    return g_fontFileName;
}

// The name is stored as given, with no check: an empty string is kept as an empty string.
void WatermarkFont::setFileName(const QString& fileName)
{
    g_fontFileName = fileName;
}

void WatermarkFont::reset()
{
    g_fontFileName = DefaultFontFile;
}

// Scales for a pixels-per-inch value the caller passes in, rather than the current screen's. The
// arithmetic is Scaling::scaleAt's.
int ScaleDimensionAt(int x, int pixelsPerInch)
{
    return Scaling::scaleAt(x, pixelsPerInch);
}

using Scaling::pixelFont;

// Delegates with default services. The other constructor then fills in the update state that was
// not given.
TAppForm::TAppForm(Desktop& desktop, QWidget* parent) : TAppForm(desktop, AppFormServices{}, parent) {}

TAppForm::TAppForm(Desktop& desktop, AppFormServices services, QWidget* parent)
    : QMainWindow(parent), m_desktop(desktop), m_services(std::move(services))
{
    // A caller that hands in no update state gets the one UpdateCheckState() returns. Its address
    // is kept, so the form relies on that object for the form's whole life.
    if (!m_services.updateState)
        m_services.updateState = &UpdateCheckState();
    setObjectName(QStringLiteral("AppForm"));
    // The window's own font: the desktop's sans-serif at 11 pixels.
    setFont(pixelFont(11));
    setAcceptDrops(true);

    // The order matters. buildToolBar connects its buttons to the menu actions, so the menus come
    // first. buildOptionsPanel places its widgets on Panel4, which buildLayout makes. setTabOrders
    // needs the widgets of all three.
    buildMenus();
    buildToolBar();
    buildLayout();
    buildOptionsPanel();
    setTabOrders();

    // The timer is created here but not started. Only start() starts it, after CheckEncoders, so
    // no one-second tick runs before the encoders are checked. connectHandlers needs the timer to
    // exist.
    TimerChecker = new QTimer(this);
    TimerChecker->setObjectName(QStringLiteral("TimerChecker"));
    TimerChecker->setInterval(1000);

    connectHandlers();
    // The client area is 588 by 521 design pixels, scaled. The menu bar's own height is added so
    // the bar does not eat into that area.
    resize(ScaleDimension(588), ScaleDimension(521) + menuBar()->sizeHint().height());
    // Centres the window on the primary screen's available area. With no screen, the window stays
    // where Qt puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Runs last because it writes the title and Edit1, both built above. It also resets the
    // watermark font.
    FormCreate();
}

// Call it once, after construction. A second call restarts the timer's interval, since
// QTimer::start restarts a running timer.
void TAppForm::start()
{
    CheckEncoders();
    TimerChecker->start();
}

// Deleting a null engine does nothing.
TAppForm::~TAppForm()
{
    // A batch still running ends with the window: its encoder is killed and
    // its unfinished output removed.
    delete m_engine;
    // Pops one cursor off Qt's override stack, and only while a batch is marked running. When no
    // batch runs, no cursor is popped.
    if (m_batchRunning)
        QApplication::restoreOverrideCursor();
}

// Scales for the current screen. The design sizes throughout the form pass through here.
int TAppForm::ScaleDimension(int x) const
{
    return Scaling::scaled(x);
}

// The status text lives in StatusBar1Panel, the single stretched label in the status bar, rather
// than in the bar's temporary messages.
QString TAppForm::statusText() const
{
    return StatusBar1Panel->text();
}

void TAppForm::setStatusText(const QString& text)
{
    StatusBar1Panel->setText(text);
}

void TAppForm::buildMenus()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Each item gets an object name equal to its member's name, so an item can be found by name
    // with findChild.
    auto action = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QLatin1String(name));
        return a;
    };

    // The ampersand makes Alt+F open the menu. The same holds for &Encoder and &Help.
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Add1 = action(File1, "Add1", QStringLiteral("Add Video..."));
    AddFolder1 = action(File1, "AddFolder1", QStringLiteral("Add Folder..."));
    PreviewWatermark1 = action(File1, "PreviewWatermark1", QStringLiteral("Preview Watermark..."));
    PreviewWatermark1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    PreviewWatermark1->setShortcutContext(Qt::WindowShortcut);
    Stop1 = action(File1, "Stop1", QStringLiteral("Stop"));
    // Escape triggers Stop only while it is enabled. It starts disabled because no batch runs yet.
    Stop1->setShortcut(QKeySequence(Qt::Key_Escape));
    Stop1->setEnabled(false);
    N1 = separator(File1, "N1");
    Exit1 = action(File1, "Exit1", QStringLiteral("Exit"));
    Exit1->setIcon(Icons::get(QStringLiteral("exit")));

    Encoder1 = MainMenu1->addMenu(QStringLiteral("&Encoder"));
    Encoder1->setObjectName(QStringLiteral("Encoder1"));
    // An exclusive group keeps exactly one of Mpeg4 and OpenH264 checked. Mpeg4 is the starting
    // choice.
    EncoderGroup = new QActionGroup(this);
    EncoderGroup->setExclusive(true);
    Mpeg41 = action(Encoder1, "Mpeg41", QStringLiteral("Mpeg4"));
    OpenH2641 = action(Encoder1, "OpenH2641", QStringLiteral("OpenH264"));
    for (QAction* a : {Mpeg41, OpenH2641}) {
        a->setCheckable(true);
        EncoderGroup->addAction(a);
    }
    Mpeg41->setChecked(true);

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help2 = action(Help1, "Help2", QStringLiteral("Online Help"));
    Help2->setIcon(Icons::get(QStringLiteral("help")));
    Help2->setShortcut(QKeySequence(Qt::Key_F1));
    Help2->setShortcutContext(Qt::WindowShortcut);
    N2 = separator(Help1, "N2");
    // Starts checked but disabled, so the user cannot toggle it until code elsewhere enables it.
    UpdateNotifications1 = action(Help1, "UpdateNotifications1", QStringLiteral("Update Notifications"));
    UpdateNotifications1->setCheckable(true);
    UpdateNotifications1->setChecked(true);
    UpdateNotifications1->setEnabled(false);
    UpdateNotificationsBar = separator(Help1, "UpdateNotificationsBar");
    SendFeedback1 = action(Help1, "SendFeedback1", QStringLiteral("Send Feedback..."));
    SendFeedback1->setIcon(Icons::get(QStringLiteral("feedback")));
    About1 = action(Help1, "About1", QStringLiteral("About..."));
    About1->setIcon(Icons::get(QStringLiteral("about")));
    // F1 and Ctrl+P work anywhere in the window, with the menu closed.
    addAction(Help2);
    addAction(PreviewWatermark1);

    // The list's right-click menu, popped up by the lambda in connectHandlers. As the default
    // action, Open is drawn in bold.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Open1 = action(PopupMenu1, "Open1", QStringLiteral("Open"));
    PopupMenu1->setDefaultAction(Open1);
    ShowinExplorer1 = action(PopupMenu1, "ShowinExplorer1", QStringLiteral("Show in Explorer"));
    PreviewWatermark2 = action(PopupMenu1, "PreviewWatermark2", QStringLiteral("Preview Watermark..."));
    N3 = separator(PopupMenu1, "N3");
    Delete1 = action(PopupMenu1, "Delete1", QStringLiteral("Delete"));
    DeleteAll1 = action(PopupMenu1, "DeleteAll1", QStringLiteral("Delete All"));
    N4 = separator(PopupMenu1, "N4");
    Properties1 = action(PopupMenu1, "Properties1", QStringLiteral("Properties"));
}

void TAppForm::buildToolBar()
{
    // The toolbar cannot be moved, floated or hidden: its toggle action is invisible and its
    // context menu is suppressed.
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->toggleViewAction()->setVisible(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    // Icons stay at 64 pixels as given, while the bar's height and the buttons' sizes go through
    // ScaleDimension.
    ToolBar1->setIconSize(QSize(64, 64));
    ToolBar1->setFixedHeight(ScaleDimension(84));
    ToolBar1->setContentsMargins(0, 0, 0, 0);
    ToolBar1->layout()->setSpacing(0);
    // Buttons as high as the toolbar: the style's frame and margins would
    // push them down and cut off their bottom.
    auto* flush = new FlushToolBarStyle;
    // setStyle does not take ownership of a style. Parenting the style to the toolbar deletes it
    // together with the toolbar.
    flush->setParent(ToolBar1);
    ToolBar1->setStyle(flush);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    // A toolbar button has no behaviour of its own: it triggers its menu
    // item, which does nothing while disabled.
    auto button = [this](const char* name, const QString& caption, const QString& hint, const QString& icon,
                         QAction* item) {
        // Every button has the same fixed 71 by 84 design-pixel size, whatever its caption.
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolTip(hint);
        b->setIcon(Icons::get(icon));
        b->setIconSize(QSize(64, 64));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setFixedSize(ScaleDimension(71), ScaleDimension(84));
        connect(b, &QToolButton::clicked, item, &QAction::trigger);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButton3 = button("ToolButton3", QStringLiteral("Add Video"), QStringLiteral("Select video files"),
                         QStringLiteral("add-video"), Add1);
    ToolButton6 = button("ToolButton6", QStringLiteral("Add Folder"), QStringLiteral("Select video folders"),
                         QStringLiteral("add-folder"), AddFolder1);
    // This is a plain widget, not a button: an 8-pixel gap between Add Folder and Feedback.
    ToolButton5 = new QWidget(ToolBar1);
    ToolButton5->setObjectName(QStringLiteral("ToolButton5"));
    ToolButton5->setFixedWidth(ScaleDimension(8));
    ToolBar1->addWidget(ToolButton5);
    ToolButton1 = button("ToolButton1", QStringLiteral("Feedback"), QStringLiteral("Send feedback"),
                         QStringLiteral("envelope-letter-icon"), SendFeedback1);
    ToolButton2 = button("ToolButton2", QStringLiteral("About"), QStringLiteral("Show aboutbox"),
                         QStringLiteral("sign-info-icon"), About1);
    ToolButton4 = button("ToolButton4", QStringLiteral("Help"), QStringLiteral("Online help"),
                         QStringLiteral("sign-question-icon"), Help2);
}

void TAppForm::buildLayout()
{
    // The widget tree: the central column holds Panel2 (stretch 1) above ProgressBar1. Panel2
    // holds Splitter1, with Panel1 (the list and the hidden log) on the left and Panel4 (the
    // options) on the right.
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    Panel2 = new QWidget(central);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(Panel2, 1);

    Splitter1 = new QSplitter(Qt::Horizontal, Panel2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(ScaleDimension(5));
    Splitter1->setOpaqueResize(true);
    // No child can be collapsed, so dragging the handle never shrinks either side to zero width.
    Splitter1->setChildrenCollapsible(false);
    panel2Layout->addWidget(Splitter1);

    Panel1 = new QWidget(Splitter1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    panel1Layout->setSpacing(0);

    ListView1 = new VideoListView(Panel1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSortingEnabled(false);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Routes the list's key presses through eventFilter, which hands the Delete key to
    // ListView1KeyDown.
    ListView1->installEventFilter(this);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->setAllColumnsShowFocus(true);
    // Grid lines between the cells, as a report view draws them. A styled
    // item loses the style's selection background, so it is given back.
    ListView1->setStyleSheet(QStringLiteral(
        "QTreeView::item { border-right: 1px solid palette(midlight); border-bottom: 1px solid "
        "palette(midlight); }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }"));
    // The model is parented to the window, not to the view, so its lifetime follows the window.
    Videos = new VideoList(this);
    Videos->setFileDecoration(Icons::get(QStringLiteral("file-video")));
    ListView1->setModel(Videos);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setStretchLastSection(false);
    // The File column takes all spare width. Status stays at 70 design pixels. With the
    // last-section stretch off, Status never grows.
    ListView1->header()->setSectionResizeMode(VideoList::FileColumn, QHeaderView::Stretch);
    ListView1->header()->setSectionResizeMode(VideoList::StatusColumn, QHeaderView::Fixed);
    ListView1->header()->resizeSection(VideoList::StatusColumn, ScaleDimension(70));
    panel1Layout->addWidget(ListView1, 1);

    // The log pane: filled by every encoder run and read after it, never shown.
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFixedHeight(ScaleDimension(122));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVisible(false);
    panel1Layout->addWidget(Memo1);

    Panel4 = new QWidget(Splitter1);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    // Panel4's children are placed by fixed geometry, not by a layout. Its resize events reach
    // eventFilter, which widens PageControl1 to match.
    Panel4->installEventFilter(this);
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel4);
    // Only the list side takes extra width when the splitter grows. FormResize also sets both
    // sizes directly on every window resize.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    ProgressBar1 = new QProgressBar(central);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(ScaleDimension(17));
    // Hidden and text-free until a batch shows it.
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setVisible(false);
    column->addWidget(ProgressBar1);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setFixedHeight(ScaleDimension(19));
    statusBar()->setSizeGripEnabled(true);
    // Stretch 1 lets the label span the bar, so long status texts are not cut short.
    StatusBar1Panel = new QLabel(statusBar());
    StatusBar1Panel->setObjectName(QStringLiteral("StatusBar1Panel"));
    statusBar()->addWidget(StatusBar1Panel, 1);
}

void TAppForm::buildOptionsPanel()
{
    // A 16-pixel variant of the window's font, used for the options' labels and boxes.
    const QFont big = pixelFont(font(), 16);

    PageControl1 = new QTabWidget(Panel4);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setFont(big);
    PageControl1->setIconSize(QSize(16, 16));
    // Fixed design geometry. eventFilter later tracks the width to Panel4, but the height stays
    // 225.
    PageControl1->setGeometry(0, 0, ScaleDimension(232), ScaleDimension(225));
    buildTabText();
    buildTabImage();
    PageControl1->setCurrentWidget(TabSheet1);

    Label1 = new QLabel(QStringLiteral("Output:"), Panel4);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(big);
    Label1->move(ScaleDimension(6), ScaleDimension(231));
    Label1->adjustSize();

    ComboBox1 = new QComboBox(Panel4);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setFont(big);
    // The output formats come from OutputFormatLabels, and the first one is selected.
    ComboBox1->addItems(OutputFormatLabels());
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(ScaleDimension(6), ScaleDimension(256), ScaleDimension(211),
                           ComboBox1->sizeHint().height());

    Label2 = new QLabel(QStringLiteral("Destination:"), Panel4);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(big);
    Label2->move(ScaleDimension(6), ScaleDimension(292));
    Label2->adjustSize();

    Button2 = new QPushButton(Panel4);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setIcon(Icons::get(QStringLiteral("folder32")));
    Button2->setIconSize(QSize(16, 16));
    Button2->setToolTip(QStringLiteral("Change Destination Folder"));
    Button2->setGeometry(ScaleDimension(6), ScaleDimension(318), ScaleDimension(26), ScaleDimension(25));

    Edit1 = new QLineEdit(Panel4);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(big);
    Edit1->setGeometry(ScaleDimension(35), ScaleDimension(317), ScaleDimension(181), ScaleDimension(27));
    Edit1->setAcceptDrops(false); // dropped files go to the list, not into a box

    // A StartButton pointer is kept for setIconLeft, which QPushButton lacks. Button1 holds the
    // same object under its base type.
    auto* start = new StartButton(QStringLiteral("START"), Panel4);
    Button1 = start;
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(pixelFont(font(), 19));
    // The gray icon is drawn while START is disabled, the normal one otherwise.
    Button1->setIcon(
        Icons::withDisabled(QStringLiteral("sign-right"), QStringLiteral("sign-right-gray"), QSize(16, 16)));
    Button1->setIconSize(QSize(16, 16));
    start->setIconLeft(ScaleDimension(5));
    Button1->setGeometry(ScaleDimension(6), ScaleDimension(350), ScaleDimension(211), ScaleDimension(37));
}

void TAppForm::buildTabText()
{
    const QFont small = pixelFont(font(), 11);
    const QFont big = pixelFont(font(), 16);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet1->setFont(small);
    PageControl1->addTab(TabSheet1, Icons::get(QStringLiteral("insert_text")), QStringLiteral("Text"));

    // The text box starts with the service's domain as its watermark text.
    Edit2 = new QLineEdit(MakerService::domain(), TabSheet1);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setFont(big);
    Edit2->setGeometry(ScaleDimension(3), ScaleDimension(15), ScaleDimension(211), ScaleDimension(27));
    Edit2->setAcceptDrops(false);

    BitBtn1 = new QPushButton(QStringLiteral("Change Font..."), TabSheet1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(ScaleDimension(3), ScaleDimension(48), ScaleDimension(102), ScaleDimension(25));

    BitBtn2 = new QPushButton(QStringLiteral("Default Font"), TabSheet1);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setFont(pixelFont(small, 11, true));
    BitBtn2->setGeometry(ScaleDimension(112), ScaleDimension(48), ScaleDimension(102), ScaleDimension(25));

    Label5 = new QLabel(QStringLiteral("Font Size:"), TabSheet1);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->move(ScaleDimension(4), ScaleDimension(84));
    Label5->adjustSize();

    // A FontSizeBox clamps its number to 1 through 9999 when it loses focus. It starts at 24.
    SpinEdit1 = new FontSizeBox(TabSheet1);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setFont(pixelFont(small, 12));
    SpinEdit1->setText(QStringLiteral("24"));
    SpinEdit1->setGeometry(ScaleDimension(57), ScaleDimension(80), ScaleDimension(156), ScaleDimension(23));

    Label4 = new QLabel(QStringLiteral("Watermark Location:"), TabSheet1);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFont(big);
    Label4->move(ScaleDimension(3), ScaleDimension(109));
    Label4->adjustSize();

    // The Text tab's corner buttons are numbered 1 to 4, from design top 139.
    TextCornerGroup =
        addCornerButtons(TabSheet1, 1, 139, {&RadioButton1, &RadioButton2, &RadioButton3, &RadioButton4});
}

void TAppForm::buildTabImage()
{
    const QFont small = pixelFont(font(), 11);
    const QFont big = pixelFont(font(), 16);

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet2->setFont(small);
    PageControl1->addTab(TabSheet2, Icons::get(QStringLiteral("image")), QStringLiteral("Image"));

    // The text "[None]" stands for no image chosen.
    Edit3 = new QLineEdit(QStringLiteral("[None]"), TabSheet2);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setFont(big);
    Edit3->setGeometry(ScaleDimension(3), ScaleDimension(15), ScaleDimension(211), ScaleDimension(27));
    Edit3->setAcceptDrops(false);

    BitBtn3 = new QPushButton(QStringLiteral("Browse..."), TabSheet2);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setGeometry(ScaleDimension(3), ScaleDimension(48), ScaleDimension(211), ScaleDimension(25));

    Label3 = new QLabel(QStringLiteral("Watermark Location:"), TabSheet2);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFont(big);
    Label3->move(ScaleDimension(3), ScaleDimension(93));
    Label3->adjustSize();

    // Buttons 5 to 8 sit at 123, 16 pixels higher than on the Text tab, following Label3, which
    // sits 16 pixels above Label4.
    ImageCornerGroup =
        addCornerButtons(TabSheet2, 5, 123, {&RadioButton5, &RadioButton6, &RadioButton7, &RadioButton8});
}

QButtonGroup* TAppForm::addCornerButtons(QWidget* sheet, int firstNumber, int top,
                                         std::array<QRadioButton**, 4> buttons)
{
    // Two rows of two, in the order of the corners; the first starts checked.
    // Wider than their 85-pixel design so that "Bottom - Right" is not cut off
    // in the desktop's font.
    auto* group = new QButtonGroup(this);
    // Even i goes in the left column at x 3, odd i in the right at x 118. Each pair moves down 23
    // pixels. With top 139: i=0 sits at (3, 139) and i=3 at (118, 162).
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(CornerCaption(Corner(i)), sheet);
        r->setObjectName(QStringLiteral("RadioButton%1").arg(firstNumber + i));
        r->setGeometry(ScaleDimension(i % 2 == 0 ? 3 : 118), ScaleDimension(top + (i / 2) * 23),
                       ScaleDimension(105), ScaleDimension(17));
        // The button id equals i, so checkedId() reads back as the Corner(i) whose caption the
        // button shows.
        group->addButton(r, i);
        *buttons[i] = r;
    }
    (*buttons[0])->setChecked(true);
    // The group is parented to the window rather than to the sheet.
    return group;
}

void TAppForm::setTabOrders()
{
    const QList<QWidget*> order = {ListView1,    PageControl1, Edit2,        BitBtn1,      BitBtn2,
                                   SpinEdit1,    RadioButton1, RadioButton2, RadioButton3, RadioButton4,
                                   Edit3,        BitBtn3,      RadioButton5, RadioButton6, RadioButton8,
                                   RadioButton7, ComboBox1,    Button2,      Edit1,        Button1};
    // Chains each widget to the one after it. Starting at 1 pairs order[0] with order[1], then
    // order[1] with order[2], and so on.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TAppForm::connectHandlers()
{
    // Each menu item, button and timer gets its handler here. PreviewWatermark1 and
    // PreviewWatermark2 share one handler.
    connect(Exit1, &QAction::triggered, this, &TAppForm::Exit1Click);
    connect(Help2, &QAction::triggered, this, &TAppForm::Help2Click);
    connect(Add1, &QAction::triggered, this, &TAppForm::Add1Click);
    connect(AddFolder1, &QAction::triggered, this, &TAppForm::AddFolder1Click);
    connect(PreviewWatermark1, &QAction::triggered, this, &TAppForm::PreviewWatermark1Click);
    connect(PreviewWatermark2, &QAction::triggered, this, &TAppForm::PreviewWatermark1Click);
    connect(Open1, &QAction::triggered, this, &TAppForm::Open1Click);
    connect(ShowinExplorer1, &QAction::triggered, this, &TAppForm::ShowinExplorer1Click);
    connect(Delete1, &QAction::triggered, this, &TAppForm::Delete1Click);
    connect(DeleteAll1, &QAction::triggered, this, &TAppForm::DeleteAll1Click);
    connect(Properties1, &QAction::triggered, this, &TAppForm::Properties1Click);
    connect(ListView1, &QTreeView::doubleClicked, this, &TAppForm::ListView1DblClick);
    // A scroll area reports the request position in viewport coordinates, so it is mapped from the
    // viewport, not from the view.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at)); });
    connect(Mpeg41, &QAction::triggered, this, &TAppForm::Mpeg41Click);
    connect(OpenH2641, &QAction::triggered, this, &TAppForm::OpenH2641Click);
    connect(Button1, &QPushButton::clicked, this, &TAppForm::Button1Click);
    connect(Stop1, &QAction::triggered, this, &TAppForm::Stop1Click);
    connect(Button2, &QPushButton::clicked, this, &TAppForm::Button2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TAppForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TAppForm::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TAppForm::BitBtn3Click);
    // Fires every second once start() has run.
    connect(TimerChecker, &QTimer::timeout, this, &TAppForm::TimerCheckerTimer);
    connect(UpdateNotifications1, &QAction::triggered, this, &TAppForm::UpdateNotifications1Click);
    connect(SendFeedback1, &QAction::triggered, this, &TAppForm::SendFeedback1Click);
    connect(About1, &QAction::triggered, this, &TAppForm::About1Click);
    connect(Splitter1, &QSplitter::splitterMoved, this, &TAppForm::Splitter1Moved);
}

void TAppForm::FormCreate()
{
    // Writes the form's own AppValues through a short alias.
    AppValues& app = m_app;
    const QString program = QCoreApplication::applicationFilePath();
    // Without a readable version block the user is told once, and the window
    // still comes up complete: everything after this step must run.
    try {
        const TEXEVersionData data = GetEXEVersionData(program);
        app.AppCompany = data.CompanyName;
        app.AppProduct = data.ProductName;
    } catch (const Failure& e) {
        app.AppCompany.clear();
        app.AppProduct.clear();
        // If qApp is not a StampreelApplication, the cast yields null and the error is not shown.
        // The fields stay cleared either way.
        if (auto* a = qobject_cast<StampreelApplication*>(qApp))
            a->showError(e.message());
    }
    // Read outside the try, so any Failure thrown here is not caught in this method and goes on to
    // the caller.
    app.AppVersion = FormatFileVersion(GetEXEFileVersionMS(program));
    // With an unreadable version block, both parts are empty and the title is just " - ".
    app.AppCaption = app.AppCompany + QStringLiteral(" - ") + app.AppProduct;
    setWindowTitle(app.AppCaption);
    // The destination starts as the desktop folder.
    Edit1->setText(Paths::desktopFolder());
    WatermarkFont::reset();
}

// Gives Panel4 a fixed 235 design pixels and the list the rest. Example: splitter 800 wide, handle
// 5, so total 795. At a scale of one, the list gets 560. qMax keeps the list's share from going
// negative.
void TAppForm::FormResize()
{
    const int panel = ScaleDimension(235);
    const int total = Splitter1->width() - Splitter1->handleWidth();
    Splitter1->setSizes({qMax(0, total - panel), panel});
    // Puts both edits back to their design widths, undoing any widening from Splitter1Moved.
    Edit1->resize(ScaleDimension(181), Edit1->height());
    Edit2->resize(ScaleDimension(211), Edit2->height());
}

// After a drag, Edit1 fills Panel4 from its 35-pixel left edge, less a right margin. Edit2 fills
// TabSheet1 less 10 pixels.
void TAppForm::Splitter1Moved()
{
    Edit1->resize(Panel4->width() - ScaleDimension(45), Edit1->height());
    Edit2->resize(TabSheet1->width() - ScaleDimension(10), Edit2->height());
}

void TAppForm::Exit1Click()
{
    // Lets a running batch play out before the program ends, the same as the close box.
    terminateProgram(false);
}

void TAppForm::Help2Click()
{
    // Whatever the browser does is the browser's business; nothing is reported.
    try {
        // The help page is built from the product name read in FormCreate. That name is empty if
        // the version block could not be read.
        m_desktop.openUrl(QUrl(MakerService::helpPage(m_app.AppProduct)));
    } catch (...) {
    }
}

void TAppForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The splitter learns its new width when the central layout runs; resize
    // the panels after that.
    centralWidget()->layout()->activate();
    Panel2->layout()->activate();
    FormResize();
}

void TAppForm::closeEvent(QCloseEvent* event)
{
    // The close box asks for termination like File > Exit; a running handler
    // (a batch) finishes before the loop ends.
    event->ignore();
    terminateProgram(false);
}

bool TAppForm::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed in buildLayout, but PageControl1 is made later. The check skips
    // Panel4 resizes that arrive while PageControl1 is still null.
    if (watched == Panel4 && PageControl1 && event->type() == QEvent::Resize) {
        // Top-aligned: the page control spans the panel less its 3-pixel margin.
        PageControl1->resize(Panel4->width() - ScaleDimension(3), PageControl1->height());
    }
    // The Delete key reaches the list's handler before the list's own keys.
    if (watched == ListView1 && event->type() == QEvent::KeyPress &&
        ListView1KeyDown(static_cast<QKeyEvent*>(event)))
        return true;
    // Every other event goes on to the base class unchanged.
    return QMainWindow::eventFilter(watched, event);
}
