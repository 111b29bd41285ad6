/*
 * Draws an image centred in the widget at the largest size that keeps its aspect ratio, over a
 * dark fill, and keeps the scaled copy between paints.
 */
#include "previewpicture.h"

#include <QPainter>

PreviewPicture::PreviewPicture(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewPicture::setImage(const QImage& image)
{
    m_image = image;
    // Dropped so that the next paint scales the new image, even when it has the old one's size.
    m_scaled = QImage();
    update();
}

QRect PreviewPicture::pictureRect() const
{
    if (m_image.isNull())
        return {};
    // For example, a 1920x1080 image in a 400x300 widget fits as 400x225 with its top-left corner
    // at (0, 37).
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
