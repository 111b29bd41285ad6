#include "app/main.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"

#include <QLineEdit>
#include <QSplitter>

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void screenshot()
    {
        ScriptedDesktop desktop;
        TAppForm form(desktop);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Testing::saveScreenshot(&form, QStringLiteral("main-window"));
        QCOMPARE(form.windowTitle(), QStringLiteral("ZOMTRIX - Stampreel"));
    }
};

STAMPREEL_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
