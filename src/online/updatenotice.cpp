/*
 * A frameless, always-on-top tool window that announces a new version in the top-right corner of
 * the primary screen. The constructor builds the layout, sets the texts, installs the window as
 * event filter on its parts and starts three timers together. The 1 ms show timer calls appear
 * from the event loop, which shows the window, grows it from a point and reactivates the main
 * window. The 100 ms hover timer recolours the link. The 1 s countdown timer shrinks the window
 * and closes it after closeCountdown ticks. eventFilter lets the user drag the window, and a
 * release on the link opens linkTarget through Desktop.
 */
#include "updatenotice.h"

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

// The window's size, which animate also restores when shrinking the window away.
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

UpdateNotice::UpdateNotice(Desktop& desktop, const QString& productName, const QString& currentVersion,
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
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Panel1"));
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(1);
    outer->addWidget(frame);

    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    iconLabel = new QLabel(frame);
    iconLabel->setObjectName(QStringLiteral("Image1"));
    iconLabel->setFixedSize(60, 60);
    iconLabel->setAlignment(Qt::AlignCenter);
    // The bundled icon is used when the application has no window icon.
    iconLabel->setPixmap(QApplication::windowIcon().isNull()
                             ? QIcon(QStringLiteral(":/icons/stampreel.svg")).pixmap(48, 48)
                             : QApplication::windowIcon().pixmap(48, 48));
    row->addSpacing(3);
    row->addWidget(iconLabel);
    row->addSpacing(3);

    m_textStrip = strip(frame, "Panel2");
    auto* middle = new QVBoxLayout(m_textStrip);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    headingLabel = new QLabel(m_textStrip);
    headingLabel->setTextFormat(Qt::PlainText);
    headingLabel->setObjectName(QStringLiteral("Label1"));
    headingLabel->setFont(pixelFont(13, true));
    headingLabel->setFixedHeight(16);
    headingLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    downloadLink = new QLabel(m_textStrip);
    // The version comes from the web service: shown as text, never read as markup.
    downloadLink->setTextFormat(Qt::PlainText);
    downloadLink->setObjectName(QStringLiteral("Label2"));
    downloadLink->setFont(pixelFont(13, false, true));
    downloadLink->setAlignment(Qt::AlignCenter);
    downloadLink->setWordWrap(true);
    downloadLink->setCursor(Qt::PointingHandCursor);
    middle->addWidget(headingLabel);
    middle->addWidget(downloadLink, 1);
    row->addWidget(m_textStrip, 1);

    QWidget* buttonStrip = strip(frame, "Panel3");
    buttonStrip->setFixedWidth(22);
    auto* right = new QVBoxLayout(buttonStrip);
    right->setContentsMargins(0, 0, 0, 0);
    closeButton = new QToolButton(buttonStrip);
    closeButton->setObjectName(QStringLiteral("Button1"));
    closeButton->setFixedSize(22, 22);
    closeButton->setAutoRaise(true);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    right->addWidget(closeButton, 0, Qt::AlignTop);
    right->addStretch(1);
    row->addWidget(buttonStrip);

    // Place and texts.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        placeOn(screen->geometry());
    headingLabel->setText(TranslateText(QStringLiteral("UPDATE AVAILABLE")));
    // Never shown (no caption), but names the window to the window system.
    setWindowTitle(headingLabel->text());
    downloadLink->setText(TranslateText(QStringLiteral("Click to download")) + QLatin1Char(' ') +
                          productName + QLatin1Char(' ') + currentVersion);

    // These parts act as drag handles. The link and the text strip are filtered too, but
    // eventFilter handles them apart.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(frame),
                       static_cast<QWidget*>(iconLabel), static_cast<QWidget*>(headingLabel), buttonStrip})
        w->installEventFilter(this);
    downloadLink->installEventFilter(this);
    m_textStrip->installEventFilter(this);
    // The close button closes the window directly, with no shrinking animation.
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);

    m_showTimer = new QTimer(this);
    m_showTimer->setObjectName(QStringLiteral("TimerStart"));
    // A 1 ms single step, so appear runs once the event loop is running, after construction.
    m_showTimer->setInterval(1);
    hoverTimer = new QTimer(this);
    hoverTimer->setObjectName(QStringLiteral("TimerLink"));
    hoverTimer->setInterval(100);
    closeTimer = new QTimer(this);
    closeTimer->setObjectName(QStringLiteral("TimerClose"));
    closeTimer->setInterval(1000);
    connect(m_showTimer, &QTimer::timeout, this, &UpdateNotice::appear);
    connect(hoverTimer, &QTimer::timeout, this, &UpdateNotice::colourLink);
    connect(closeTimer, &QTimer::timeout, this, &UpdateNotice::countDown);
    // All three timers start here, so the countdown runs from construction rather than from
    // showing.
    m_showTimer->start();
    hoverTimer->start();
    closeTimer->start();
}

QString UpdateNotice::linkTarget(const QString& currentUrl)
{
    if (UsableAddress(currentUrl).isEmpty())
        return MakerService::webSiteRoot();
    const QUrl url(currentUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")))
        return currentUrl;
    return MakerService::webSiteRoot();
}

void UpdateNotice::placeOn(const QRect& screen)
{
    // For example, on a screen at 0,0 that is 1920 wide, a 320-wide window goes to x = 1595, y =
    // 5.
    move(screen.left() + screen.width() - width() - 5, screen.top() + 5);
}

void UpdateNotice::animate(bool appearing)
{
    // A running animation is stopped first. DeleteWhenStopped then deletes it, and the QPointer
    // becomes null.
    if (m_animation)
        m_animation->stop();
    QRect full(QPoint(), kClientSize);
    // When shrinking, the full size is recentred on the current centre, so a dragged window
    // shrinks where it now is. When appearing, the current geometry is used.
    full.moveCenter(geometry().center());
    if (appearing)
        full = geometry();
    const QRect point(full.center(), QSize(1, 1));
    m_animation = new QPropertyAnimation(this, "geometry", this);
    m_animation->setDuration(100);
    m_animation->setStartValue(appearing ? point : full);
    m_animation->setEndValue(appearing ? full : point);
    if (!appearing) {
        // Only the shrinking animation closes the window, once it ends at a 1×1 point.
        connect(m_animation, &QPropertyAnimation::finished, this, &QWidget::close);
    }
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdateNotice::appear()
{
    // Stopped first, so the notice is shown only once.
    m_showTimer->stop();
    show();
    animate(true);
    // The QPointer is null if the main window has been destroyed, so the call is skipped.
    if (m_mainWindow)
        m_mainWindow->activateWindow();
}

void UpdateNotice::colourLink()
{
    // The cursor position is polled instead of using hover events. Mouse events on the link are
    // all consumed by eventFilter.
    const bool over = downloadLink->rect().contains(downloadLink->mapFromGlobal(QCursor::pos()));
    QPalette p = downloadLink->palette();
    p.setColor(QPalette::WindowText,
               QApplication::palette().color(over ? QPalette::Highlight : QPalette::WindowText));
    downloadLink->setPalette(p);
}

void UpdateNotice::countDown()
{
    // For example, starting at 11 with a 1000 ms interval, the count reaches 0 on the eleventh
    // tick, about 11 s after construction.
    --closeCountdown;
    if (closeCountdown > 0)
        return;
    closeTimer->stop();
    // A window that was never shown closes without the animation.
    if (isVisible())
        animate(false);
    else
        close();
}

void UpdateNotice::openDownload()
{
    m_desktop.openUrl(QUrl(linkTarget(m_currentUrl)));
    close();
}

bool UpdateNotice::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    // Events other than mouse events pass through unchanged.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The link and the middle part take their own presses, so that they do
    // not reach the frame around them and start a drag.
    if (watched == downloadLink || watched == m_textStrip) {
        // Only a left-button release inside the link counts. The press is not tracked, so a drag
        // that ends over the link also opens it.
        if (watched == downloadLink && type == QEvent::MouseButtonRelease &&
            mouse->button() == Qt::LeftButton && downloadLink->rect().contains(mouse->position().toPoint()))
            openDownload();
        return true;
    }
    const QPoint global = mouse->globalPosition().toPoint();
    // Any button but the right one starts a drag.
    if (type == QEvent::MouseButtonPress && mouse->button() != Qt::RightButton) {
        m_dragPoint = global;
        m_dragging = true;
    } else if (type == QEvent::MouseMove && m_dragging) {
        // The window moves by the pointer's movement since the last event. For example, from
        // 100,100 to 110,95 moves it 10 right and 5 up.
        move(pos() + (global - m_dragPoint));
        m_dragPoint = global;
    } else if (type == QEvent::MouseButtonRelease) {
        m_dragging = false;
    }
    // Mouse events on the filtered parts are consumed. The close button is not filtered, so it
    // still gets its clicks.
    return true;
}
