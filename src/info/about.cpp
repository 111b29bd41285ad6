/*
 * Builds and runs a fixed-size black about dialog. A framed panel holds the logo, the program's
 * icon, the product and version, an OK button, an Info button that drops down a menu of help
 * pages, and a link to the maker's site, over a background of falling characters. A 50 ms timer
 * steps m_rain, which draws into m_rainImage, and only the rectangles it reports as changed are
 * repainted. The rain's grid is sized from the window's outer size and taken again once the window
 * manager's frame is known. An event filter lets the window be dragged, and a double click on the
 * icon slides the panel away to reveal a hidden picture.
 */
#include "about.h"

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

void paintBlack(QWidget* w, const QColor& text = Qt::white)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, text);
    w->setPalette(pal);
    // Without auto-fill, the black Window colour would not be painted behind the widget.
    w->setAutoFillBackground(true);
}

// A stored image drawn at a design size, sharp at the window's pixel ratio.
QPixmap imageAt(const QString& resource, QSize logical, qreal ratio)
{
    const QImage source(resource);
    if (source.isNull())
        return {};
    QPixmap pixmap =
        QPixmap::fromImage(source.scaled(logical * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

TAboutBox::TAboutBox(Desktop& desktop, AboutBoxSetup setup, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_desktop(desktop), m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("AboutBox"));
    // When no clock is supplied, the dialog makes and owns one, and m_setup.clock points at it for
    // the dialog's whole life.
    if (!m_setup.clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_setup.clock = m_ownClock.get();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();

    setFont(pixelFont(11));
    paintBlack(this);
    // The rain paints every pixel of the window itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(ScaleDimension(446), ScaleDimension(374));
    // Remembered as the client size that fitToFrame later grows by the frame's margins.
    m_designSize = size();
    // Centred once more when shown, when the frame's size is known.
    if (screen)
        move(screen->availableGeometry().center() - rect().center());

    buildControls();
    // Built only after the controls exist; until then FormResize returns early.
    m_rain = std::make_unique<Rain>(m_rainImage, std::move(m_setup.random));
    FormCreate();
}

TAboutBox::~TAboutBox() = default;

int TAboutBox::ScaleDimension(int x) const
{
    return Scaling::scaled(x);
}

void TAboutBox::buildControls()
{
    const auto S = [this](int x) { return ScaleDimension(x); };

    // Created first, so that the content panel lies above it.
    PanelEgg = new QFrame(this);
    PanelEgg->setObjectName(QStringLiteral("PanelEgg"));
    PanelEgg->setFrameShape(QFrame::NoFrame);
    paintBlack(PanelEgg);
    PanelEgg->resize(S(324), S(220));
    PanelEgg->hide();
    ImageEgg = new QLabel(PanelEgg);
    ImageEgg->setObjectName(QStringLiteral("ImageEgg"));
    ImageEgg->setScaledContents(true);
    ImageEgg->setGeometry(S(2), S(3), S(320), S(214));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setLineWidth(1);
    paintBlack(Panel1);
    QPalette framePal = Panel1->palette();
    framePal.setColor(QPalette::WindowText, QColor(0x40, 0x40, 0x40));
    Panel1->setPalette(framePal);
    Panel1->setGeometry(S(48), S(42), S(350), S(291));

    auto whiteOnPanel = [](QWidget* w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        w->setPalette(pal);
    };

    Image2 = new QLabel(Panel1);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setScaledContents(true);
    Image2->setGeometry(S(3), S(3), S(344), S(105));

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // One pixel larger on each side than the 32 by 32 icon placed at 10, 123, so the sunken frame
    // surrounds the icon.
    Bevel1->setGeometry(S(9), S(122), S(34), S(34));

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setGeometry(S(10), S(123), S(32), S(32));
    Image1->setPixmap(Icons::get(QStringLiteral("stampreel")).pixmap(QSize(S(32), S(32))));

    Label2 = new QLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    whiteOnPanel(Label2);
    Label2->setFont(pixelFont(font(), 16));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(S(49), S(122), S(290), S(40));

    auto button = [&](const char* name, int left) {
        auto* b = new QPushButton(Panel1);
        b->setObjectName(QLatin1String(name));
        b->setFont(pixelFont(font(), 16));
        QPalette pal = b->palette();
        pal.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
        pal.setColor(QPalette::ButtonText, Qt::white);
        b->setPalette(pal);
        // Both buttons share the row at y 224 and a width of 122; lefts of 49 and 177 leave a gap
        // of 6 between them.
        b->setGeometry(S(left), S(224), S(122), S(33));
        return b;
    };
    BitBtn1 = button("BitBtn1", 49);
    BitBtn2 = button("BitBtn2", 177);
    // Right to left puts the arrow at the button's right, after the caption.
    BitBtn2->setLayoutDirection(Qt::RightToLeft);
    BitBtn2->setIcon(QIcon(QStringLiteral(":/about/arrow.png")));
    BitBtn2->setIconSize(QSize(S(16), S(16)));
    // Return on whichever button has the focus clicks that button; with none
    // focused it is "OK".
    BitBtn1->setDefault(true);
    setTabOrder(BitBtn1, BitBtn2);

    Label5 = new QLabel(Panel1);
    Label5->setObjectName(QStringLiteral("Label5"));
    QFont linkFont = pixelFont(font(), 11);
    linkFont.setUnderline(true);
    Label5->setFont(linkFont);
    QPalette linkPal = Label5->palette();
    linkPal.setColor(QPalette::WindowText, QColor(0x00, 0xff, 0x00));
    Label5->setPalette(linkPal);
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setCursor(Qt::PointingHandCursor);
    // Example: 291 - 4 - 13 = 274, so the 13-pixel-high line ends 4 pixels above the bottom of the
    // 291-pixel panel, before scaling.
    Label5->setGeometry(S(4), S(291 - 4 - 13), S(342), S(13));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Credits1 = PopupMenu1->addAction(QString());
    Credits1->setObjectName(QStringLiteral("Credits1"));
    Howtouninstall1 = PopupMenu1->addAction(QString());
    Howtouninstall1->setObjectName(QStringLiteral("Howtouninstall1"));
    LicensePrivacyPolicy1 = PopupMenu1->addAction(QString());
    LicensePrivacyPolicy1->setObjectName(QStringLiteral("LicensePrivacyPolicy1"));

    tmTimer = new QTimer(this);
    tmTimer->setObjectName(QStringLiteral("tmTimer"));
    TimerEgg = new QTimer(this);
    TimerEgg->setObjectName(QStringLiteral("TimerEgg"));
    // Each 5 ms tick moves the panel 5 pixels.
    TimerEgg->setInterval(5);

    connect(tmTimer, &QTimer::timeout, this, &TAboutBox::tmTimerTimer);
    connect(TimerEgg, &QTimer::timeout, this, &TAboutBox::TimerEggTimer);
    connect(BitBtn1, &QPushButton::clicked, this, &TAboutBox::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TAboutBox::BitBtn2Click);
    connect(Credits1, &QAction::triggered, this, &TAboutBox::Credits1Click);
    connect(Howtouninstall1, &QAction::triggered, this, &TAboutBox::Howtouninstall1Click);
    connect(LicensePrivacyPolicy1, &QAction::triggered, this, &TAboutBox::LicensePrivacyPolicy1Click);

    // Mouse events on each of these widgets reach eventFilter, so the window can be dragged from
    // the background, the panel, the pictures and the product label. The buttons are not in this
    // list.
    for (QWidget* w :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Image1),
          static_cast<QWidget*>(Image2), static_cast<QWidget*>(Label2), static_cast<QWidget*>(ImageEgg),
          static_cast<QWidget*>(Label5)})
        w->installEventFilter(this);
}

void TAboutBox::FormCreate()
{
    // Set before InitRain, so the grid is built with this alphabet.
    m_rain->rainAlphabet = QStringLiteral("zom");
    InitRain();
    QString caption = TranslateText(QStringLiteral("About %s"));
    // Only the first %s is replaced; a translation without one is used as it stands.
    const qsizetype at = caption.indexOf(QLatin1String("%s"));
    if (at >= 0)
        caption.replace(at, 2, m_setup.product);
    setWindowTitle(caption);
    Label2->setText(m_setup.product + QLatin1Char(' ') + m_setup.version);
    BitBtn1->setText(TranslateText(QStringLiteral("OK")));
    BitBtn2->setText(TranslateText(QStringLiteral("Info")));
    Credits1->setText(TranslateText(QStringLiteral("Acknowledgements...")));
    Howtouninstall1->setText(TranslateText(QStringLiteral("How to uninstall...")));
    LicensePrivacyPolicy1->setText(TranslateText(QStringLiteral("License...")));
    Label5->setText(MakerService::domain());
    Label5->setToolTip(MakerService::webSite());
    HighDPIImageYukle();
    // Centred in the dialog: at a scale of 1, (446 - 324) / 2 = 61 and (374 - 220) / 2 = 77.
    PanelEgg->move((width() - PanelEgg->width()) / 2, (height() - PanelEgg->height()) / 2);
}

void TAboutBox::InitRain()
{
    // The grid comes from the window's outer size. Before the window is shown
    // it has no frame yet: the grid is taken again once the frame is known
    // (fitToFrame).
    const QSize outer = frameGeometry().size();
    // The image covers the client area, while the grid is counted from the outer size.
    m_rainImage.resize(size());
    m_rain->InitRain(outer.width(), outer.height());
    tmTimer->setInterval(50);
    tmTimer->start();
}

QMargins TAboutBox::frameMargins() const
{
    const QWindow* window = windowHandle();
    // The margins are zero until the window has a native handle and is visible.
    return window && isVisible() ? window->frameMargins() : QMargins();
}

void TAboutBox::fitToFrame()
{
    const QMargins margins = frameMargins();
    // Done once for each set of margins. A later show or paint with the same frame leaves the grid
    // and the position alone.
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
            // For a top-level window, move places the frame's corner, so the rectangle centred
            // here is the frame's.
            QRect frame(QPoint(0, 0), size().grownBy(margins));
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void TAboutBox::FormResize()
{
    if (!m_rain)
        return; // a resize while the window is still being built
    // A resize resets the rain over the resized image instead of calling InitRain again with new
    // outer dimensions.
    m_rainImage.resize(size());
    m_rain->ResetRain();
    update();
}

void TAboutBox::tmTimerTimer()
{
    m_rain->StepRain();
    QRegion changed;
    // Collects the union of the rectangles this step changed; only that region is repainted.
    for (const QRect& r : m_rainImage.takeChanged())
        changed += r;
    update(changed);
}

void TAboutBox::paintEvent(QPaintEvent* event)
{
    // A window manager may frame the window only after it was shown.
    if (m_fittedToFrame && frameMargins() != m_frameMargins)
        QMetaObject::invokeMethod(this, &TAboutBox::fitToFrame, Qt::QueuedConnection);
    QPainter p(this);
    const QRect r = event->rect();
    // The rectangle is filled black first, so any part of it outside the image is still black
    // under the opaque-paint attribute.
    p.fillRect(r, Qt::black);
    p.drawImage(r.topLeft(), m_rainImage.image(), r);
}

void TAboutBox::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToFrame();
    // Connected once, on the first show that has a native window.
    if (!m_screenWatched && windowHandle()) {
        m_screenWatched = true;
        // Moved to a monitor with another resolution: draw the images anew.
        connect(windowHandle(), &QWindow::screenChanged, this, &TAboutBox::HighDPIImageYukle);
    }
}

void TAboutBox::HighDPIImageYukle()
{
    // Uses the ratio of the screen the window is on now, so the pictures match it after a move
    // between monitors.
    const qreal ratio = devicePixelRatioF();
    Image2->setPixmap(
        imageAt(QStringLiteral(":/about/zomtrix-logo-big-ai-black.png"), Image2->size(), ratio));
    ImageEgg->setPixmap(imageAt(QStringLiteral(":/about/cat.png"), ImageEgg->size(), ratio));
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == Label5) {
            // The link is for clicking; kept from the panel, which would start a drag.
            event->accept();
            return true;
        }
        // A press on any other watched widget starts a drag.
        FormMouseDown(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        if (watched != Label5)
            FormMouseMove(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (watched == Label5) {
            // A click counts only when the left button is released over the link, so pressing
            // there and moving away cancels it.
            if (e->button() == Qt::LeftButton && Label5->rect().contains(e->position().toPoint()))
                Label5Click();
        } else {
            FormMouseUp();
        }
        break;
    }
    case QEvent::MouseButtonDblClick:
        // Only left double clicks on the icon or on the hidden picture do anything.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (watched == Image1)
                Image1DblClick();
            else if (watched == ImageEgg)
                ImageEggDblClick();
        }
        break;
    default:
        break;
    }
    // Returning the base class's answer lets every event except a press on the link go on to its
    // widget.
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::FormMouseDown(QMouseEvent* event)
{
    // Only the left or middle button starts a drag; a right press does not.
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)
        return;
    m_dragging = true;
    m_dragFrom = event->globalPosition().toPoint();
}

void TAboutBox::FormMouseMove(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPoint p = event->globalPosition().toPoint();
    m_movedByUser = true;
    // Moves the window by the distance since the last move and marks it as moved, so fitToFrame no
    // longer centres it.
    move(pos() + (p - m_dragFrom));
    m_dragFrom = p;
}

void TAboutBox::FormMouseUp()
{
    m_dragging = false;
}

void TAboutBox::Image1DblClick()
{
    // A double click while the panel is sliding is ignored.
    if (TimerEgg->isActive())
        return;
    PanelEgg->show();
    TimerEgg->start();
}

void TAboutBox::TimerEggTimer()
{
    Panel1->move(Panel1->x() + 5, Panel1->y());
    // Example: at a scale of 1 the panel starts at x 48 in a 446-wide window. After 80 ticks it is
    // at 448, past the right edge, and the timer stops.
    if (width() < Panel1->x())
        TimerEgg->stop();
}

void TAboutBox::ImageEggDblClick()
{
    if (TimerEgg->isActive())
        return;
    PanelEgg->hide();
    // Centred again horizontally: at a scale of 1, (446 - 350) / 2 = 48, where the panel started.
    Panel1->move((width() - Panel1->width()) / 2, Panel1->y());
}

void TAboutBox::BitBtn1Click()
{
    accept();
}

void TAboutBox::BitBtn2Click()
{
    PopupBelowButton(BitBtn2, PopupMenu1);
}

qint64 TAboutBox::tickCount() const
{
    return m_setup.clock->tickCount();
}

void TAboutBox::PopupBelowButton(QPushButton* button, QMenu* menu)
{
    // A second click on the same button for the same menu, within 100 ticks of the menu closing,
    // is swallowed, and the memory is cleared so that the following click opens the menu again.
    // The unsigned cast turns a negative difference into a large one, which does not count as
    // within 100.
    if (button == m_lastPopupButton && menu == m_lastPopupMenu &&
        static_cast<quint64>(tickCount() - m_lastPopupTime) < 100) {
        m_lastPopupButton = nullptr;
        m_lastPopupMenu = nullptr;
        return;
    }
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
    // Taken after exec returns, so it holds the time the menu closed, not the time it opened.
    m_lastPopupTime = tickCount();
    m_lastPopupButton = button;
    m_lastPopupMenu = menu;
}

void TAboutBox::Label5Click()
{
    m_desktop.openUrl(QUrl(MakerService::webSite()));
}

void TAboutBox::Credits1Click()
{
    m_desktop.openUrl(QUrl(MakerService::creditsPage()));
}

void TAboutBox::Howtouninstall1Click()
{
    m_desktop.openUrl(QUrl(MakerService::uninstallHelpPage()));
}

void TAboutBox::LicensePrivacyPolicy1Click()
{
    // license.txt is looked for in the program folder given at setup. When that path is not a
    // regular file, an error box says the file was not found.
    const QString path = QDir(m_setup.programFolder).filePath(QStringLiteral("license.txt"));
    // A folder of that name is no text to open.
    if (QFileInfo(path).isFile()) {
        m_desktop.openInTextEditor(path);
        return;
    }
    m_desktop.messageBox(this, TranslateText(QStringLiteral("License")),
                         TranslateText(QStringLiteral("File not found!")), Desktop::Icon::Error);
}
