// The watermark options' handlers and the batch run.
#include "main.h"

#include "application.h"
#include "encoderprobe.h"

#include "online/messages.h"
#include "platform/desktop.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "videolist/videolist.h"
#include "watermark/batch.h"
#include "watermark/batchengine.h"
#include "watermark/batchestimate.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/consolerunner.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace {

// Progress bar steps per video, so that the bar also moves within one.
constexpr int StepsPerVideo = 100;

// After a termination signal the program ends within this time, even when the
// stopped encoder has not let go by then.
constexpr int TerminationGraceMilliseconds = 2700;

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
    o.fontFile = WatermarkFont::fileName();
    o.fontSize = ClampFontSize(ReadFontSize(SpinEdit1->text()));
    o.textCorner = Corner(qMax(0, TextCornerGroup->checkedId()));
    o.imagePath = Edit3->text();
    o.imageCorner = Corner(qMax(0, ImageCornerGroup->checkedId()));
    o.format = OutputFormat(qMax(0, ComboBox1->currentIndex()));
    o.destination = Edit1->text();
    o.encoder = OpenH2641->isChecked() ? EncoderChoice::OpenH264 : EncoderChoice::Mpeg4;
    return o;
}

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
    if (!m_services.encoderProbe)
        m_services.encoderProbe = std::make_shared<EncoderProbe>(EncoderProbe::programEncoder());
    EncoderProbe& probe = *m_services.encoderProbe;
    if (const std::optional<bool> known = probe.hasOpenH264()) {
        apply(*known);
        return;
    }
    if (m_encoderCheckStarted)
        return;
    m_encoderCheckStarted = true;
    // The menu item is the receiver, so nothing of a window that is gone is
    // touched.
    connect(&probe, &EncoderProbe::answered, OpenH2641, apply);
    probe.ask();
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
    try {
        WatermarkFont::setFileName(CopyFontFile(chosen, workFolder()));
    } catch (const Failure& e) {
        // The current font stays.
        m_desktop.messageBox(this, errorCaption(), TranslateText(e.message()), Desktop::Icon::Error);
        return;
    }
    setFontCaptions(true);
}

void TAppForm::BitBtn2Click()
{
    WatermarkFont::reset();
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
                                                     QStringLiteral("Select"), m_app.LastFolder);
    if (chosen.isEmpty())
        return;
    m_app.LastFolder = chosen.first();
    Edit1->setText(m_app.LastFolder);
}

void TAppForm::enterBusyState()
{
    m_batchRunning = true;
    Stop1->setEnabled(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ProgressBar1->setRange(0, Videos->count() * StepsPerVideo);
    ProgressBar1->setValue(0);
    ProgressBar1->setFormat(QStringLiteral("0%"));
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setVisible(true);
    setStatusText(QStringLiteral("Please wait..."));
    Button1->setEnabled(false);
}

void TAppForm::leaveBusyState()
{
    setStatusText(QString());
    Button1->setEnabled(true);
    ProgressBar1->setVisible(false);
    if (m_estimate)
        m_estimate->stop();
    QApplication::restoreOverrideCursor();
    m_batchRunning = false;
    Stop1->setEnabled(false);
    if (m_engine) {
        m_engine->deleteLater();
        m_engine = nullptr;
    }
    m_desktop.beep();
    if (m_exitAfterBatch)
        StampreelApplication::requestTerminate();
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

    // Every output is read back before it counts as OK: without the prober
    // each video would be encoded only to be thrown away.
    if (ProberMissing(Paths::programFolder())) {
        m_desktop.messageBox(
            this, errorCaption(),
            TranslateText(QStringLiteral("ffprobe was not found beside ffmpeg: it is needed to "
                                         "check each video the batch makes.")),
            Desktop::Icon::Error);
        return;
    }

    enterBusyState();
    Videos->clearStatuses();
    // A folder that cannot be made shows up as each video's encoder failure.
    QDir().mkpath(Edit1->text());
    QCoreApplication::processEvents();
    if (!m_batchRunning)
        return; // ended while the busy state was drawn

    const QString work = workFolder();
    BatchSource source;
    source.count = [this] { return Videos->count(); };
    source.path = [this](int i) { return Videos->path(i); };
    source.options = [this] { return currentOptions(); };
    BatchTools tools{work, EncoderProgram(Paths::programFolder(), work),
                     ProbeProgram(Paths::programFolder())};
    m_engine = new BatchEngine(source, tools, this);
    connect(m_engine, &BatchEngine::imageMissing, this, [this](int, const QString& image) {
        batchBox(TranslateText(QStringLiteral("Image file not found!")) + QStringLiteral("\r\r") + image);
    });
    if (!m_estimate) {
        m_estimate = new BatchEstimate([this] { return Videos->count(); },
                                       [this](int i) { return Videos->path(i); }, this);
        connect(m_estimate, &BatchEstimate::changed, ProgressBar1, &QProgressBar::setFormat);
    }
    connect(m_engine, &BatchEngine::progress, m_estimate, &BatchEstimate::progress);
    connect(m_engine, &BatchEngine::videoFinished, m_estimate,
            [this](const VideoOutcome& outcome) { m_estimate->videoFinished(outcome.index); });
    m_estimate->start(tools.probe);
    connect(m_engine, &BatchEngine::videoStarted, this,
            [this](int index, const QString&, const QString&, const QString& commandLine) {
                // Rows added meanwhile count too: the bar follows the list.
                ProgressBar1->setMaximum(Videos->count() * StepsPerVideo);
                ProgressBar1->setValue(index * StepsPerVideo);
                Memo1->setPlainText(commandLine);
            });
    connect(m_engine, &BatchEngine::progress, this, [this](int index, double done, double duration) {
        if (duration > 0)
            ProgressBar1->setValue(index * StepsPerVideo +
                                   int(qBound(0.0, done / duration, 1.0) * (StepsPerVideo - 1)));
    });
    connect(m_engine, &BatchEngine::videoFinished, this, &TAppForm::videoFinished);
    connect(m_engine, &BatchEngine::finished, this, [this] { leaveBusyState(); });
    m_engine->start();
}

void TAppForm::videoFinished(const VideoOutcome& outcome)
{
    log() = outcome.log;
    Memo1->setPlainText(outcome.log.text());
    // The row may have gone while a box was open; the outcome belongs to
    // whatever stands at this position now, as rows are addressed by it.
    if (outcome.index < Videos->count())
        Videos->setStatus(outcome.index, StatusText(outcome.status));
    ProgressBar1->setMaximum(Videos->count() * StepsPerVideo);
    ProgressBar1->setValue((outcome.index + 1) * StepsPerVideo);
    if (outcome.status == VideoOutcome::Status::Failed) {
        const QString text = outcome.fontMissing ? TranslateText(QStringLiteral("Font file not found!")) +
                                                       QStringLiteral("\r\r") + outcome.fontPath
                                                 : outcome.message;
        batchBox(text);
    }
}

void TAppForm::batchBox(const QString& text)
{
    ++m_batchBoxes;
    m_desktop.messageBox(this, errorCaption(), text, Desktop::Icon::Error);
    --m_batchBoxes;
}

void TAppForm::Stop1Click()
{
    if (m_engine)
        m_engine->stop();
}

void TAppForm::terminateProgram(bool stopBatch)
{
    if (!m_batchRunning) {
        StampreelApplication::requestTerminate();
        return;
    }
    // The batch ends first: played out to its last video, or stopped.
    m_exitAfterBatch = true;
    if (!stopBatch)
        return;
    if (m_engine)
        m_engine->stop();
    // The batch ends once the stopped encoder is gone. A box that is open
    // keeps it from ending: that box's event loop ends with the program's,
    // now, and so does any other after a while.
    if (m_batchBoxes > 0)
        StampreelApplication::requestTerminate();
    else
        QTimer::singleShot(TerminationGraceMilliseconds, qApp, &StampreelApplication::requestTerminate);
}
