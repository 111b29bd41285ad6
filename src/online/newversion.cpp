/*
 * Builds a frameless, always-on-top update notice placed at the top-right corner of the primary
 * screen. Three timers drive it once the constructor has run: TimerStart shows it and grows it out
 * of a point, TimerLink recolours the link while the cursor is over it, and TimerClose counts
 * CloseCountdown down once a second and then shrinks the window away. A left click on the link
 * opens the address from linkTarget and closes the notice. A press anywhere else on the frame
 * drags the window through the event filter.
 */
#include "newversion.h"

#include "check.h"
#include "messages.h"
#include "platform/desktop.h"
#include "platform/scaling.h"
#include "service.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Full window size. When the notice shrinks away it starts from this size, even if its geometry is
// smaller at that moment.
const QSize kClientSize(320, 68);

QFont pixelFont(int pixels, bool bold = false, bool underline = false)
{
    QFont f = Scaling::pixelFont(pixels, bold);
    f.setUnderline(underline);
    return f;
}

QWidget* strip(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

TNewVer::TNewVer(Desktop& desktop, const QString& productName, const QString& currentVersion,
                 const QString& currentUrl, QWidget* mainWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_desktop(desktop),
      m_currentUrl(currentUrl), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("NewVer"));
    // The notice must not take the keyboard from the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(pixelFont(11));
    setCursor(Qt::ArrowCursor);
    resize(kClientSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The opening and closing animations take the window down to a point.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    outer->addWidget(Panel1);

    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(60, 60);
    Image1->setAlignment(Qt::AlignCenter);
    // Falls back to the bundled icon when the application has no window icon.
    Image1->setPixmap(QApplication::windowIcon().isNull()
                          ? QIcon(QStringLiteral(":/icons/stampreel.svg")).pixmap(48, 48)
                          : QApplication::windowIcon().pixmap(48, 48));
    row->addSpacing(3);
    row->addWidget(Image1);
    row->addSpacing(3);

    Panel2 = strip(Panel1, "Panel2");
    auto* middle = new QVBoxLayout(Panel2);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    Label1 = new QLabel(Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(pixelFont(13, true));
    Label1->setFixedHeight(16);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2 = new QLabel(Panel2);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(pixelFont(13, false, true));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setWordWrap(true);
    Label2->setCursor(Qt::PointingHandCursor);
    middle->addWidget(Label1);
    middle->addWidget(Label2, 1);
    row->addWidget(Panel2, 1);

    Panel3 = strip(Panel1, "Panel3");
    Panel3->setFixedWidth(22);
    auto* right = new QVBoxLayout(Panel3);
    right->setContentsMargins(0, 0, 0, 0);
    Button1 = new QToolButton(Panel3);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(22, 22);
    Button1->setAutoRaise(true);
    Button1->setCursor(Qt::PointingHandCursor);
    Button1->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    Button1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    right->addWidget(Button1, 0, Qt::AlignTop);
    right->addStretch(1);
    row->addWidget(Panel3);

    // FormCreate
    if (QScreen* screen = QGuiApplication::primaryScreen())
        placeOn(screen->geometry());
    Label1->setText(TranslateText(QStringLiteral("UPDATE AVAILABLE")));
    // Never shown (no caption), but names the window to the window system.
    setWindowTitle(Label1->text());
    Label2->setText(TranslateText(QStringLiteral("Click to download")) + QLatin1Char(' ') + productName +
                    QLatin1Char(' ') + currentVersion);

    // Presses on these parts start a drag. Label2 and Panel2 are filtered as well, but only so
    // that their presses are swallowed. Button1 gets no filter, so its clicks reach it.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(Panel1),
                       static_cast<QWidget*>(Image1), static_cast<QWidget*>(Label1), Panel3})
        w->installEventFilter(this);
    Label2->installEventFilter(this);
    Panel2->installEventFilter(this);
    connect(Button1, &QToolButton::clicked, this, &TNewVer::Button1Click);

    TimerStart = new QTimer(this);
    TimerStart->setObjectName(QStringLiteral("TimerStart"));
    // A 1 ms single-shot start: TimerStartTimer stops the timer, so the show happens once, after
    // the event loop has taken over.
    TimerStart->setInterval(1);
    TimerLink = new QTimer(this);
    TimerLink->setObjectName(QStringLiteral("TimerLink"));
    // Polls the cursor every 100 ms instead of relying on hover events.
    TimerLink->setInterval(100);
    TimerClose = new QTimer(this);
    TimerClose->setObjectName(QStringLiteral("TimerClose"));
    TimerClose->setInterval(1000);
    connect(TimerStart, &QTimer::timeout, this, &TNewVer::TimerStartTimer);
    connect(TimerLink, &QTimer::timeout, this, &TNewVer::TimerLinkTimer);
    connect(TimerClose, &QTimer::timeout, this, &TNewVer::TimerCloseTimer);
    TimerStart->start();
    TimerLink->start();
    TimerClose->start();
}

QString TNewVer::linkTarget(const QString& currentUrl)
{
    // An address that UsableAddress rejects leads to the web site root.
    if (UsableAddress(currentUrl).isEmpty())
        return MakerService::webSiteRoot();
    const QUrl url(currentUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")))
        return currentUrl;
    return MakerService::webSiteRoot();
}

void TNewVer::placeOn(const QRect& screen)
{
    move(screen.left() + screen.width() - width() - 5, screen.top() + 5);
}

void TNewVer::animate(bool appearing)
{
    if (m_animation)
        m_animation->stop();
    QRect full(QPoint(), kClientSize);
    full.moveCenter(geometry().center());
    // Opening grows toward the current geometry. Closing starts from full size around the current
    // centre.
    if (appearing)
        full = geometry();
    // A 1x1 rectangle at the centre is where the window grows from or shrinks to, over 100 ms.
    const QRect point(full.center(), QSize(1, 1));
    m_animation = new QPropertyAnimation(this, "geometry", this);
    m_animation->setDuration(100);
    m_animation->setStartValue(appearing ? point : full);
    m_animation->setEndValue(appearing ? full : point);
    if (!appearing) {
        // The window closes only once the shrink has run to its end.
        connect(m_animation, &QPropertyAnimation::finished, this, &QWidget::close);
    }
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TNewVer::TimerStartTimer()
{
    TimerStart->stop();
    show();
    animate(true);
    // Hands the focus back to the main window after the notice appears.
    if (m_mainWindow)
        m_mainWindow->activateWindow();
}

void TNewVer::TimerLinkTimer()
{
    // The link takes the palette's highlight colour while the cursor lies inside it, and the
    // normal text colour otherwise.
    const bool over = Label2->rect().contains(Label2->mapFromGlobal(QCursor::pos()));
    QPalette p = Label2->palette();
    p.setColor(QPalette::WindowText,
               QApplication::palette().color(over ? QPalette::Highlight : QPalette::WindowText));
    Label2->setPalette(p);
}

void TNewVer::TimerCloseTimer()
{
    // One step per second; nothing happens until the count reaches zero or below.
    --CloseCountdown;
    if (CloseCountdown > 0)
        return;
    TimerClose->stop();
    // A window that was never shown closes without animation.
    if (isVisible())
        animate(false);
    else
        close();
}

void TNewVer::Label2Click()
{
    m_desktop.openUrl(QUrl(linkTarget(m_currentUrl)));
    close();
}

void TNewVer::Button1Click()
{
    close();
}

bool TNewVer::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    // Only mouse events are handled here; everything else goes to the base filter.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The link and the middle part take their own presses, so that they do
    // not reach the frame around them and start a drag.
    if (watched == Label2 || watched == Panel2) {
        // Only a left release inside the label counts as a click, so pressing and then leaving the
        // label before releasing opens nothing.
        if (watched == Label2 && type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
            Label2->rect().contains(mouse->position().toPoint()))
            Label2Click();
        return true;
    }
    const QPoint global = mouse->globalPosition().toPoint();
    // Any button but the right one starts a drag. dragPoint moves with every step, so each move
    // shifts the window by the cursor's last delta: from (100,100) to (110,95) the window moves by
    // (10,-5).
    if (type == QEvent::MouseButtonPress && mouse->button() != Qt::RightButton) {
        dragPoint = global;
        dragging = true;
    } else if (type == QEvent::MouseMove && dragging) {
        move(pos() + (global - dragPoint));
        dragPoint = global;
    } else if (type == QEvent::MouseButtonRelease) {
        dragging = false;
    }
    // Every mouse event on a filtered part is consumed, so none reaches that part itself.
    return true;
}
