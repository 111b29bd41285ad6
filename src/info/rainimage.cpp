/*
 * Backs a RainCanvas with a 32-bit RGB QImage that the rain draws into cell by cell. Each erase or
 * draw records its full, unclipped cell rectangle in m_changed, while clear and resize mark the
 * whole image. takeChanged hands the list over and empties it for the next step. Characters are
 * rendered once per character, colour and cell size into a cache, then copied row by row.
 */
#include "rainimage.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cstring>

RainImage::RainImage(QSize size) : m_font(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    // The cell is 12 pixels high; a monospaced face of 11 pixels keeps even
    // "m" inside its 8 pixels of width.
    m_font.setPixelSize(11);
    m_font.setStyleStrategy(QFont::NoAntialias);
    resize(size);
}

void RainImage::resize(QSize size)
{
    // expandedTo clamps a negative width or height to zero.
    m_image = QImage(size.expandedTo(QSize(0, 0)), QImage::Format_RGB32);
    clear();
}

QList<QRect> RainImage::takeChanged()
{
    QList<QRect> out;
    out.swap(m_changed);
    return out;
}

void RainImage::clear()
{
    m_image.fill(Qt::black);
    m_changed.clear();
    m_changed.append(m_image.rect());
}

void RainImage::fill(const QRect& r, QRgb color)
{
    const QRect clipped = r & m_image.rect();
    // QRect's right and bottom are inclusive, hence the <= and the + 1.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        std::fill(line + clipped.left(), line + clipped.right() + 1, color);
    }
}

void RainImage::eraseCell(int x, int y, int width, int height)
{
    const QRect r(x, y, width, height);
    fill(r, qRgb(0, 0, 0));
    m_changed.append(r);
}

const QImage& RainImage::glyph(QChar c, QRgb color, QSize cell)
{
    // The character goes in the high 32 bits and the colour's RGB in the low 24; alpha is left out
    // of the key.
    const quint64 key = (quint64(c.unicode()) << 32) | (color & 0xffffffu);
    auto it = m_glyphs.find(key);
    // A cached glyph of another cell size is rendered again, and the insert below replaces it.
    if (it != m_glyphs.end() && it->size() == cell)
        return *it;
    QImage g(cell, QImage::Format_RGB32);
    g.fill(Qt::black);
    QPainter p(&g);
    p.setFont(m_font);
    p.setPen(QColor::fromRgb(color));
    p.drawText(QRect(QPoint(0, 0), cell), Qt::AlignCenter, QString(c));
    p.end();
    return *m_glyphs.insert(key, g);
}

void RainImage::drawCell(int x, int y, int width, int height, QChar c, QRgb color)
{
    const QRect r(x, y, width, height);
    // Recorded before clipping, so a cell partly or wholly off the image is still listed.
    m_changed.append(r);
    const QRect clipped = r & m_image.rect();
    if (clipped.isEmpty())
        return;
    const QImage& g = glyph(c, color, r.size());
    for (int row = clipped.top(); row <= clipped.bottom(); ++row) {
        // For a cell at x = -3 and width 8, copying starts 3 pixels into the glyph and covers 5
        // pixels.
        const auto* src = reinterpret_cast<const QRgb*>(g.constScanLine(row - y)) + (clipped.left() - x);
        auto* dst = reinterpret_cast<QRgb*>(m_image.scanLine(row)) + clipped.left();
        std::memcpy(dst, src, sizeof(QRgb) * static_cast<size_t>(clipped.width()));
    }
}
