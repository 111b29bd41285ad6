#pragma once

#include <QPointer>
#include <QWidget>

class Desktop;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QTimer;
class QToolButton;

// The small borderless notice of a new version: top-right corner, always on
// top, no taskbar entry, a download link, closing by itself after about
// eleven seconds. Closing hides it; its owner destroys it.
class TNewVer : public QWidget {
    Q_OBJECT
public:
    // mainWindow gets the focus back once the notice is shown.
    TNewVer(Desktop& desktop, const QString& productName, const QString& currentVersion,
            const QString& currentUrl, QWidget* mainWindow = nullptr);

    // The address the link opens: the download address when it is a web
    // address of a usable length, otherwise the maker's web site (an address
    // of another kind could make the desktop open or run a local file).
    static QString linkTarget(const QString& currentUrl);

    // Top 5, left = screen width - window width - 5.
    void placeOn(const QRect& screen);

    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* Panel3 = nullptr;
    QToolButton* Button1 = nullptr;
    QTimer* TimerStart = nullptr;
    QTimer* TimerLink = nullptr;
    QTimer* TimerClose = nullptr;

    qint64 CloseCountdown = 11;
    bool dragging = false;
    QPoint dragPoint;

    void TimerStartTimer();
    void TimerLinkTimer();
    void TimerCloseTimer();
    void Label2Click();
    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animate(bool appearing);

    Desktop& m_desktop;
    QString m_currentUrl;
    QPointer<QWidget> m_mainWindow;
    QPointer<QPropertyAnimation> m_animation;
};
