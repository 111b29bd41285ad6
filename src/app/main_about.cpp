// "About...".
#include "main.h"

#include "info/aboutwindow.h"
#include "platform/paths.h"

void TAppForm::About1Click()
{
    AboutWindowSetup setup;
    setup.product = m_app.AppProduct;
    setup.version = m_app.AppVersion;
    setup.programFolder = Paths::programFolder();
    // Owned by no window and freed by exec() when it closes.
    auto* box = new AboutWindow(desktop(), std::move(setup));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}
