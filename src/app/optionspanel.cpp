/*
 * Builds the options panel, collects its settings into a WatermarkOptions and handles its font,
 * image and folder pickers. Every control is placed at a fixed design position and size, passed
 * through scaled(). Only fitWidth and resizeEvent stretch anything to the panel's actual width.
 * The constructor builds both tabs first, because its connections need the buttons and groups that
 * the tab builders create. Every edit box, corner group and the format box forwards its change to
 * optionsChanged. The encoder, quality and track settings never pass through a control: they are
 * set from outside, and each setter emits the same signal only when its value actually changes.
 */
#include "optionspanel.h"

#include "fontsizebox.h"
#include "mainwindow.h"
#include "startbutton.h"
#include "watermarkfont.h"

#include "online/messages.h"
#include "online/service.h"
#include "platform/desktop.h"
#include "platform/failure.h"
#include "platform/icons.h"
#include "platform/paths.h"
#include "platform/scaling.h"
#include "watermark/workfolder.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

using Scaling::pixelFont;
using Scaling::scaled;

namespace {

// Positions are design pixels, scaled like every other control, and adjustSize then fits the label
// to its caption in the given font.
QLabel* addLabel(const QString& caption, const char* objectName, const QFont& font, QWidget* parent, int left,
                 int top)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setFont(font);
    label->move(scaled(left), scaled(top));
    label->adjustSize();
    return label;
}

} // namespace

OptionsPanel::OptionsPanel(Desktop& desktop, AppValues& app, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_app(app)
{
    setObjectName(QStringLiteral("Panel4"));
    const QFont big = pixelFont(font(), 16);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    tabs->setFont(big);
    tabs->setIconSize(QSize(16, 16));
    tabs->setGeometry(0, 0, scaled(232), scaled(225));
    buildTextTab();
    buildImageTab();
    // The Text tab is the one shown at first, even though the Image tab was added after it.
    tabs->setCurrentWidget(textTab);

    addLabel(QStringLiteral("Output:"), "Label1", big, this, 6, 231);

    outputFormatCombo = new QComboBox(this);
    outputFormatCombo->setObjectName(QStringLiteral("ComboBox1"));
    outputFormatCombo->setFont(big);
    outputFormatCombo->addItems(OutputFormatLabels());
    // currentOptions turns the row index straight into an OutputFormat, so the order of
    // OutputFormatLabels must follow the enum's order. The signal is connected only afterwards, so
    // setting index 0 here emits nothing.
    outputFormatCombo->setCurrentIndex(0);
    // Only the height is left at the combo's natural size hint instead of a scaled design value.
    outputFormatCombo->setGeometry(scaled(6), scaled(256), scaled(211), outputFormatCombo->sizeHint().height());

    addLabel(QStringLiteral("Destination:"), "Label2", big, this, 6, 292);

    destinationButton = new QPushButton(this);
    destinationButton->setObjectName(QStringLiteral("Button2"));
    destinationButton->setIcon(Icons::get(QStringLiteral("folder32")));
    destinationButton->setIconSize(QSize(16, 16));
    destinationButton->setToolTip(QStringLiteral("Change Destination Folder"));
    destinationButton->setGeometry(scaled(6), scaled(318), scaled(26), scaled(25));

    destinationEdit = new QLineEdit(this);
    destinationEdit->setObjectName(QStringLiteral("Edit1"));
    destinationEdit->setFont(big);
    destinationEdit->setGeometry(scaled(35), scaled(317), scaled(181), scaled(27));
    destinationEdit->setAcceptDrops(false); // dropped files go to the list, not into a box

    // The StartButton pointer is kept separately because setIconLeft is called through it, which
    // the QPushButton member cannot reach.
    auto* start = new StartButton(QStringLiteral("START"), this);
    startButton = start;
    startButton->setObjectName(QStringLiteral("Button1"));
    startButton->setFont(pixelFont(font(), 19));
    startButton->setIcon(
        Icons::withDisabled(QStringLiteral("sign-right"), QStringLiteral("sign-right-gray"), QSize(16, 16)));
    startButton->setIconSize(QSize(16, 16));
    start->setIconLeft(scaled(5));
    startButton->setGeometry(scaled(6), scaled(350), scaled(211), scaled(37));

    // These senders exist only because buildTextTab and buildImageTab ran above, so the
    // connections must stay after those calls.
    connect(changeFontButton, &QPushButton::clicked, this, &OptionsPanel::chooseFont);
    connect(defaultFontButton, &QPushButton::clicked, this, &OptionsPanel::useDefaultFont);
    connect(browseImageButton, &QPushButton::clicked, this, &OptionsPanel::chooseImage);
    connect(destinationButton, &QPushButton::clicked, this, &OptionsPanel::chooseDestination);

    // Everything a watermark depends on. The font buttons say so from their
    // handlers, once the font has changed.
    for (QLineEdit* edit : {textEdit, fontSizeEdit, imageEdit, destinationEdit})
        connect(edit, &QLineEdit::textChanged, this, &OptionsPanel::optionsChanged);
    // idToggled fires both for the button being unchecked and for the one being checked, so a
    // single corner click emits optionsChanged twice.
    for (QButtonGroup* group : {textCornerGroup, imageCornerGroup})
        connect(group, &QButtonGroup::idToggled, this, &OptionsPanel::optionsChanged);
    // This is connected only after the initial setCurrentIndex(0), so building the panel does not
    // announce a change.
    connect(outputFormatCombo, &QComboBox::currentIndexChanged, this, &OptionsPanel::optionsChanged);
}

void OptionsPanel::buildTextTab()
{
    const QFont small = pixelFont(font(), 11);
    const QFont big = pixelFont(font(), 16);

    // The sheet is created without a parent, and addTab takes it into the tab widget.
    textTab = new QWidget;
    textTab->setObjectName(QStringLiteral("TabSheet1"));
    textTab->setFont(small);
    tabs->addTab(textTab, Icons::get(QStringLiteral("insert_text")), QStringLiteral("Text"));

    textEdit = new QLineEdit(MakerService::domain(), textTab);
    textEdit->setObjectName(QStringLiteral("Edit2"));
    textEdit->setFont(big);
    textEdit->setGeometry(scaled(3), scaled(15), scaled(211), scaled(27));
    textEdit->setAcceptDrops(false);

    changeFontButton = new QPushButton(QStringLiteral("Change Font..."), textTab);
    changeFontButton->setObjectName(QStringLiteral("BitBtn1"));
    changeFontButton->setGeometry(scaled(3), scaled(48), scaled(102), scaled(25));

    defaultFontButton = new QPushButton(QStringLiteral("Default Font"), textTab);
    defaultFontButton->setObjectName(QStringLiteral("BitBtn2"));
    defaultFontButton->setFont(pixelFont(small, 11, true));
    defaultFontButton->setGeometry(scaled(112), scaled(48), scaled(102), scaled(25));

    addLabel(QStringLiteral("Font Size:"), "Label5", small, textTab, 4, 84);

    fontSizeEdit = new FontSizeBox(textTab);
    fontSizeEdit->setObjectName(QStringLiteral("SpinEdit1"));
    fontSizeEdit->setFont(pixelFont(small, 12));
    // The size starts as the text "24", and currentOptions later reads and clamps it like anything
    // the user types.
    fontSizeEdit->setText(QStringLiteral("24"));
    fontSizeEdit->setGeometry(scaled(57), scaled(80), scaled(156), scaled(23));

    addLabel(QStringLiteral("Watermark Location:"), "Label4", big, textTab, 3, 109);

    // The text corners are numbered RadioButton1 to 4, starting at design row 139.
    textCornerGroup = addCornerButtons(textTab, 1, 139, textCorner);
}

void OptionsPanel::buildImageTab()
{
    const QFont small = pixelFont(font(), 11);
    const QFont big = pixelFont(font(), 16);

    imageTab = new QWidget;
    imageTab->setObjectName(QStringLiteral("TabSheet2"));
    imageTab->setFont(small);
    tabs->addTab(imageTab, Icons::get(QStringLiteral("image")), QStringLiteral("Image"));

    imageEdit = new QLineEdit(QStringLiteral("[None]"), imageTab);
    imageEdit->setObjectName(QStringLiteral("Edit3"));
    imageEdit->setFont(big);
    imageEdit->setGeometry(scaled(3), scaled(15), scaled(211), scaled(27));
    imageEdit->setAcceptDrops(false);

    browseImageButton = new QPushButton(QStringLiteral("Browse..."), imageTab);
    browseImageButton->setObjectName(QStringLiteral("BitBtn3"));
    browseImageButton->setGeometry(scaled(3), scaled(48), scaled(211), scaled(25));

    addLabel(QStringLiteral("Watermark Location:"), "Label3", big, imageTab, 3, 93);

    // The image corners continue the numbering with RadioButton5 to 8, one row higher at design
    // row 123.
    imageCornerGroup = addCornerButtons(imageTab, 5, 123, imageCorner);
}

QButtonGroup* OptionsPanel::addCornerButtons(QWidget* sheet, int firstNumber, int top,
                                             std::array<QRadioButton*, 4>& buttons)
{
    // Two rows of two, in the order of the corners; the first starts checked.
    // Wider than their 85-pixel design so that "Bottom - Right" is not cut off
    // in the desktop's font.
    auto* group = new QButtonGroup(this);
    // Index i gives both the position and the group id. With top = 139, buttons 0 and 1 sit at x =
    // 3 and x = 118 on row 139, and buttons 2 and 3 sit at the same x values on row 162. Because
    // the id equals i, checkedId reads back directly as a Corner.
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(CornerCaption(Corner(i)), sheet);
        r->setObjectName(QStringLiteral("RadioButton%1").arg(firstNumber + i));
        r->setGeometry(scaled(i % 2 == 0 ? 3 : 118), scaled(top + (i / 2) * 23), scaled(105), scaled(17));
        group->addButton(r, i);
        buttons[i] = r;
    }
    // Checking one button of each group here, before any connection exists, means a corner is
    // always selected from the start.
    buttons[0]->setChecked(true);
    return group;
}

WatermarkOptions OptionsPanel::currentOptions() const
{
    WatermarkOptions o;
    o.text = textEdit->text();
    o.fontFile = WatermarkFont::fileName();
    o.fontSize = ClampFontSize(ReadFontSize(fontSizeEdit->text()));
    // checkedId returns -1 when no button is checked; qMax turns that into the first corner. The
    // same guard maps the combo's -1 (no current item) to the first format.
    o.textCorner = Corner(qMax(0, textCornerGroup->checkedId()));
    o.imagePath = imageEdit->text();
    o.imageCorner = Corner(qMax(0, imageCornerGroup->checkedId()));
    o.format = OutputFormat(qMax(0, outputFormatCombo->currentIndex()));
    o.destination = destinationEdit->text();
    // These three come from the setters rather than from any control on this panel.
    o.encoder = m_encoder;
    o.keepTracks = m_keepTracks;
    o.quality = m_quality;
    return o;
}

void OptionsPanel::setEncoder(EncoderChoice encoder)
{
    // Setting the value it already has emits nothing, so choosing the same menu item again causes
    // no rebuild downstream.
    if (encoder == m_encoder)
        return;
    m_encoder = encoder;
    emit optionsChanged();
}

void OptionsPanel::setKeepTracks(bool keep)
{
    if (keep == m_keepTracks)
        return;
    m_keepTracks = keep;
    emit optionsChanged();
}

void OptionsPanel::setQuality(Quality quality)
{
    if (quality == m_quality)
        return;
    m_quality = quality;
    emit optionsChanged();
}

QString OptionsPanel::workFolder()
{
    // An empty string means the folder has not been found yet. Once it is found, or set by
    // setWorkFolder, it is kept for the rest of the panel's life.
    if (m_workFolder.isEmpty())
        m_workFolder = WorkFolderFor(Paths::programFolder());
    return m_workFolder;
}

void OptionsPanel::fitWidth()
{
    // The edit starts 35 design pixels in and keeps a 10-pixel right margin, hence 45. Scaled by 1
    // and with a panel 300 wide, it becomes 255 wide and ends at 290. The text box keeps 3 pixels
    // on the left and 7 on the right of its tab.
    destinationEdit->resize(width() - scaled(45), destinationEdit->height());
    textEdit->resize(textTab->width() - scaled(10), textEdit->height());
}

void OptionsPanel::resetWidths()
{
    // These are the same design widths buildTextTab and the constructor gave the two boxes.
    destinationEdit->resize(scaled(181), destinationEdit->height());
    textEdit->resize(scaled(211), textEdit->height());
}

// Only the width follows the panel; the tabs keep their built height.
void OptionsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Top-aligned: the tabs span the panel less its 3-pixel margin.
    tabs->resize(width() - scaled(3), tabs->height());
}

// The button for the font in use gets the bold face and the other button loses it.
void OptionsPanel::setFontCaptions(bool chosenFont)
{
    QFont chosen = changeFontButton->font();
    chosen.setBold(chosenFont);
    changeFontButton->setFont(chosen);
    QFont standard = defaultFontButton->font();
    standard.setBold(!chosenFont);
    defaultFontButton->setFont(standard);
}

void OptionsPanel::chooseFont()
{
    Desktop::FileDialog dialog;
    dialog.filter = QStringLiteral("True Type Font (*.ttf)");
    // An empty result means the dialog was cancelled, and nothing changes.
    const QString chosen = m_desktop.pickFile(this, dialog);
    if (chosen.isEmpty())
        return;
    try {
        // The font is copied into the work folder first, and only the copy's name is recorded as
        // the watermark font.
        WatermarkFont::setFileName(CopyFontFile(chosen, workFolder()));
    } catch (const Failure& e) {
        // The current font stays.
        m_desktop.messageBox(this, TranslateText(QStringLiteral("ERROR")), TranslateText(e.message()),
                             Desktop::Icon::Error);
        // Leaving at this point skips both the caption change and the signal, so nothing claims a
        // font that was never set.
        return;
    }
    setFontCaptions(true);
    emit optionsChanged();
}

void OptionsPanel::useDefaultFont()
{
    // This step runs on every click and emits optionsChanged even when the default font is already
    // in use.
    WatermarkFont::reset();
    setFontCaptions(false);
    emit optionsChanged();
}

void OptionsPanel::chooseImage()
{
    Desktop::FileDialog dialog;
    dialog.filter = QStringLiteral("Image File (*.png *.jpg *.jpeg *.bmp *.gif);;Any File (*)");
    const QString chosen = m_desktop.pickFile(this, dialog);
    // No explicit emit is needed here, because setText fires textChanged, which is already
    // connected to optionsChanged.
    if (!chosen.isEmpty())
        imageEdit->setText(chosen);
}

void OptionsPanel::chooseDestination()
{
    const QStringList chosen = m_desktop.pickFolders(this, QStringLiteral("Select folder:"),
                                                     QStringLiteral("Select"), m_app.LastFolder);
    if (chosen.isEmpty())
        return;
    // m_app refers to the window's own values, so the next folder picker anywhere starts at this
    // folder. Only the first of several chosen folders is used.
    m_app.LastFolder = chosen.first();
    destinationEdit->setText(m_app.LastFolder);
}
