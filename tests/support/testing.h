#pragma once

#include "app/application.h"
#include "support/coretesting.h"

#include <QString>
#include <QTest>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace Testing {

// Saves what the widget shows as PNG under the build's tests/output folder;
// returns the file's path.
QString saveScreenshot(QWidget* widget, const QString& name);

// Chooses an item as a person does with the mouse: opens the menu from the
// menu bar, then the submenu when one is given, and clicks the item. False
// when a menu did not open or close.
bool chooseMenuItem(QMenuBar* bar, QMenu* menu, QAction* item, QMenu* submenu = nullptr);

} // namespace Testing

// Like QTEST_MAIN, but with the program's own application object, so that
// escaped failures reach the error box as in the program. A main window a
// test makes starts no background work (no update check, no encoder probe)
// unless the test calls its start().
#define STAMPREEL_TEST_MAIN(TestObject)                                                                      \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        StampreelApplication app(argc, argv);                                                                \
        Testing::clearProxySettings();                                                                       \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
