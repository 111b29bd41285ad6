/*
 * Loads icons by name from the program's SVG resources, for example "exit" from
 * ":/icons/exit.svg".
 */
#include "icons.h"

namespace Icons {

QIcon get(const QString& name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

QIcon withDisabled(const QString& name, const QString& disabledName, QSize size)
{
    QIcon icon;
    // Both states are rendered once at the given size, so the icon has no image for any other
    // size.
    icon.addPixmap(get(name).pixmap(size), QIcon::Normal);
    icon.addPixmap(get(disabledName).pixmap(size), QIcon::Disabled);
    return icon;
}

} // namespace Icons
