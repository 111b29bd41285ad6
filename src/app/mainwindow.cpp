/*
 * Builds the main window and wires it together: a menu bar, a toolbar whose buttons only trigger
 * menu actions, a splitter holding the video list and options panels, a hidden progress bar and a
 * status label. The constructor builds the widgets, hands the batch-related ones to a
 * BatchController, connects the handlers, then reads encoder settings and the program's version
 * values. start() then probes the installed encoder and starts a one-second timer that polls the
 * shared update-check state until the checker reports done. Settings, update state, encoder probe
 * and check environment come from MainWindowServices, and each one left empty is filled with a
 * default on first need. Exit and the close box both end through the batch controller, and dropped
 * local files go to the video list panel.
 */
#include "mainwindow.h"

#include "application.h"
#include "batchcontroller.h"
#include "optionspanel.h"
#include "previewwindow.h"
#include "toolbarstyle.h"
#include "videolistpanel.h"
#include "watermarkfont.h"

#include "info/aboutwindow.h"
#include "info/versioninfo.h"
#include "online/check.h"
#include "online/feedbackwindow.h"
#include "online/messages.h"
#include "online/postform.h"
#include "online/service.h"
#include "online/updatenotice.h"
#include "platform/desktop.h"
#include "platform/failure.h"
#include "platform/icons.h"
#include "platform/paths.h"
#include "platform/scaling.h"
#include "platform/settings.h"
#include "watermark/encoderprobe.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

using Scaling::pixelFont;
using Scaling::scaled;

namespace {

// The local paths of a drop, in the drop's order, each taken whole.
QStringList droppedPaths(const QMimeData* data)
{
    // Null mime data or data without URLs gives an empty list; URLs that are not local files are
    // skipped, so a drop of only web links is also empty.
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

// Scales a dimension for an explicit pixels-per-inch value rather than the window's own scale.
int ScaleDimensionAt(int x, int pixelsPerInch)
{
    return Scaling::scaleAt(x, pixelsPerInch);
}

// Delegates with default-constructed services; the gaps are filled in below and in the later setup
// steps.
MainWindow::MainWindow(Desktop& desktop, QWidget* parent) : MainWindow(desktop, MainWindowServices{}, parent) {}

MainWindow::MainWindow(Desktop& desktop, MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), m_desktop(desktop), m_services(std::move(services))
{
    // Without an injected state the shared UpdateCheckState() is used, so pollUpdateCheck and
    // storeUpdateNotifications can always dereference it.
    if (!m_services.updateState)
        m_services.updateState = &UpdateCheckState();
    setObjectName(QStringLiteral("AppForm"));
    // The window's own font: the desktop's sans-serif at 11 pixels.
    setFont(pixelFont(11));
    setAcceptDrops(true);

    // Order matters: the toolbar buttons connect to menu actions, and the tab order and the batch
    // views read widgets that buildLayout creates.
    buildMenus();
    buildToolBar();
    buildLayout();
    setTabOrders();

    // Created here but not started; start() starts it, and the 1000 ms interval means one poll of
    // the update state per second.
    updateCheckTimer = new QTimer(this);
    updateCheckTimer->setObjectName(QStringLiteral("TimerChecker"));
    updateCheckTimer->setInterval(1000);

    // Collects the widgets the batch controller drives, so it must follow buildMenus (stopAction)
    // and buildLayout (panels, progress bar).
    BatchViews views;
    views.window = this;
    views.options = optionsPanel;
    views.videos = videoListPanel->videos;
    views.logPane = videoListPanel->logPane;
    views.progressBar = progressBar;
    views.stopAction = stopAction;
    views.setStatusText = [this](const QString& text) { setStatusText(text); };
    batch = new BatchController(desktop, std::move(views), this);

    // Must follow the batch controller's creation, as the start button and Stop item are connected
    // to it.
    connectHandlers();
    // Runs after connectHandlers, so m_services.settings is set before any quality or track choice
    // can write to it.
    readEncoderSettings();
    // The menu bar's height is added so the area below it keeps the scaled 521-pixel height; the
    // window is then centred on the primary screen's free area, or left in place when there is no
    // screen.
    resize(ScaleDimension(588), ScaleDimension(521) + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Last step, since it sets the caption used by the window title.
    readProgramValues();
}

void MainWindow::start()
{
    // The encoder probe and the update-check timer begin only here, not in the constructor.
    checkEncoders();
    updateCheckTimer->start();
}

// The batch controller, a child, ends a running batch with the window.
MainWindow::~MainWindow() = default;

int MainWindow::ScaleDimension(int x) const
{
    return Scaling::scaled(x);
}

QString MainWindow::statusText() const
{
    return statusLabel->text();
}

void MainWindow::setStatusText(const QString& text)
{
    statusLabel->setText(text);
}

void MainWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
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

    fileMenu = bar->addMenu(QStringLiteral("&File"));
    fileMenu->setObjectName(QStringLiteral("File1"));
    addVideoAction = action(fileMenu, "Add1", QStringLiteral("Add Video..."));
    addFolderAction = action(fileMenu, "AddFolder1", QStringLiteral("Add Folder..."));
    previewAction = action(fileMenu, "PreviewWatermark1", QStringLiteral("Preview Watermark..."));
    // A window-wide shortcut; it only fires with the menu closed because the action is also added
    // to the window at the end.
    previewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    previewAction->setShortcutContext(Qt::WindowShortcut);
    stopAction = action(fileMenu, "Stop1", QStringLiteral("Stop"));
    // Escape stops a batch; the item starts disabled and is handed to the batch controller through
    // BatchViews.
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setEnabled(false);
    separator(fileMenu, "N1");
    exitAction = action(fileMenu, "Exit1", QStringLiteral("Exit"));
    exitAction->setIcon(Icons::get(QStringLiteral("exit")));

    encoderMenu = bar->addMenu(QStringLiteral("&Encoder"));
    encoderMenu->setObjectName(QStringLiteral("Encoder1"));
    // An exclusive group keeps exactly one encoder checked; Mpeg4 is the starting choice.
    encoderGroup = new QActionGroup(this);
    encoderGroup->setExclusive(true);
    mpeg4Action = action(encoderMenu, "Mpeg41", QStringLiteral("Mpeg4"));
    openH264Action = action(encoderMenu, "OpenH2641", QStringLiteral("OpenH264"));
    for (QAction* a : {mpeg4Action, openH264Action}) {
        a->setCheckable(true);
        encoderGroup->addAction(a);
    }
    mpeg4Action->setChecked(true);
    separator(encoderMenu, "N5");
    qualityMenu = encoderMenu->addMenu(QStringLiteral("Quality"));
    qualityMenu->setObjectName(QStringLiteral("Quality1"));
    // The submenu's own action gets a separate name from the menu widget.
    qualityMenu->menuAction()->setObjectName(QStringLiteral("Quality1Item"));
    qualityGroup = new QActionGroup(this);
    qualityGroup->setExclusive(true);
    qualityDefaultAction = action(qualityMenu, "EncoderDefault1", QStringLiteral("Encoder Default"));
    qualityHighAction = action(qualityMenu, "High1", QStringLiteral("High"));
    for (QAction* a : {qualityDefaultAction, qualityHighAction}) {
        a->setCheckable(true);
        qualityGroup->addAction(a);
    }
    qualityDefaultAction->setChecked(true);
    keepTracksAction = action(encoderMenu, "KeepAllTracks1", QStringLiteral("Keep All Tracks"));
    keepTracksAction->setCheckable(true);

    helpMenu = bar->addMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("Help1"));
    onlineHelpAction = action(helpMenu, "Help2", QStringLiteral("Online Help"));
    onlineHelpAction->setIcon(Icons::get(QStringLiteral("help")));
    onlineHelpAction->setShortcut(QKeySequence(Qt::Key_F1));
    onlineHelpAction->setShortcutContext(Qt::WindowShortcut);
    separator(helpMenu, "N2");
    updateNotificationsAction = action(helpMenu, "UpdateNotifications1", QStringLiteral("Update Notifications"));
    updateNotificationsAction->setCheckable(true);
    // Checked and disabled until pollUpdateCheck learns whether the update menu applies and what
    // the stored preference is.
    updateNotificationsAction->setChecked(true);
    updateNotificationsAction->setEnabled(false);
    separator(helpMenu, "UpdateNotificationsBar");
    sendFeedbackAction = action(helpMenu, "SendFeedback1", QStringLiteral("Send Feedback..."));
    sendFeedbackAction->setIcon(Icons::get(QStringLiteral("feedback")));
    aboutAction = action(helpMenu, "About1", QStringLiteral("About..."));
    aboutAction->setIcon(Icons::get(QStringLiteral("about")));
    // F1 and Ctrl+P work anywhere in the window, with the menu closed.
    addAction(onlineHelpAction);
    addAction(previewAction);
}

void MainWindow::buildToolBar()
{
    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    // The toggle action is hidden and the context menu blocked, so the user cannot hide or move
    // the toolbar.
    toolBar->toggleViewAction()->setVisible(false);
    toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolBar->setIconSize(QSize(64, 64));
    toolBar->setFixedHeight(scaled(84));
    toolBar->setContentsMargins(0, 0, 0, 0);
    toolBar->layout()->setSpacing(0);
    // Buttons as high as the toolbar: the style's frame and margins would
    // push them down and cut off their bottom.
    auto* flush = new FlushToolBarStyle;
    // Parented to the toolbar so the style is deleted with it; setStyle does not take ownership.
    flush->setParent(toolBar);
    toolBar->setStyle(flush);
    addToolBar(Qt::TopToolBarArea, toolBar);

    // A toolbar button has no behaviour of its own: it triggers its menu
    // item, which does nothing while disabled.
    auto button = [this](const char* name, const QString& caption, const QString& hint, const QString& icon,
                         QAction* item) {
        auto* b = new QToolButton(toolBar);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolTip(hint);
        b->setIcon(Icons::get(icon));
        b->setIconSize(QSize(64, 64));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        // Buttons fill the toolbar's full scaled 84-pixel height.
        b->setFixedSize(scaled(71), scaled(84));
        connect(b, &QToolButton::clicked, item, &QAction::trigger);
        toolBar->addWidget(b);
        return b;
    };
    addVideoButton = button("ToolButton3", QStringLiteral("Add Video"), QStringLiteral("Select video files"),
                         QStringLiteral("add-video"), addVideoAction);
    addFolderButton = button("ToolButton6", QStringLiteral("Add Folder"), QStringLiteral("Select video folders"),
                         QStringLiteral("add-folder"), addFolderAction);
    // A fixed 8-pixel spacer between the two add buttons and the feedback, about and help buttons.
    toolBarGap = new QWidget(toolBar);
    toolBarGap->setObjectName(QStringLiteral("ToolButton5"));
    toolBarGap->setFixedWidth(scaled(8));
    toolBar->addWidget(toolBarGap);
    feedbackButton = button("ToolButton1", QStringLiteral("Feedback"), QStringLiteral("Send feedback"),
                         QStringLiteral("envelope-letter-icon"), sendFeedbackAction);
    aboutButton = button("ToolButton2", QStringLiteral("About"), QStringLiteral("Show aboutbox"),
                         QStringLiteral("sign-info-icon"), aboutAction);
    helpButton = button("ToolButton4", QStringLiteral("Help"), QStringLiteral("Online help"),
                         QStringLiteral("sign-question-icon"), onlineHelpAction);
}

void MainWindow::buildLayout()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    contentArea = new QWidget(central);
    contentArea->setObjectName(QStringLiteral("Panel2"));
    auto* contentLayout = new QVBoxLayout(contentArea);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(contentArea, 1);

    splitter = new QSplitter(Qt::Horizontal, contentArea);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->setHandleWidth(scaled(5));
    splitter->setOpaqueResize(true);
    // Neither panel can be dragged down to zero width.
    splitter->setChildrenCollapsible(false);
    contentLayout->addWidget(splitter);

    videoListPanel = new VideoListPanel(m_desktop, m_app, splitter);
    optionsPanel = new OptionsPanel(m_desktop, m_app, splitter);
    splitter->addWidget(videoListPanel);
    splitter->addWidget(optionsPanel);
    // Extra width goes to the video list; the options panel keeps its width, which fitPanels
    // resets on each resize.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);

    progressBar = new QProgressBar(central);
    progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar->setFixedHeight(scaled(17));
    progressBar->setTextVisible(false);
    // Hidden until a batch shows it; the batch controller receives it through BatchViews.
    progressBar->setVisible(false);
    column->addWidget(progressBar);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setFixedHeight(scaled(19));
    statusBar()->setSizeGripEnabled(true);
    statusLabel = new QLabel(statusBar());
    statusLabel->setObjectName(QStringLiteral("StatusBar1Panel"));
    // Whatever the status bar says (a reason, a count) is shown as it is.
    statusLabel->setTextFormat(Qt::PlainText);
    // Stretch 1 lets the label take the whole status bar width.
    statusBar()->addWidget(statusLabel, 1);
}

void MainWindow::setTabOrders()
{
    const OptionsPanel& o = *optionsPanel;
    const QList<QWidget*> order = {videoListPanel->view,
                                   o.tabs,
                                   o.textEdit,
                                   o.changeFontButton,
                                   o.defaultFontButton,
                                   o.fontSizeEdit,
                                   o.textCorner[int(Corner::TopLeft)],
                                   o.textCorner[int(Corner::TopRight)],
                                   o.textCorner[int(Corner::BottomLeft)],
                                   o.textCorner[int(Corner::BottomRight)],
                                   o.imageEdit,
                                   o.browseImageButton,
                                   o.imageCorner[int(Corner::TopLeft)],
                                   o.imageCorner[int(Corner::TopRight)],
                                   o.imageCorner[int(Corner::BottomRight)],
                                   o.imageCorner[int(Corner::BottomLeft)],
                                   o.outputFormatCombo,
                                   o.destinationButton,
                                   o.destinationEdit,
                                   o.startButton};
    // Starts at 1 so each call chains a widget to the one listed before it: 20 widgets give 19
    // calls, setting focus order from the video view through to the start button.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::connectHandlers()
{
    connect(exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
    connect(onlineHelpAction, &QAction::triggered, this, &MainWindow::openOnlineHelp);
    connect(addVideoAction, &QAction::triggered, videoListPanel, &VideoListPanel::addVideosFromDialog);
    connect(addFolderAction, &QAction::triggered, videoListPanel, &VideoListPanel::addFoldersFromDialog);
    connect(previewAction, &QAction::triggered, this, &MainWindow::showPreview);
    // The video list's own preview item opens the same single preview window.
    connect(videoListPanel->previewAction, &QAction::triggered, this, &MainWindow::showPreview);
    connect(videoListPanel, &VideoListPanel::statusMessage, this, &MainWindow::setStatusText);
    // Choosing the encoder that is checked keeps it checked.
    connect(mpeg4Action, &QAction::triggered, this, [this] {
        mpeg4Action->setChecked(true);
        optionsPanel->setEncoder(EncoderChoice::Mpeg4);
    });
    connect(openH264Action, &QAction::triggered, this, [this] {
        openH264Action->setChecked(true);
        optionsPanel->setEncoder(EncoderChoice::OpenH264);
    });
    // Each choice is kept for the next start as it is made.
    connect(qualityGroup, &QActionGroup::triggered, this, [this](QAction* chosen) {
        chosen->setChecked(true);
        const bool high = chosen == qualityHighAction;
        // The options panel mirrors the menu so the next batch uses the chosen quality.
        optionsPanel->setQuality(high ? Quality::High : Quality::EncoderDefault);
        // Safe to dereference: readEncoderSettings fills m_services.settings in the constructor
        // before any menu can be triggered.
        m_services.settings->setHighQuality(high);
    });
    connect(keepTracksAction, &QAction::triggered, this, [this](bool keep) {
        optionsPanel->setKeepTracks(keep);
        m_services.settings->setKeepTracks(keep);
    });
    connect(optionsPanel->startButton, &QPushButton::clicked, batch, &BatchController::startBatch);
    connect(stopAction, &QAction::triggered, batch, &BatchController::stopBatch);
    // Each timer tick runs one poll of the update-check state.
    connect(updateCheckTimer, &QTimer::timeout, this, &MainWindow::pollUpdateCheck);
    connect(updateNotificationsAction, &QAction::triggered, this, &MainWindow::storeUpdateNotifications);
    connect(sendFeedbackAction, &QAction::triggered, this, &MainWindow::openFeedback);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::openAbout);
    // After a drag of the splitter handle the options panel refits its contents to its new width.
    connect(splitter, &QSplitter::splitterMoved, optionsPanel, &OptionsPanel::fitWidth);
}

void MainWindow::readEncoderSettings()
{
    if (!m_services.settings) {
        try {
            m_services.settings = std::make_shared<SettingsStore>(SettingsStore::defaultFile());
        } catch (const Failure&) {
            // Unreadable settings: the menu starts at its defaults, and the
            // choices made hold for this run.
            m_services.settings = std::make_shared<SettingsStore>();
        }
    }
    const SettingsStore& store = *m_services.settings;
    // Checking one action of the exclusive group unchecks the other, so only the stored quality
    // stays marked.
    const bool high = store.highQuality();
    (high ? qualityHighAction : qualityDefaultAction)->setChecked(true);
    optionsPanel->setQuality(high ? Quality::High : Quality::EncoderDefault);
    keepTracksAction->setChecked(store.keepTracks());
    optionsPanel->setKeepTracks(store.keepTracks());
}

void MainWindow::readProgramValues()
{
    AppValues& app = m_app;
    const QString program = QCoreApplication::applicationFilePath();
    // Without a readable version block the user is told once, and the window
    // still comes up complete: everything after this step must run.
    try {
        // A Failure reading the version block clears company and product and is shown through the
        // application when it is a StampreelApplication.
        const TEXEVersionData data = GetEXEVersionData(program);
        app.AppCompany = data.CompanyName;
        app.AppProduct = data.ProductName;
    } catch (const Failure& e) {
        app.AppCompany.clear();
        app.AppProduct.clear();
        if (auto* a = qobject_cast<StampreelApplication*>(qApp))
            a->showError(e.message());
    }
    // This call is outside the try, so a Failure from it is not caught here.
    app.AppVersion = FormatFileVersion(GetEXEFileVersionMS(program));
    // The caption is "company - product"; with both values cleared it is just " - ".
    app.AppCaption = app.AppCompany + QStringLiteral(" - ") + app.AppProduct;
    setWindowTitle(app.AppCaption);
    // The output destination starts at the desktop folder on each start.
    optionsPanel->destinationEdit->setText(Paths::desktopFolder());
    WatermarkFont::reset();
}

void MainWindow::fitPanels()
{
    // The options panel gets a scaled 235 pixels and the list the rest. Example: a 600-pixel
    // splitter with a 5-pixel handle gives total 595 and sizes {360, 235}; when total is below the
    // panel width the list gets 0 through qMax.
    const int panel = ScaleDimension(235);
    const int total = splitter->width() - splitter->handleWidth();
    splitter->setSizes({qMax(0, total - panel), panel});
    // Run after setSizes so the panel's widths match its new size.
    optionsPanel->resetWidths();
}

void MainWindow::exitProgram()
{
    terminateProgram(false);
}

void MainWindow::terminateProgram(bool stopBatch)
{
    // Exit and the close box pass false, so a running batch is left to the controller's own
    // handling.
    batch->terminateProgram(stopBatch);
}

void MainWindow::openOnlineHelp()
{
    // Whatever the browser does is the browser's business; nothing is reported.
    try {
        m_desktop.openUrl(QUrl(MakerService::helpPage(m_app.AppProduct)));
    } catch (...) {
    }
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The splitter learns its new width when the central layout runs; resize
    // the panels after that.
    centralWidget()->layout()->activate();
    // The outer layout runs first because the content area's size comes from it.
    contentArea->layout()->activate();
    fitPanels();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close box asks for termination like File > Exit; a running handler
    // (a batch) finishes before the loop ends.
    event->ignore();
    // Same call as File > Exit, so both close paths behave alike.
    terminateProgram(false);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // The drag is taken only when it carries at least one local file; otherwise the base class
    // handles it.
    if (!droppedPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // The base handler runs first; a drop with no local paths returns without being accepted.
    QMainWindow::dropEvent(event);
    const QStringList paths = droppedPaths(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // The panel decides which paths are folders to scan and which are videos to add.
    videoListPanel->addDroppedPaths(paths);
}

void MainWindow::checkEncoders()
{
    // Does nothing when OpenH264 is present; otherwise it disables the item, sets the reason as
    // its tips and, if OpenH264 was checked, moves both the menu and the options panel back to
    // Mpeg4.
    auto apply = [this](bool has) {
        if (has)
            return;
        const QString tip =
            TranslateText(QStringLiteral("The installed ffmpeg lacks the OpenH264 encoder (libopenh264)."));
        openH264Action->setEnabled(false);
        openH264Action->setStatusTip(tip);
        openH264Action->setToolTip(tip);
        if (openH264Action->isChecked()) {
            mpeg4Action->setChecked(true);
            optionsPanel->setEncoder(EncoderChoice::Mpeg4);
        }
    };
    // Without an injected probe one is made for the program's own encoder.
    if (!m_services.encoderProbe)
        m_services.encoderProbe = std::make_shared<EncoderProbe>(EncoderProbe::programEncoder());
    EncoderProbe& probe = *m_services.encoderProbe;
    // An answer the probe already has is applied at once, with no asynchronous query.
    if (const std::optional<bool> known = probe.hasOpenH264()) {
        apply(*known);
        return;
    }
    // Guards against a second start() connecting the handler twice and asking again.
    if (m_encoderCheckStarted)
        return;
    m_encoderCheckStarted = true;
    // The menu item is the receiver, so nothing of a window that is gone is
    // touched.
    connect(&probe, &EncoderProbe::answered, openH264Action, apply);
    // The answer arrives later through the answered signal and goes to apply.
    probe.ask();
}

void MainWindow::showPreview()
{
    // Created on first use and kept; later calls only show it, raise it and give it focus.
    if (!previewWindow)
        previewWindow = new PreviewWindow(*this);
    previewWindow->show();
    previewWindow->raise();
    previewWindow->activateWindow();
}

void MainWindow::openAbout()
{
    AboutWindowSetup setup;
    setup.product = m_app.AppProduct;
    setup.version = m_app.AppVersion;
    // The dialog also receives the program folder along with product and version.
    setup.programFolder = Paths::programFolder();
    // Owned by no window and freed by exec() when it closes.
    auto* box = new AboutWindow(desktop(), std::move(setup));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

void MainWindow::openFeedback()
{
    // A fresh window each time; exec() frees it when it closes.
    auto* form = new FeedbackWindow(m_desktop, {m_app.AppProduct, m_app.AppVersion, m_app.AppCaption},
                                    MakerService::host(), this);
    form->exec();
}

void MainWindow::pollUpdateCheck()
{
    // First tick: marks the checker started, creates it and returns. Later ticks return until
    // CheckerDone is set; then the timer stops, the menu item is updated and a notice is shown
    // once.
    UpdateState& state = *m_services.updateState;
    if (state.CheckerStarted == 0) {
        state.CheckerStarted = 1;
        // Belt and braces with ~TChecker's cancel: no post at all outlives the main loop.
        connect(qApp, &QCoreApplication::aboutToQuit, qApp, &PostFormControl::abortAll);
        if (!m_services.checkEnvironment)
            m_services.checkEnvironment = std::make_shared<SystemCheckEnvironment>(desktop());
        m_checker = std::make_shared<TChecker>(m_services.checkEnvironment, state, m_app.AppCaption,
                                               m_app.AppVersion);
        return;
    }
    // An acquire load, so the state fields read below come after the flag is seen set.
    if (!state.CheckerDone.load(std::memory_order_acquire))
        return;
    updateCheckTimer->stop();
    if (state.UpdateMenuEnabled) {
        updateNotificationsAction->setEnabled(true);
        // A stored ShowUpdate of 0 clears the mark that buildMenus set.
        if (state.ShowUpdate == 0)
            updateNotificationsAction->setChecked(false);
    }
    // The existing-notice test keeps a second notice from being created.
    if (state.NewVersionAvailable && !updateNotice)
        updateNotice = std::make_shared<UpdateNotice>(desktop(), m_app.AppProduct, state.CurrentVersion,
                                                      state.CurrentURL, this);
}

void MainWindow::storeUpdateNotifications()
{
    // The item is checkable, so Qt has already flipped its mark when this
    // runs; the stored value follows the mark. It takes effect at the next
    // start.
    const std::shared_ptr<SettingsStore> store = m_services.updateState->store;
    // Without a store the choice lasts only for this run.
    if (store)
        store->setShowUpdate(updateNotificationsAction->isChecked());
}
