/*
 * Turns lengths designed at 96 pixels per inch into pixels at the screen's resolution, reads that
 * resolution once, and builds fonts sized in pixels.
 */
#include "scaling.h"

#include <QGuiApplication>
#include <QScreen>

namespace Scaling {

int scaleAt(int x, int pixelsPerInch)
{
    const long long product = static_cast<long long>(x) * pixelsPerInch;
    // Divides by 96 and rounds to the nearest integer, halves away from zero: 10 at 120 ppi is
    // 12.5, which gives 1248 / 96 = 13, and -10 gives -13.
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

int startupPixelsPerInch()
{
    // The screen is read on the first call only; with no primary screen, 96 is used, so lengths
    // stay as designed.
    static const int ppi = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? qRound(screen->logicalDotsPerInch()) : 96;
    }();
    return ppi;
}

QFont pixelFont(const QFont& base, int pixels, bool bold)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QFont pixelFont(int pixels, bool bold)
{
    return pixelFont(QFont(QStringLiteral("DejaVu Sans")), pixels, bold);
}

} // namespace Scaling
