/*
 * Paints the button through the style with its icon removed, then paints the icon itself at
 * m_iconLeft, centred vertically and greyed when disabled.
 */
#include "startbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

StartButton::StartButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void StartButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QIcon icon = option.icon;
    option.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, option);
    const QSize size = iconSize();
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    // In a button 30 pixels high, a 16-pixel icon is drawn at y = 7.
    icon.paint(&p, QRect(QPoint(m_iconLeft, (height() - size.height()) / 2), size), Qt::AlignCenter, mode);
}
