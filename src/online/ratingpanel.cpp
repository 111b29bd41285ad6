/*
 * A framed, clickable panel that shows whether it is selected through the application palette's
 * highlight or button colours and a sunken or raised bevel. It emits clicked on a left-button
 * press and release inside it, and recolours itself when the application palette changes.
 */
#include "ratingpanel.h"

#include <QApplication>
#include <QMouseEvent>

RatingPanel::RatingPanel(QWidget* parent) : QFrame(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setLineWidth(1);
    applyLook();
}

void RatingPanel::setSelected(bool selected)
{
    // An unchanged value returns early, so no palette or frame is reset.
    if (m_selected == selected)
        return;
    m_selected = selected;
    applyLook();
}

void RatingPanel::applyLook()
{
    // Colours are read from the application palette each time, not from the panel's own palette,
    // which applyLook has already overwritten.
    const QPalette system = QApplication::palette();
    QPalette p = palette();
    p.setColor(QPalette::Window, system.color(m_selected ? QPalette::Highlight : QPalette::Button));
    p.setColor(QPalette::WindowText,
               system.color(m_selected ? QPalette::HighlightedText : QPalette::WindowText));
    setPalette(p);
    setFrameStyle(QFrame::Panel | (m_selected ? QFrame::Sunken : QFrame::Raised));
}

void RatingPanel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void RatingPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts when the button comes up over the panel it went down on.
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

void RatingPanel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // Without this step, a theme change would leave the old colours in place.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyLook();
}
