#pragma once

#include <QApplication>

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

    // Ask for termination when the session sends SIGTERM or SIGINT, as the
    // close box would.
    void terminateOnSignals();

private:
    Desktop* m_desktop = nullptr;
};

// The text of the error box: a full stop is added when the last character's
// code is above that of "." (so a letter or digit gets one, ".", "!" and ")"
// do not).
QString ErrorBoxText(const QString& message);
