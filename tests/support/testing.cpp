/*
 * Helpers for tests with windows: saving a widget's picture, and choosing a menu item with real
 * mouse clicks and waits.
 */
#include "testing.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace Testing {

QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(STAMPREEL_TEST_OUTPUT_DIR);
    // mkpath also makes missing parent folders and succeeds when the folder exists.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

bool chooseMenuItem(QMenuBar* bar, QMenu* menu, QAction* item, QMenu* submenu)
{
    // Clicks the centre of the menu's title in the bar; qWaitFor polls with a default timeout.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    if (!QTest::qWaitFor([&] { return menu->isVisible(); }))
        return false;
    QMenu* from = menu;
    if (submenu) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(submenu->menuAction()).center());
        if (!QTest::qWaitFor([&] { return submenu->isVisible(); }))
            return false;
        from = submenu;
    }
    QTest::mouseClick(from, Qt::LeftButton, {}, from->actionGeometry(item).center());
    // Clicking the item closes the whole chain, so the top menu hiding shows the choice was made.
    return QTest::qWaitFor([&] { return !menu->isVisible(); });
}

} // namespace Testing
