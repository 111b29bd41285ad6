#pragma once

#include <QFont>

// Lengths are designed at 96 pixels per inch and fonts are given in pixels,
// the way every window of the program is laid out.
namespace Scaling {

// A design length at the given resolution: rounded to the nearest integer,
// halves away from zero.
int scaleAt(int x, int pixelsPerInch);

// The screen's resolution, read once when the program starts.
int startupPixelsPerInch();

// A design length at the resolution the program started with.
inline int scaled(int x)
{
    return scaleAt(x, startupPixelsPerInch());
}

// The windows' own font: the desktop's sans-serif at the given pixel height.
QFont pixelFont(int pixels, bool bold = false);
QFont pixelFont(const QFont& base, int pixels, bool bold = false);

} // namespace Scaling
