#pragma once
// What every test may use, windows or not: the built program's folder and a
// network free of proxies. Logic tests need no more, and start without a
// display.

#include <QCoreApplication>
#include <QString>
#include <QTest>

namespace Testing {

// The folder of the built program (with Font.ttf and license.txt).
QString programFolder();

// Tests talk to servers on 127.0.0.1 only: a proxy from the environment
// would stand between them, for this process and the programs it starts.
void clearProxySettings();
// Points the program's parts at the media reader of this build (they look
// beside the running executable, which is the test here), unless
// STAMPREEL_READER is set already.
void useBuiltReader();

} // namespace Testing

// QTEST_GUILESS_MAIN with the proxies cleared: for tests of the logic
// libraries, which link no GUI library.
#define STAMPREEL_CORE_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QCoreApplication app(argc, argv);                                                                    \
        Testing::clearProxySettings();                                                                       \
        Testing::useBuiltReader();                                                                           \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
