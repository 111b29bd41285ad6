/*
 * Builds and runs the about window. The constructor fixes the window at its scaled design size.
 * buildControls creates the panels, labels, buttons, menu and two timers, and makes the window the
 * event filter for most of them; setUpContents then fills in the translated texts and images and
 * starts the rain. The rain draws into m_rainImage: on each rainTimer tick stepRain gathers the
 * changed rectangles, and paintEvent copies just those rectangles onto the window. The rain's grid
 * is taken from the frameless size during construction and taken again in fitToFrame once the
 * shown window reports its frame, and again whenever paintEvent sees that frame change. Presses
 * and moves on the filtered widgets drag the window, and double-clicks slide the content panel
 * away from the picture and back.
 */
#include "aboutwindow.h"

#include "online/messages.h"
#include "online/service.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/icons.h"
#include "platform/scaling.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

using Scaling::pixelFont;

// Sets a black window colour and the given text colour, and turns on auto-fill so that Qt fills
// the widget's background with that black before its own drawing.
void paintBlack(QWidget* w, const QColor& text = Qt::white)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, text);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// A stored image drawn at a design size, sharp at the window's pixel ratio.
QPixmap imageAt(const QString& resource, QSize logical, qreal ratio)
{
    // A missing or unreadable resource gives a null pixmap, so the label is simply left without an
    // image.
    const QImage source(resource);
    if (source.isNull())
        return {};
    // The image is scaled to device pixels and then tagged with the ratio: a 320×214 logical size
    // at ratio 2 becomes 640×428 pixels that draw back at 320×214, staying sharp. The aspect ratio
    // is ignored, so the image fills exactly the size asked for.
    QPixmap pixmap =
        QPixmap::fromImage(source.scaled(logical * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

// The order matters: the clock is settled first, the controls exist before the Rain, and
// setUpContents runs last because it needs both. The Rain takes m_setup.random by move.
AboutWindow::AboutWindow(Desktop& desktop, AboutWindowSetup setup, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_desktop(desktop), m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("AboutBox"));
    // With no clock given, the window owns a SystemClock and points m_setup.clock at it, so
    // tickCount can always dereference the pointer.
    if (!m_setup.clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_setup.clock = m_ownClock.get();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();

    setFont(pixelFont(11));
    paintBlack(this);
    // The rain paints every pixel of the window itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The user cannot resize the window; m_designSize keeps this client size so that fitToFrame
    // can later grow it by the frame.
    setFixedSize(scaleDimension(446), scaleDimension(374));
    m_designSize = size();
    // Centred once more when shown, when the frame's size is known.
    if (screen)
        move(screen->availableGeometry().center() - rect().center());

    buildControls();
    // Until this line m_rain is null, so resize events from setFixedSize above reach fitRainToSize
    // and return early.
    m_rain = std::make_unique<Rain>(m_rainImage, std::move(m_setup.random));
    setUpContents();
}

AboutWindow::~AboutWindow() = default;

int AboutWindow::scaleDimension(int x) const
{
    return Scaling::scaled(x);
}

void AboutWindow::buildControls()
{
    // Every geometry below goes through S, so the layout keeps its design proportions at any
    // scale.
    const auto S = [this](int x) { return scaleDimension(x); };

    // Created first, so that the content panel lies above it.
    picturePanel = new QFrame(this);
    picturePanel->setObjectName(QStringLiteral("PanelEgg"));
    picturePanel->setFrameShape(QFrame::NoFrame);
    paintBlack(picturePanel);
    picturePanel->resize(S(324), S(220));
    // Hidden until uncoverPicture shows it.
    picturePanel->hide();
    pictureLabel = new QLabel(picturePanel);
    pictureLabel->setObjectName(QStringLiteral("ImageEgg"));
    pictureLabel->setScaledContents(true);
    pictureLabel->setGeometry(S(2), S(3), S(320), S(214));

    contentPanel = new QFrame(this);
    contentPanel->setObjectName(QStringLiteral("Panel1"));
    contentPanel->setFrameShape(QFrame::Box);
    contentPanel->setLineWidth(1);
    paintBlack(contentPanel);
    QPalette framePal = contentPanel->palette();
    // A Box frame draws its line in the WindowText colour, so this dark grey is the border; the
    // children that need white text set it again with whiteOnPanel.
    framePal.setColor(QPalette::WindowText, QColor(0x40, 0x40, 0x40));
    contentPanel->setPalette(framePal);
    // At design scale the panel leaves 48 on each side of the 446-wide window (48 + 350 + 48) and
    // spans 42 to 333 of the 374 height.
    contentPanel->setGeometry(S(48), S(42), S(350), S(291));

    auto whiteOnPanel = [](QWidget* w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        w->setPalette(pal);
    };

    logoLabel = new QLabel(contentPanel);
    logoLabel->setObjectName(QStringLiteral("Image2"));
    logoLabel->setScaledContents(true);
    logoLabel->setGeometry(S(3), S(3), S(344), S(105));

    auto* iconBevel = new QFrame(contentPanel);
    iconBevel->setObjectName(QStringLiteral("Bevel1"));
    iconBevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    iconBevel->setGeometry(S(9), S(122), S(34), S(34));

    iconLabel = new QLabel(contentPanel);
    iconLabel->setObjectName(QStringLiteral("Image1"));
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setGeometry(S(10), S(123), S(32), S(32));
    iconLabel->setPixmap(Icons::get(QStringLiteral("stampreel")).pixmap(QSize(S(32), S(32))));

    versionLabel = new QLabel(contentPanel);
    versionLabel->setTextFormat(Qt::PlainText);
    versionLabel->setObjectName(QStringLiteral("Label2"));
    whiteOnPanel(versionLabel);
    versionLabel->setFont(pixelFont(font(), 16));
    versionLabel->setWordWrap(true);
    versionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    versionLabel->setGeometry(S(49), S(122), S(290), S(40));

    // Both buttons sit at design y 224 and are 122 wide; OK at 49 ends at 171, leaving 6 before
    // Info at 177.
    auto button = [&](const char* name, int left) {
        auto* b = new QPushButton(contentPanel);
        b->setObjectName(QLatin1String(name));
        b->setFont(pixelFont(font(), 16));
        QPalette pal = b->palette();
        pal.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
        pal.setColor(QPalette::ButtonText, Qt::white);
        b->setPalette(pal);
        b->setGeometry(S(left), S(224), S(122), S(33));
        return b;
    };
    okButton = button("BitBtn1", 49);
    infoButton = button("BitBtn2", 177);
    // Right to left puts the arrow at the button's right, after the caption.
    infoButton->setLayoutDirection(Qt::RightToLeft);
    infoButton->setIcon(QIcon(QStringLiteral(":/about/arrow.png")));
    infoButton->setIconSize(QSize(S(16), S(16)));
    // Return on whichever button has the focus clicks that button; with none
    // focused it is "OK".
    okButton->setDefault(true);
    setTabOrder(okButton, infoButton);

    linkLabel = new QLabel(contentPanel);
    linkLabel->setTextFormat(Qt::PlainText);
    linkLabel->setObjectName(QStringLiteral("Label5"));
    QFont linkFont = pixelFont(font(), 11);
    linkFont.setUnderline(true);
    linkLabel->setFont(linkFont);
    QPalette linkPal = linkLabel->palette();
    linkPal.setColor(QPalette::WindowText, QColor(0x00, 0xff, 0x00));
    linkLabel->setPalette(linkPal);
    linkLabel->setAlignment(Qt::AlignCenter);
    linkLabel->setCursor(Qt::PointingHandCursor);
    // The top is 291 − 4 − 13 = 274, so the 13-high line ends at 287, 4 above the bottom of the
    // 291-high panel.
    linkLabel->setGeometry(S(4), S(291 - 4 - 13), S(342), S(13));

    infoMenu = new QMenu(this);
    infoMenu->setObjectName(QStringLiteral("PopupMenu1"));
    // The actions start with empty text; setUpContents gives them their translated captions.
    creditsAction = infoMenu->addAction(QString());
    creditsAction->setObjectName(QStringLiteral("Credits1"));
    uninstallAction = infoMenu->addAction(QString());
    uninstallAction->setObjectName(QStringLiteral("Howtouninstall1"));
    licenseAction = infoMenu->addAction(QString());
    licenseAction->setObjectName(QStringLiteral("LicensePrivacyPolicy1"));

    rainTimer = new QTimer(this);
    rainTimer->setObjectName(QStringLiteral("tmTimer"));
    slideTimer = new QTimer(this);
    slideTimer->setObjectName(QStringLiteral("TimerEgg"));
    // Each 5 ms tick moves the panel 5 pixels in slidePanel.
    slideTimer->setInterval(5);

    connect(rainTimer, &QTimer::timeout, this, &AboutWindow::stepRain);
    connect(slideTimer, &QTimer::timeout, this, &AboutWindow::slidePanel);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(infoButton, &QPushButton::clicked, this, &AboutWindow::showInfoMenu);
    connect(creditsAction, &QAction::triggered, this, &AboutWindow::showCredits);
    connect(uninstallAction, &QAction::triggered, this, &AboutWindow::showUninstallHelp);
    connect(licenseAction, &QAction::triggered, this, &AboutWindow::openLicense);

    // The buttons are not filtered, so a press on them clicks rather than starting a drag.
    for (QWidget* w :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(contentPanel), static_cast<QWidget*>(iconLabel),
          static_cast<QWidget*>(logoLabel), static_cast<QWidget*>(versionLabel),
          static_cast<QWidget*>(pictureLabel), static_cast<QWidget*>(linkLabel)})
        w->installEventFilter(this);
}

void AboutWindow::setUpContents()
{
    m_rain->rainAlphabet = QStringLiteral("zom");
    startRain();
    // Only the first "%s" is replaced by the product; a translation without it becomes the title
    // unchanged.
    QString caption = TranslateText(QStringLiteral("About %s"));
    const qsizetype at = caption.indexOf(QLatin1String("%s"));
    if (at >= 0)
        caption.replace(at, 2, m_setup.product);
    setWindowTitle(caption);
    versionLabel->setText(m_setup.product + QLatin1Char(' ') + m_setup.version);
    okButton->setText(TranslateText(QStringLiteral("OK")));
    infoButton->setText(TranslateText(QStringLiteral("Info")));
    creditsAction->setText(TranslateText(QStringLiteral("Acknowledgements...")));
    uninstallAction->setText(TranslateText(QStringLiteral("How to uninstall...")));
    licenseAction->setText(TranslateText(QStringLiteral("License...")));
    // The label shows the domain and its tooltip the full address that openWebSite opens.
    linkLabel->setText(MakerService::domain());
    linkLabel->setToolTip(MakerService::webSite());
    loadImages();
    // Centred in the client area: at design scale (446 − 324) / 2 = 61 across and (374 − 220) / 2
    // = 77 down.
    picturePanel->move((width() - picturePanel->width()) / 2, (height() - picturePanel->height()) / 2);
}

void AboutWindow::startRain()
{
    // The grid comes from the window's outer size. Before the window is shown
    // it has no frame yet: the grid is taken again once the frame is known
    // (fitToFrame).
    const QSize outer = frameGeometry().size();
    m_rainImage.resize(size());
    m_rain->InitRain(outer.width(), outer.height());
    // 50 ms between steps, about twenty a second.
    rainTimer->setInterval(50);
    rainTimer->start();
}

QMargins AboutWindow::frameMargins() const
{
    const QWindow* window = windowHandle();
    // Without a native window, or while hidden, there is no frame to report, and empty margins are
    // returned.
    return window && isVisible() ? window->frameMargins() : QMargins();
}

void AboutWindow::fitToFrame()
{
    const QMargins margins = frameMargins();
    // Runs again only when the margins differ from those last fitted, so repeated shows or queued
    // calls from paintEvent neither reseed the rain nor re-centre the window for nothing.
    if (m_fittedToFrame && margins == m_frameMargins)
        return;
    m_fittedToFrame = true;
    m_frameMargins = margins;
    // The outer size of the window at its design size, frame included.
    const QSize outer = m_designSize.grownBy(margins);
    m_rainImage.resize(size());
    m_rain->InitRain(outer.width(), outer.height());
    update();
    // The window as a whole, title bar included, in the middle of the
    // screen; unless the user has already moved it.
    if (!m_movedByUser) {
        if (const QScreen* screen = this->screen()) {
            // move() on a top-level window places its frame's top-left corner, so centring the
            // grown rectangle centres the title bar together with the client area.
            QRect frame(QPoint(0, 0), size().grownBy(margins));
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void AboutWindow::fitRainToSize()
{
    if (!m_rain)
        return; // a resize while the window is still being built
    m_rainImage.resize(size());
    m_rain->ResetRain();
    update();
}

void AboutWindow::stepRain()
{
    m_rain->StepRain();
    QRegion changed;
    // Only the rectangles the step changed are repainted; when nothing changed the region is empty
    // and no paint is asked for.
    for (const QRect& r : m_rainImage.takeChanged())
        changed += r;
    update(changed);
}

void AboutWindow::paintEvent(QPaintEvent* event)
{
    // A window manager may frame the window only after it was shown.
    if (m_fittedToFrame && frameMargins() != m_frameMargins)
        QMetaObject::invokeMethod(this, &AboutWindow::fitToFrame, Qt::QueuedConnection);
    QPainter p(this);
    const QRect r = event->rect();
    // Black first, so any part of the rectangle the image does not cover stays black.
    p.fillRect(r, Qt::black);
    p.drawImage(r.topLeft(), m_rainImage.image(), r);
}

void AboutWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitRainToSize();
}

void AboutWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToFrame();
    // showEvent runs on every show, but the screen signal is connected only once; the window
    // handle exists only from the first show.
    if (!m_screenWatched && windowHandle()) {
        m_screenWatched = true;
        // Moved to a monitor with another resolution: draw the images anew.
        connect(windowHandle(), &QWindow::screenChanged, this, &AboutWindow::loadImages);
    }
}

void AboutWindow::loadImages()
{
    const qreal ratio = devicePixelRatioF();
    logoLabel->setPixmap(
        imageAt(QStringLiteral(":/about/zomtrix-logo-big-ai-black.png"), logoLabel->size(), ratio));
    pictureLabel->setPixmap(imageAt(QStringLiteral(":/about/cat.png"), pictureLabel->size(), ratio));
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == linkLabel) {
            // The link is for clicking; kept from the panel, which would start a drag.
            event->accept();
            return true;
        }
        // After the break the event still reaches QDialog::eventFilter, which does not stop it, so
        // the widget gets its press as well.
        startDrag(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        if (watched != linkLabel)
            dragTo(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (watched == linkLabel) {
            // The link opens only on a left release inside the label, so pressing and moving off
            // before releasing does nothing.
            if (e->button() == Qt::LeftButton && linkLabel->rect().contains(e->position().toPoint()))
                openWebSite();
        } else {
            endDrag();
        }
        break;
    }
    case QEvent::MouseButtonDblClick:
        // A double-click also brings a press, so a drag starts too; it stays put unless the mouse
        // moves.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (watched == iconLabel)
                uncoverPicture();
            else if (watched == pictureLabel)
                coverPicture();
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void AboutWindow::startDrag(QMouseEvent* event)
{
    // Only the left and middle buttons drag; a right press is left alone.
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)
        return;
    m_dragging = true;
    m_dragFrom = event->globalPosition().toPoint();
}

void AboutWindow::dragTo(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPoint p = event->globalPosition().toPoint();
    m_movedByUser = true;
    // Moves by the change since the last event, not since the press, so m_dragFrom follows the
    // pointer.
    move(pos() + (p - m_dragFrom));
    m_dragFrom = p;
}

void AboutWindow::endDrag()
{
    m_dragging = false;
}

void AboutWindow::uncoverPicture()
{
    if (slideTimer->isActive())
        return;
    picturePanel->show();
    slideTimer->start();
}

void AboutWindow::slidePanel()
{
    // Stops once the panel's left edge is past the right edge: at design scale, starting at 48 in
    // a 446-wide window, it stops at 448 after 80 steps.
    contentPanel->move(contentPanel->x() + 5, contentPanel->y());
    if (width() < contentPanel->x())
        slideTimer->stop();
}

void AboutWindow::coverPicture()
{
    // Ignored while the panel is still sliding out; afterwards the panel comes back centred
    // across, at its height unchanged.
    if (slideTimer->isActive())
        return;
    picturePanel->hide();
    contentPanel->move((width() - contentPanel->width()) / 2, contentPanel->y());
}

void AboutWindow::showInfoMenu()
{
    popupBelowButton(infoButton, infoMenu);
}

qint64 AboutWindow::tickCount() const
{
    return m_setup.clock->tickCount();
}

void AboutWindow::popupBelowButton(QPushButton* button, QMenu* menu)
{
    // The unsigned cast turns a time before m_lastPopupTime into a huge number, so the menu shows.
    // Example: the menu closed at tick 1000 and the button is clicked at 1060; 60 < 100, so
    // nothing opens, and the pair is forgotten so that the next click does open it.
    if (button == m_lastPopupButton && menu == m_lastPopupMenu &&
        static_cast<quint64>(tickCount() - m_lastPopupTime) < 100) {
        m_lastPopupButton = nullptr;
        m_lastPopupMenu = nullptr;
        return;
    }
    // exec blocks until the menu closes, so the time stored next is the moment it closed.
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
    m_lastPopupTime = tickCount();
    m_lastPopupButton = button;
    m_lastPopupMenu = menu;
}

void AboutWindow::openWebSite()
{
    m_desktop.openUrl(QUrl(MakerService::webSite()));
}

void AboutWindow::showCredits()
{
    m_desktop.openUrl(QUrl(MakerService::creditsPage()));
}

void AboutWindow::showUninstallHelp()
{
    m_desktop.openUrl(QUrl(MakerService::uninstallHelpPage()));
}

void AboutWindow::openLicense()
{
    const QString path = QDir(m_setup.programFolder).filePath(QStringLiteral("license.txt"));
    // A folder of that name is no text to open.
    if (QFileInfo(path).isFile()) {
        m_desktop.openInTextEditor(path);
        return;
    }
    m_desktop.messageBox(this, TranslateText(QStringLiteral("License")),
                         TranslateText(QStringLiteral("File not found!")), Desktop::Icon::Error);
}
