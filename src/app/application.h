#pragma once

#include <QApplication>
#include <functional>

class Desktop;

// The application object: title "Stampreel", and the error box for any
// failure that escapes a handler, after which the program goes on.
class StampreelApplication : public QApplication {
    Q_OBJECT
public:
    StampreelApplication(int& argc, char** argv);

    void setDesktop(Desktop* desktop) { m_desktop = desktop; }
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the error box for an escaped failure.
    void showError(const QString& message);

    // Ends the event loop; a handler that is running finishes first. Asked
    // during start-up, start-up ends without running the loop.
    static void requestTerminate();
    // Whether termination was asked for in this process.
    static bool terminateRequested();

    // Handles SIGTERM, SIGINT, SIGHUP and SIGQUIT (a logout, a shutdown,
    // kill) on the event loop: with the handler given, or else by asking for
    // termination.
    void terminateOnSignals(std::function<void()> handler = {});
    void setTerminationHandler(std::function<void()> handler) { m_onSignal = std::move(handler); }

private:
    Desktop* m_desktop = nullptr;
    std::function<void()> m_onSignal;
};

// The text of the error box: a full stop is added when the last character's
// code is above that of "." (so a letter or digit gets one, ".", "!" and ")"
// do not).
QString ErrorBoxText(const QString& message);
