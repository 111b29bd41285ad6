// Stampreel: stamps a text and image watermark onto a batch of videos.
#include "application.h"
#include "platform/qtdesktop.h"
#include "startup.h"

int main(int argc, char** argv)
{
    StampreelApplication app(argc, argv);
    app.terminateOnSignals();
    QtDesktop desktop;
    return RunStampreel(app, desktop);
}
