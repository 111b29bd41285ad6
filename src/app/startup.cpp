#include "startup.h"

#include "application.h"
#include "mainwindow.h"
#include "platform/applock.h"

#include <memory>

int RunStampreel(StampreelApplication& app, Desktop& desktop)
{
    // Held for the life of the process; others may test for it. A second copy
    // that cannot take it runs all the same.
    static AppLock lock(QStringLiteral("ZOMTRIX_Stampreel"));
    app.setDesktop(&desktop);
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/stampreel.svg")));
    auto form = std::make_unique<MainWindow>(desktop);
    // Asked to end while start-up showed a box: end now, as the running
    // program would, rather than open the window.
    if (StampreelApplication::terminateRequested()) {
        form.reset();
        app.setDesktop(nullptr);
        return 0;
    }
    form->start();
    // A termination signal stops a running batch instead of waiting for it.
    app.setTerminationHandler([&form] { form->terminateProgram(true); });
    form->show();
    const int code = app.exec();
    app.setTerminationHandler({});
    form.reset();
    app.setDesktop(nullptr);
    return code;
}
