// The watermark options' handlers and the batch run.
#include "main.h"

#include "online/messages.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "videolist/videolist.h"
#include "watermark/batch.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <optional>

namespace {

// Progress bar steps per video, so that the bar also moves within one.
constexpr int StepsPerVideo = 100;

QString errorCaption()
{
    return TranslateText(QStringLiteral("ERROR"));
}

} // namespace

QString TAppForm::workFolder()
{
    if (WorkFolder.isEmpty())
        WorkFolder = WorkFolderFor(Paths::programFolder());
    return WorkFolder;
}

ConsoleLog& TAppForm::log()
{
    if (!m_log)
        m_log = std::make_shared<ConsoleLog>();
    return *m_log;
}

WatermarkOptions TAppForm::currentOptions() const
{
    WatermarkOptions o;
    o.text = Edit2->text();
    o.fontFile = App().FontFileName;
    o.fontSize = ClampFontSize(ReadFontSize(SpinEdit1->text()));
    o.textCorner = Corner(qMax(0, TextCornerGroup->checkedId()));
    o.imagePath = Edit3->text();
    o.imageCorner = Corner(qMax(0, ImageCornerGroup->checkedId()));
    o.format = OutputFormat(qMax(0, ComboBox1->currentIndex()));
    o.destination = Edit1->text();
    o.encoder = OpenH2641->isChecked() ? EncoderChoice::OpenH264 : EncoderChoice::Mpeg4;
    return o;
}

namespace {
// What the encoder said about OpenH264, once it has answered; asked once per
// process.
std::optional<bool> g_hasOpenH264;
} // namespace

void TAppForm::CheckEncoders()
{
    auto apply = [this](bool has) {
        if (has)
            return;
        const QString tip =
            TranslateText(QStringLiteral("The installed ffmpeg lacks the OpenH264 encoder (libopenh264)."));
        OpenH2641->setEnabled(false);
        OpenH2641->setStatusTip(tip);
        OpenH2641->setToolTip(tip);
        if (OpenH2641->isChecked())
            Mpeg41->setChecked(true);
    };
    if (g_hasOpenH264) {
        apply(*g_hasOpenH264);
        return;
    }
    if (m_encoderCheckStarted)
        return;
    m_encoderCheckStarted = true;
    // Owned by the application, so that a window closed early leaves the
    // encoder to answer in peace; the menu item is the receiver, so nothing
    // of a window that is gone is touched.
    auto* check = new QProcess(QCoreApplication::instance());
    check->setProcessChannelMode(QProcess::MergedChannels);
    check->setStandardInputFile(QProcess::nullDevice());
    connect(check, &QProcess::finished, check, &QObject::deleteLater);
    connect(check, &QProcess::finished, OpenH2641, [apply, check](int code, QProcess::ExitStatus status) {
        // Only a list the encoder gave in full can tell that it lacks one.
        if (status != QProcess::NormalExit || code != 0)
            return;
        g_hasOpenH264 = EncoderListHasOpenH264(QString::fromUtf8(check->readAll()));
        apply(*g_hasOpenH264);
    });
    const QString local = LocalEncoder(Paths::programFolder());
    const QString program = local.isEmpty() ? QStringLiteral("ffmpeg") : local;
    check->start(program, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
}

void TAppForm::Mpeg41Click()
{
    Mpeg41->setChecked(true);
}

void TAppForm::OpenH2641Click()
{
    OpenH2641->setChecked(true);
}

void TAppForm::setFontCaptions(bool chosenFont)
{
    QFont chosen = BitBtn1->font();
    chosen.setBold(chosenFont);
    BitBtn1->setFont(chosen);
    QFont standard = BitBtn2->font();
    standard.setBold(!chosenFont);
    BitBtn2->setFont(standard);
}

void TAppForm::BitBtn1Click()
{
    Desktop::FileDialog dialog;
    dialog.filter = QStringLiteral("True Type Font (*.ttf)");
    const QString chosen = m_desktop.pickFile(this, dialog);
    if (chosen.isEmpty())
        return;
    App().FontFileName = CopyFontFile(chosen, workFolder());
    setFontCaptions(true);
}

void TAppForm::BitBtn2Click()
{
    App().FontFileName = QStringLiteral("Font.ttf");
    setFontCaptions(false);
}

void TAppForm::BitBtn3Click()
{
    Desktop::FileDialog dialog;
    dialog.filter = QStringLiteral("Image File (*.png *.jpg *.jpeg *.bmp *.gif);;Any File (*)");
    const QString chosen = m_desktop.pickFile(this, dialog);
    if (!chosen.isEmpty())
        Edit3->setText(chosen);
}

void TAppForm::Button2Click()
{
    const QStringList chosen = m_desktop.pickFolders(this, QStringLiteral("Select folder:"),
                                                     QStringLiteral("Select"), App().LastFolder);
    if (chosen.isEmpty())
        return;
    App().LastFolder = chosen.first();
    Edit1->setText(App().LastFolder);
}

void TAppForm::enterBusyState()
{
    m_batchRunning = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ProgressBar1->setRange(0, Videos->count() * StepsPerVideo);
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(true);
    setStatusText(QStringLiteral("Please wait..."));
    Button1->setEnabled(false);
}

void TAppForm::leaveBusyState()
{
    setStatusText(QString());
    Button1->setEnabled(true);
    ProgressBar1->setVisible(false);
    QApplication::restoreOverrideCursor();
    m_batchRunning = false;
    m_desktop.beep();
}

void TAppForm::Button1Click()
{
    if (m_batchRunning)
        return;
    if (Videos->count() == 0) {
        m_desktop.messageBox(this, TranslateText(QStringLiteral("WARNING")),
                             TranslateText(QStringLiteral("Add video files!")), Desktop::Icon::Warning);
        return;
    }
    // START takes the focus, so that the font size box settles its value.
    Button1->setFocus(Qt::OtherFocusReason);
    if (Edit1->text().trimmed().isEmpty()) {
        m_desktop.messageBox(this, errorCaption(),
                             TranslateText(QStringLiteral("Destination folder is empty.")),
                             Desktop::Icon::Error);
        return;
    }

    enterBusyState();
    // Whatever happens, the window does not stay busy.
    struct BusyGuard {
        TAppForm* form;
        ~BusyGuard() { form->leaveBusyState(); }
    } busy{this};
    Videos->clearStatuses();
    // A folder that cannot be made shows up as each video's encoder failure.
    QDir().mkpath(Edit1->text());
    QCoreApplication::processEvents();

    const QString work = workFolder();
    const QString encoder = EncoderProgram(Paths::programFolder(), work);
    ConsoleLog& record = log();
    for (int i = 0; i < Videos->count(); ++i) {
        // Rows added meanwhile count too: the bar follows the list.
        ProgressBar1->setMaximum(Videos->count() * StepsPerVideo);
        const int base = i * StepsPerVideo;
        VideoHooks hooks;
        hooks.imageMissing = [this](const QString& image) {
            m_desktop.messageBox(this, errorCaption(),
                                 TranslateText(QStringLiteral("Image file not found!")) +
                                     QStringLiteral("\r\r") + image,
                                 Desktop::Icon::Error);
        };
        hooks.commandLine = [this](const QString& line) { Memo1->setPlainText(line); };
        hooks.progress = [this, base](double fraction) {
            ProgressBar1->setValue(base + int(fraction * (StepsPerVideo - 1)));
        };
        // The window keeps painting and its timers run; what the user does
        // waits until this video is done.
        hooks.idle = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };

        // A copy: rows may be added while the encoder runs.
        const QString input = Videos->path(i);
        const VideoOutcome outcome = ProcessVideo(input, currentOptions(), work, encoder, record, hooks);
        Memo1->setPlainText(record.text());
        // The row may have gone while a box was open; the outcome belongs to
        // whatever stands at this position now, as rows are addressed by it.
        if (i < Videos->count())
            Videos->setStatus(i, StatusText(outcome.status));
        if (outcome.status == VideoOutcome::Status::Failed) {
            const QString text = outcome.fontMissing ? TranslateText(QStringLiteral("Font file not found!")) +
                                                           QStringLiteral("\r\r") + outcome.fontPath
                                                     : outcome.message;
            m_desktop.messageBox(this, errorCaption(), text, Desktop::Icon::Error);
        }
        ProgressBar1->setValue(base + StepsPerVideo);
        QCoreApplication::processEvents();
    }
}
