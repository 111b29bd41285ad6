#pragma once

#include "rain.h"
#include "rainimage.h"

#include <QDialog>
#include <QMargins>
#include <QPoint>
#include <QSize>

#include <memory>

class Clock;
class Desktop;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

// What the about window shows and where it looks, given by whoever opens it.
struct AboutBoxSetup {
    QString product;              // AppProduct
    QString version;              // AppVersion
    QString programFolder;        // where license.txt lies
    const Clock* clock = nullptr; // steady tick count for the menu toggle; the system's when null
    RainRandom random;            // the rain's generator; a seeded one when empty
};

// The about window: product, version and icon on a black panel with the
// falling letters around it, an "Info" menu, the maker's link, and a picture
// behind the panel that a double-click on the icon uncovers.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    TAboutBox(Desktop& desktop, AboutBoxSetup setup, QWidget* parent = nullptr);
    ~TAboutBox() override;

    QFrame* Panel1 = nullptr;
    QLabel* Image2 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLabel* Label5 = nullptr;
    QFrame* PanelEgg = nullptr;
    QLabel* ImageEgg = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Credits1 = nullptr;
    QAction* Howtouninstall1 = nullptr;
    QAction* LicensePrivacyPolicy1 = nullptr;
    QTimer* tmTimer = nullptr;
    QTimer* TimerEgg = nullptr;

    Rain& rain() { return *m_rain; }
    const RainImage& rainImage() const { return m_rainImage; }
    bool dragging() const { return m_dragging; }

    // A design length at the window's resolution.
    int ScaleDimension(int x) const;

public slots:
    void FormResize();
    void tmTimerTimer();
    void Image1DblClick();
    void ImageEggDblClick();
    void TimerEggTimer();
    void BitBtn1Click();
    void BitBtn2Click();
    void Credits1Click();
    void Howtouninstall1Click();
    void LicensePrivacyPolicy1Click();
    void Label5Click();
    void HighDPIImageYukle();

    // Shows the menu under the button, unless this very menu closed under
    // it less than 100 ms ago: then the click was the one that closed it.
    void PopupBelowButton(QPushButton* button, QMenu* menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void InitRain();
    void buildControls();
    void FormMouseDown(QMouseEvent* event);
    void FormMouseMove(QMouseEvent* event);
    void FormMouseUp();
    qint64 tickCount() const;
    // The frame around the window as the window system reports it; none
    // before the window is shown.
    QMargins frameMargins() const;
    // Takes the rain's grid from the window's outer size and centres the
    // window with its frame, once the frame is known.
    void fitToFrame();

    Desktop& m_desktop;
    AboutBoxSetup m_setup;
    std::unique_ptr<Clock> m_ownClock;
    RainImage m_rainImage;
    std::unique_ptr<Rain> m_rain;
    bool m_dragging = false;
    QPoint m_dragFrom; // dx, dy: screen position at the last drag event
    bool m_screenWatched = false;
    QSize m_designSize; // the client size the window was made with
    bool m_fittedToFrame = false;
    QMargins m_frameMargins;
    bool m_movedByUser = false;

    // The pair last shown by PopupBelowButton and when its menu closed.
    QPushButton* m_lastPopupButton = nullptr;
    QMenu* m_lastPopupMenu = nullptr;
    qint64 m_lastPopupTime = 0;
};
