#pragma once

#include "watermark/watermarkoptions.h"

#include <QString>
#include <QWidget>

#include <array>

class Desktop;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
struct AppValues;

// The right side of the main window: the "Text" and "Image" tabs, the output
// format, the destination folder and START. It holds the watermark options
// as the user set them and says so whenever any of them changes.
//
// Role                  Object name
// (the panel)           Panel4
// tabs                  PageControl1
// textTab, imageTab     TabSheet1, TabSheet2
// textEdit              Edit2
// changeFontButton      BitBtn1
// defaultFontButton     BitBtn2
// fontSizeEdit          SpinEdit1
// textCorner[Corner]    RadioButton1..4 (TopLeft, TopRight, BottomLeft, BottomRight)
// imageEdit             Edit3
// browseImageButton     BitBtn3
// imageCorner[Corner]   RadioButton5..8
// outputFormatCombo     ComboBox1
// destinationButton     Button2
// destinationEdit       Edit1
// startButton           Button1
class OptionsPanel : public QWidget {
    Q_OBJECT
public:
    // app: LastFolder follows the destination chosen.
    OptionsPanel(Desktop& desktop, AppValues& app, QWidget* parent = nullptr);

    // The options as the controls hold them now.
    WatermarkOptions currentOptions() const;
    void setEncoder(EncoderChoice encoder);
    // The Encoder menu's "Keep All Tracks" and "Quality".
    void setKeepTracks(bool keep);
    void setQuality(Quality quality);

    // Where the encoder runs and chosen fonts are kept: the program's folder,
    // or a per-user copy when that cannot be written. Found on first use;
    // may be set before (tests do).
    QString workFolder();
    void setWorkFolder(const QString& folder) { m_workFolder = folder; }

    // Fits the controls that follow the panel's width.
    void fitWidth();
    // The widths of the boxes at the panel's designed width.
    void resetWidths();

    QTabWidget* tabs = nullptr;
    QWidget* textTab = nullptr;
    QWidget* imageTab = nullptr;
    QLineEdit* textEdit = nullptr;
    QPushButton* changeFontButton = nullptr;
    QPushButton* defaultFontButton = nullptr;
    QLineEdit* fontSizeEdit = nullptr;
    std::array<QRadioButton*, 4> textCorner{};
    QButtonGroup* textCornerGroup = nullptr; // button ids are Corner values
    QLineEdit* imageEdit = nullptr;
    QPushButton* browseImageButton = nullptr;
    std::array<QRadioButton*, 4> imageCorner{};
    QButtonGroup* imageCornerGroup = nullptr; // button ids are Corner values
    QComboBox* outputFormatCombo = nullptr;
    QPushButton* destinationButton = nullptr;
    QLineEdit* destinationEdit = nullptr;
    QPushButton* startButton = nullptr;

public slots:
    // Picks a font file for the text; it is copied into the work folder.
    void chooseFont();
    // Back to the default font, Font.ttf.
    void useDefaultFont();
    void chooseImage();
    void chooseDestination();

signals:
    // Anything the watermark or the batch depends on changed.
    void optionsChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildTextTab();
    void buildImageTab();
    QButtonGroup* addCornerButtons(QWidget* sheet, int firstNumber, int top, std::array<QRadioButton*, 4>& buttons);
    void setFontCaptions(bool chosenFont);

    Desktop& m_desktop;
    AppValues& m_app;
    QString m_workFolder;
    EncoderChoice m_encoder = EncoderChoice::Mpeg4;
    bool m_keepTracks = false;
    Quality m_quality = Quality::EncoderDefault;
};
