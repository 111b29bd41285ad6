#include "application.h"

#include "online/messages.h"
#include "platform/desktop.h"
#include "platform/failure.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // Nothing can be done about a full pipe; one byte already waiting is enough.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

StampreelApplication::StampreelApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Stampreel"));
    setOrganizationName(QStringLiteral("ZOMTRIX"));
    setDesktopFileName(QStringLiteral("stampreel"));
    // Closing the main window asks for termination itself; other windows
    // closing must not end the program.
    setQuitOnLastWindowClosed(false);
}

bool StampreelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const Failure& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void StampreelApplication::showError(const QString& message)
{
    if (!m_desktop)
        return;
    m_desktop->messageBox(activeWindow(), TranslateText(applicationName()),
                          TranslateText(ErrorBoxText(message)), Desktop::Icon::Error);
}

namespace {
std::atomic<bool> g_terminateRequested{false};
}

void StampreelApplication::requestTerminate()
{
    // Before the message loop runs (a box of start-up) exit() only ends the
    // nested loop of that box; the flag lets start-up end there too.
    g_terminateRequested.store(true);
    QCoreApplication::exit(0);
}

bool StampreelApplication::terminateRequested()
{
    return g_terminateRequested.load();
}

void StampreelApplication::terminateOnSignals(std::function<void()> handler)
{
    if (handler)
        m_onSignal = std::move(handler);
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (m_onSignal)
            m_onSignal();
        else
            requestTerminate();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(s, &sa, nullptr);
}
