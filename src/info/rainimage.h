#pragma once

#include "rain.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>

// The rain's backing image. A step draws only its changed cells into it and
// records them, so the window repaints just those rectangles.
class RainImage : public RainCanvas {
public:
    explicit RainImage(QSize size = {});

    // A new black image of that size; everything counts as changed.
    void resize(QSize size);
    const QImage& image() const { return m_image; }

    // The cells touched since the last call, in the order they were touched.
    QList<QRect> takeChanged();
    const QList<QRect>& changed() const { return m_changed; }

    void clear() override;
    void eraseCell(int x, int y, int width, int height) override;
    void drawCell(int x, int y, int width, int height, QChar c, QRgb color) override;

private:
    // One character of one colour, rendered once and then copied.
    const QImage& glyph(QChar c, QRgb color, QSize cell);
    void fill(const QRect& r, QRgb color);

    QImage m_image;
    QFont m_font;
    QList<QRect> m_changed;
    QHash<quint64, QImage> m_glyphs;
};
