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
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

PreviewPicture::PreviewPicture(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewPicture::setImage(const QImage& image)
{
    m_image = image;
    update();
}

QRect PreviewPicture::pictureRect() const
{
    if (m_image.isNull())
        return {};
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PreviewPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

TPreviewForm::TPreviewForm(TAppForm& form) : QWidget(&form, Qt::Window), m_form(form)
{
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Preview - Stampreel"));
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

    m_controller = new PreviewController(this);
    connect(m_controller, &PreviewController::pictureReady, this,
            [this](const QByteArray& ppm, const QString& note) {
                QImage image = QImage::fromData(ppm, "PPM").convertToFormat(QImage::Format_RGB32);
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
        if (!Picture->image().isNull())
            Note->setText(QStringLiteral("Updating..."));
    });

    // Everything the picture depends on.
    connect(form.Edit2, &QLineEdit::textChanged, this, &TPreviewForm::follow);
    connect(form.SpinEdit1, &QSpinBox::valueChanged, this, &TPreviewForm::follow);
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
    follow();
}

TPreviewForm::~TPreviewForm() = default;

QImage TPreviewForm::picture() const
{
    return Picture->image();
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
    return m_form.Videos->count() > 0 ? m_form.Videos->path(0) : QString();
}

void TPreviewForm::follow()
{
    const QString video = chosenVideo();
    m_caption = QFileInfo(video).fileName();
    const QString local = LocalEncoder(Paths::programFolder());
    m_controller->request(video, m_form.currentOptions(), m_form.workFolder(),
                          local.isEmpty() ? QStringLiteral("ffmpeg") : local);
}
