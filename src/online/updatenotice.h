#pragma once

// Role name              Object name
// (the window)           NewVer
// iconLabel              Image1
// headingLabel           Label1
// downloadLink           Label2
// closeButton            Button1
// hoverTimer             TimerLink
// closeTimer             TimerClose
// m_showTimer            TimerStart
// m_textStrip            Panel2
// frame (local)          Panel1
// buttonStrip (local)    Panel3

#include <QPoint>
#include <QPointer>
#include <QWidget>

class Desktop;
class QLabel;
class QPropertyAnimation;
class QTimer;
class QToolButton;

// The small borderless notice of a new version: top-right corner, always on
// top, no taskbar entry, a download link, closing by itself after about
// eleven seconds. Closing hides it; its owner destroys it.
class UpdateNotice : public QWidget {
    Q_OBJECT
public:
    // mainWindow gets the focus back once the notice is shown.
    UpdateNotice(Desktop& desktop, const QString& productName, const QString& currentVersion,
                 const QString& currentUrl, QWidget* mainWindow = nullptr);

    // The address the link opens: the download address when it is a web
    // address of a usable length, otherwise the maker's web site (an address
    // of another kind could make the desktop open or run a local file).
    static QString linkTarget(const QString& currentUrl);

    // Top 5, left = screen width - window width - 5.
    void placeOn(const QRect& screen);

    QLabel* iconLabel = nullptr;
    QLabel* headingLabel = nullptr;
    QLabel* downloadLink = nullptr;
    QToolButton* closeButton = nullptr;
    // Colours the link while the pointer is over it.
    QTimer* hoverTimer = nullptr;
    // Ticks the countdown once a second.
    QTimer* closeTimer = nullptr;

    // Ticks left until the notice closes by itself.
    qint64 closeCountdown = 11;
    bool dragging() const { return m_dragging; }

    void colourLink();
    void countDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the notice from the event loop and hands the keyboard back to
    // the main window.
    void appear();
    void openDownload();
    void animate(bool appearing);

    Desktop& m_desktop;
    QString m_currentUrl;
    QPointer<QWidget> m_mainWindow;
    QPointer<QPropertyAnimation> m_animation;
    QWidget* m_textStrip = nullptr;
    QTimer* m_showTimer = nullptr;
    bool m_dragging = false;
    QPoint m_dragPoint;
};
