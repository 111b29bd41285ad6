/*
 * Shows a live preview picture of the watermark, built from the first selected video, or else the
 * first video in the list. TPreviewForm connects to every control and list change the picture
 * depends on. Each change goes through follow, which merges a burst of signals into one
 * PreviewController request on the next event-loop pass. The controller answers with either a PPM
 * picture, which imageFromPpm wraps without decoding, or a message. The picture then goes into
 * PreviewPicture, which fits it to its size with the aspect ratio kept.
 */
#include "preview.h"

#include "main.h"
#include "platform/paths.h"
#include "videolist/videolist.h"
#include "watermark/commandline.h"
#include "watermark/preview.h"
#include "watermark/watermarkoptions.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The encoder's binary PPM (8 bits per channel) as an image that shares the
// bytes: no decoding, no copy. Null when the data is not such an image.
QImage imageFromPpm(const QByteArray& ppm)
{
    // The header is read in order: "P6", then width, height and maximum, separated by whitespace.
    // Digit reading stops once the value reaches 2^20, which keeps the sizes small enough for the
    // int conversions below.
    qsizetype at = 0;
    auto skipBlanks = [&] {
        while (at < ppm.size() && QChar::isSpace(uchar(ppm[at])))
            ++at;
    };
    auto number = [&]() -> qint64 {
        skipBlanks();
        qint64 value = 0;
        const qsizetype start = at;
        while (at < ppm.size() && ppm[at] >= '0' && ppm[at] <= '9' && value < (1 << 20))
            value = value * 10 + (ppm[at++] - '0');
        // -1 marks that no digit was found, which the checks below then reject.
        return at == start ? -1 : value;
    };
    if (!ppm.startsWith("P6"))
        return {};
    at = 2;
    const qint64 width = number(), height = number(), maximum = number();
    if (width <= 0 || height <= 0 || maximum != 255 || at >= ppm.size() || !QChar::isSpace(uchar(ppm[at])))
        return {};
    ++at; // the one blank before the pixels
    // For example, "P6\n4 2\n255\n" needs at least 4 × 2 × 3 = 24 bytes after the header. Any
    // extra bytes are ignored.
    if (ppm.size() - at < width * height * 3)
        return {};
    // The heap copy of the byte array keeps the pixel bytes alive for as long as the image lives.
    // The deleter passed to QImage frees the copy when the last image sharing those bytes is
    // released.
    auto* keep = new QByteArray(ppm);
    return QImage(
        reinterpret_cast<const uchar*>(keep->constData() + at), int(width), int(height), int(width * 3),
        QImage::Format_RGB888, [](void* data) { delete static_cast<QByteArray*>(data); }, keep);
}

} // namespace

PreviewPicture::PreviewPicture(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewPicture::setImage(const QImage& image)
{
    m_image = image;
    // Clearing the cached scaled copy forces paintEvent to scale the new image again.
    m_scaled = QImage();
    update();
}

QRect PreviewPicture::pictureRect() const
{
    if (m_image.isNull())
        return {};
    // The image is letterboxed and centred. A 1920×1080 picture in a 400×300 widget is fitted to
    // 400×225 and placed 37 pixels from the top.
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PreviewPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    if (m_image.isNull())
        return;
    // Scaled once per size, not at every paint.
    const QRect target = pictureRect();
    if (m_scaled.size() != target.size())
        m_scaled = m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(target.topLeft(), m_scaled);
}

TPreviewForm::TPreviewForm(TAppForm& form) : QWidget(&form, Qt::Window), m_form(form)
{
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Preview - Stampreel"));
    // The window deletes itself when closed, so anything holding it must watch for its
    // destruction.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(form.ScaleDimension(640), form.ScaleDimension(400));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Picture = new PreviewPicture(this);
    Picture->setObjectName(QStringLiteral("Picture"));
    layout->addWidget(Picture, 1);
    // The message lies over the picture's place when there is no picture.
    auto* over = new QVBoxLayout(Picture);
    Message = new QLabel(Picture);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setAlignment(Qt::AlignCenter);
    Message->setWordWrap(true);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Message->setForegroundRole(QPalette::BrightText);
    over->addWidget(Message);
    Note = new QLabel(this);
    Note->setObjectName(QStringLiteral("Note"));
    Note->setWordWrap(true);
    Note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Note);

    // Escape closes it, as it does the program's other secondary windows.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    m_controller = new PreviewController(this);
    connect(m_controller, &PreviewController::pictureReady, this,
            [this](const QByteArray& ppm, const QString& note) {
                const QImage image = imageFromPpm(ppm);
                if (image.isNull()) {
                    Picture->setImage({});
                    Message->setText(QStringLiteral("The encoder's picture could not be read."));
                    Note->setText(QString());
                } else {
                    Picture->setImage(image);
                    Message->setText(QString());
                    QString text =
                        m_caption + QStringLiteral(" at %1 s").arg(m_controller->shownSecond(), 0, 'f', 1);
                    if (!note.isEmpty())
                        text += QStringLiteral("\n") + note;
                    Note->setText(text);
                }
                // shown is emitted for both outcomes, the readable picture and the unreadable one.
                emit shown();
            });
    connect(m_controller, &PreviewController::messageReady, this, [this](const QString& text) {
        // Never an old picture under new options.
        Picture->setImage({});
        Message->setText(text);
        Note->setText(QString());
        emit shown();
    });
    connect(m_controller, &PreviewController::updating, this, [this] {
        // While no picture is shown, the current message stays in place rather than being replaced
        // by "Updating...".
        if (!Picture->image().isNull())
            Note->setText(QStringLiteral("Updating..."));
    });

    // Everything the picture depends on.
    connect(form.Edit2, &QLineEdit::textChanged, this, &TPreviewForm::follow);
    connect(form.SpinEdit1, &QLineEdit::textChanged, this, &TPreviewForm::follow);
    connect(form.TextCornerGroup, &QButtonGroup::idToggled, this, &TPreviewForm::follow);
    connect(form.Edit3, &QLineEdit::textChanged, this, &TPreviewForm::follow);
    connect(form.ImageCornerGroup, &QButtonGroup::idToggled, this, &TPreviewForm::follow);
    // After the font buttons' own handlers, which were connected first.
    connect(form.BitBtn1, &QPushButton::clicked, this, &TPreviewForm::follow);
    connect(form.BitBtn2, &QPushButton::clicked, this, &TPreviewForm::follow);
    connect(form.ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TPreviewForm::follow);
    connect(form.Videos, &QAbstractItemModel::rowsInserted, this, &TPreviewForm::follow);
    connect(form.Videos, &QAbstractItemModel::rowsRemoved, this, &TPreviewForm::follow);
    connect(form.Videos, &QAbstractItemModel::modelReset, this, &TPreviewForm::follow);
    connect(form.Videos, &QAbstractItemModel::layoutChanged, this, &TPreviewForm::follow);
    // The first request is made when the window opens, without waiting for a change.
    follow();
}

TPreviewForm::~TPreviewForm() = default;

QImage TPreviewForm::picture() const
{
    // The picture is returned in RGB32 rather than the shared RGB888 format it is held in.
    return Picture->image().convertToFormat(QImage::Format_RGB32);
}

bool TPreviewForm::upToDate() const
{
    // The preview counts as behind while a follow is still queued, even if the controller itself
    // has nothing pending.
    return !m_followPending && m_controller->upToDate();
}

QString TPreviewForm::messageText() const
{
    return Message->text();
}

QString TPreviewForm::noteText() const
{
    return Note->text();
}

QString TPreviewForm::chosenVideo() const
{
    const QList<int> selected = m_form.selectedRows();
    if (!selected.isEmpty())
        return m_form.Videos->path(selected.first());
    // An empty list gives an empty path, which is still sent to the controller as the request.
    return m_form.Videos->count() > 0 ? m_form.Videos->path(0) : QString();
}

void TPreviewForm::follow()
{
    // One user action can send several signals (a corner click unchecks one
    // button, then checks another): they make one request, for the state
    // after all of them.
    if (m_followPending)
        return;
    m_followPending = true;
    // A zero-delay timer runs after the current signals have all been delivered, so the options
    // are read in their final state.
    QTimer::singleShot(0, this, [this] {
        m_followPending = false;
        const QString video = chosenVideo();
        // The caption is stored here for the note that pictureReady builds later.
        m_caption = QFileInfo(video).fileName();
        const QString local = LocalEncoder(Paths::programFolder());
        // When LocalEncoder returns an empty path, the plain program name "ffmpeg" is passed
        // instead.
        m_controller->request(video, m_form.currentOptions(), m_form.workFolder(),
                              local.isEmpty() ? QStringLiteral("ffmpeg") : local);
    });
}
