#pragma once

#include "app/application.h"
#include "support/coretesting.h"

#include <QString>
#include <QTest>

class QWidget;

namespace Testing {

// Saves what the widget shows as PNG under the build's tests/output folder;
// returns the file's path.
QString saveScreenshot(QWidget* widget, const QString& name);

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
        Testing::useBuiltReader();                                                                           \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
