#pragma once

// Role name              Object name
// (the window)           AboutBox
// contentPanel           Panel1
// logoLabel              Image2
// iconBevel (local)      Bevel1
// iconLabel              Image1
// versionLabel           Label2
// okButton               BitBtn1
// infoButton             BitBtn2
// linkLabel              Label5
// picturePanel           PanelEgg
// pictureLabel           ImageEgg
// infoMenu               PopupMenu1
// creditsAction          Credits1
// uninstallAction        Howtouninstall1
// licenseAction          LicensePrivacyPolicy1
// rainTimer              tmTimer
// slideTimer             TimerEgg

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
struct AboutWindowSetup {
    QString product;              // AppProduct
    QString version;              // AppVersion
    QString programFolder;        // where license.txt lies
    const Clock* clock = nullptr; // steady tick count for the menu toggle; the system's when null
    RainRandom random;            // the rain's generator; a seeded one when empty
};

// The about window: product, version and icon on a black panel with the
// falling letters around it, an "Info" menu, the maker's link, and a picture
// behind the panel that a double-click on the icon uncovers.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    AboutWindow(Desktop& desktop, AboutWindowSetup setup, QWidget* parent = nullptr);
    ~AboutWindow() override;

    QFrame* contentPanel = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* iconLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* infoButton = nullptr;
    QLabel* linkLabel = nullptr;
    QFrame* picturePanel = nullptr;
    QLabel* pictureLabel = nullptr;
    QMenu* infoMenu = nullptr;
    QAction* creditsAction = nullptr;
    QAction* uninstallAction = nullptr;
    QAction* licenseAction = nullptr;
    // Steps the falling letters.
    QTimer* rainTimer = nullptr;
    // Slides the content panel off to the right, uncovering the picture.
    QTimer* slideTimer = nullptr;

    Rain& rain() { return *m_rain; }
    const RainImage& rainImage() const { return m_rainImage; }
    bool dragging() const { return m_dragging; }

public slots:
    void stepRain();
    // A double-click on the icon: the picture shows and the panel slides away.
    void uncoverPicture();
    // A double-click on the picture, once the slide is over: the panel comes back.
    void coverPicture();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A design length at the window's resolution.
    int scaleDimension(int x) const;
    void buildControls();
    // Texts, images and the rain, once the controls are there.
    void setUpContents();
    // Takes the rain's grid and starts its timer.
    void startRain();
    // A new size: the backing image takes it and the drops are seeded anew
    // on the grid the rain already has.
    void fitRainToSize();
    // Draws the stored images at the window's pixel ratio.
    void loadImages();
    void slidePanel();
    void showInfoMenu();
    void showCredits();
    void showUninstallHelp();
    void openLicense();
    void openWebSite();
    // Shows the menu under the button, unless this very menu closed under
    // it less than 100 ms ago: then the click was the one that closed it.
    void popupBelowButton(QPushButton* button, QMenu* menu);
    void startDrag(QMouseEvent* event);
    void dragTo(QMouseEvent* event);
    void endDrag();
    qint64 tickCount() const;
    // The frame around the window as the window system reports it; none
    // before the window is shown.
    QMargins frameMargins() const;
    // Takes the rain's grid from the window's outer size and centres the
    // window with its frame, once the frame is known.
    void fitToFrame();

    Desktop& m_desktop;
    AboutWindowSetup m_setup;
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

    // The pair last shown by popupBelowButton and when its menu closed.
    QPushButton* m_lastPopupButton = nullptr;
    QMenu* m_lastPopupMenu = nullptr;
    qint64 m_lastPopupTime = 0;
};
