/*
 * Builds the preview window: a picture area, a message laid over it and a note under it, all fed
 * by a PreviewController. Changes to the options panel and to the video list's selection and rows
 * all go to follow(), which waits for the event loop and then asks the controller for the chosen
 * row under the current options. The controller answers with a PPM picture and a note, or with a
 * message. The window turns these into the widgets' contents and emits shown() after each one.
 */
#include "previewwindow.h"

#include "mainwindow.h"
#include "optionspanel.h"
#include "previewpicture.h"
#include "videolistpanel.h"
#include "platform/paths.h"
#include "videolist/videolist.h"
#include "watermark/commandline.h"
#include "watermark/previewcontroller.h"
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
    // The parse position, shared by both helpers and advanced as the header is read.
    qsizetype at = 0;
    auto skipBlanks = [&] {
        while (at < ppm.size() && QChar::isSpace(uchar(ppm[at])))
            ++at;
    };
    auto number = [&]() -> qint64 {
        skipBlanks();
        qint64 value = 0;
        const qsizetype start = at;
        // Digits stop being read once the value reaches 1 << 20, so width * height * 3 below
        // cannot overflow qint64. A call that finds no digit gives -1.
        while (at < ppm.size() && ppm[at] >= '0' && ppm[at] <= '9' && value < (1 << 20))
            value = value * 10 + (ppm[at++] - '0');
        return at == start ? -1 : value;
    };
    if (!ppm.startsWith("P6"))
        return {};
    at = 2;
    const qint64 width = number(), height = number(), maximum = number();
    // Only 255 is accepted as the maximum, so each channel is one byte, as Format_RGB888 expects.
    if (width <= 0 || height <= 0 || maximum != 255 || at >= ppm.size() || !QChar::isSpace(uchar(ppm[at])))
        return {};
    ++at; // the one blank before the pixels
    // For example, "P6 4 2 255\n" must be followed by at least 4 * 2 * 3 = 24 bytes; any extra
    // bytes are ignored.
    if (ppm.size() - at < width * height * 3)
        return {};
    // The heap copy keeps the bytes alive for as long as the image or any copy of it exists; the
    // cleanup function passed with it deletes that copy then. Because the data is passed as const,
    // the buffer itself is never written.
    auto* keep = new QByteArray(ppm);
    return QImage(
        reinterpret_cast<const uchar*>(keep->constData() + at), int(width), int(height), int(width * 3),
        QImage::Format_RGB888, [](void* data) { delete static_cast<QByteArray*>(data); }, keep);
}

} // namespace

PreviewWindow::PreviewWindow(MainWindow& mainWindow)
    : QWidget(&mainWindow, Qt::Window), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Preview - Stampreel"));
    // Closing the window, by Escape or otherwise, also destroys it, which removes its connections
    // to the main window's signals.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(mainWindow.ScaleDimension(640), mainWindow.ScaleDimension(400));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    pictureView = new PreviewPicture(this);
    pictureView->setObjectName(QStringLiteral("Picture"));
    layout->addWidget(pictureView, 1);
    // The message lies over the picture's place when there is no picture.
    auto* over = new QVBoxLayout(pictureView);
    // A child of the picture widget, so it fills the picture's place; its text is emptied whenever
    // a picture is shown.
    messageLabel = new QLabel(pictureView);
    messageLabel->setObjectName(QStringLiteral("Message"));
    // File names and the encoder's words are shown as they are, never read
    // as markup.
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel->setForegroundRole(QPalette::BrightText);
    over->addWidget(messageLabel);
    noteLabel = new QLabel(this);
    noteLabel->setObjectName(QStringLiteral("Note"));
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setWordWrap(true);
    noteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(noteLabel);

    // Escape closes it, as it does the program's other secondary windows.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    // Owned by this window, so it is destroyed along with it.
    m_controller = new PreviewController(this);
    connect(m_controller, &PreviewController::pictureReady, this,
            [this](const QByteArray& ppm, const QString& note) {
                // A picture that cannot be read is shown as a message, as if the controller had
                // sent one.
                const QImage image = imageFromPpm(ppm);
                if (image.isNull()) {
                    pictureView->setImage({});
                    messageLabel->setText(QStringLiteral("The encoder's picture could not be read."));
                    noteLabel->setText(QString());
                } else {
                    pictureView->setImage(image);
                    messageLabel->setText(QString());
                    // With a caption of "clip.mp4" and a shown second of 12.345, this reads
                    // "clip.mp4 at 12.3 s".
                    QString text =
                        m_caption + QStringLiteral(" at %1 s").arg(m_controller->shownSecond(), 0, 'f', 1);
                    if (!note.isEmpty())
                        text += QStringLiteral("\n") + note;
                    noteLabel->setText(text);
                }
                emit shown();
            });
    connect(m_controller, &PreviewController::messageReady, this, [this](const QString& text) {
        // Never an old picture under new options.
        pictureView->setImage({});
        messageLabel->setText(text);
        noteLabel->setText(QString());
        emit shown();
    });
    connect(m_controller, &PreviewController::updating, this, [this] {
        // The note changes only while a picture is on screen; a message shown instead stays as it
        // is.
        if (!pictureView->image().isNull())
            noteLabel->setText(QStringLiteral("Updating..."));
    });

    // Everything the picture depends on.
    connect(mainWindow.optionsPanel, &OptionsPanel::optionsChanged, this, &PreviewWindow::follow);
    const VideoListPanel& list = *mainWindow.videoListPanel;
    // Reads the view's selection model as it is now; a model set on the view later would not be
    // followed.
    connect(list.view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PreviewWindow::follow);
    connect(list.videos, &QAbstractItemModel::rowsInserted, this, &PreviewWindow::follow);
    connect(list.videos, &QAbstractItemModel::rowsRemoved, this, &PreviewWindow::follow);
    connect(list.videos, &QAbstractItemModel::modelReset, this, &PreviewWindow::follow);
    connect(list.videos, &QAbstractItemModel::layoutChanged, this, &PreviewWindow::follow);
    // The first request is also deferred, so it is made only after the event loop runs.
    follow();
}

PreviewWindow::~PreviewWindow() = default;

QImage PreviewWindow::picture() const
{
    // A null image converts to a null image, so this stays null while a message is shown.
    return pictureView->image().convertToFormat(QImage::Format_RGB32);
}

bool PreviewWindow::upToDate() const
{
    // False from the moment any change is signalled until the deferred request has been handed to
    // the controller.
    return !m_followPending && m_controller->upToDate();
}

QString PreviewWindow::messageText() const
{
    return messageLabel->text();
}

QString PreviewWindow::noteText() const
{
    return noteLabel->text();
}

QString PreviewWindow::chosenVideo() const
{
    const VideoListPanel& list = *m_mainWindow.videoListPanel;
    const QList<int> selected = list.selectedRows();
    if (!selected.isEmpty())
        return list.videos->path(selected.first());
    // An empty list gives an empty path, and so an empty caption.
    return list.videos->count() > 0 ? list.videos->path(0) : QString();
}

void PreviewWindow::follow()
{
    // One user action can send several signals (a corner click unchecks one
    // button, then checks another): they make one request, for the state
    // after all of them.
    if (m_followPending)
        return;
    m_followPending = true;
    // A zero-delay timer runs after the signals already queued have been handled, so a burst of
    // changes leads to a single request.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the request is made, so a change signalled during the request schedules
        // another one rather than being lost.
        m_followPending = false;
        const QString video = chosenVideo();
        m_caption = QFileInfo(video).fileName();
        // When no local encoder is found, the encoder is passed by the bare name "ffmpeg".
        const QString local = LocalEncoder(Paths::programFolder());
        m_controller->request(video, m_mainWindow.optionsPanel->currentOptions(), m_mainWindow.optionsPanel->workFolder(),
                              local.isEmpty() ? QStringLiteral("ffmpeg") : local);
    });
}
