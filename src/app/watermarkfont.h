#pragma once

#include <QString>

// The font file the watermark text is drawn with, for the whole program:
// "Font.ttf" beside the program until the user chooses another. A new main
// window starts from the default again.
class WatermarkFont {
public:
    static QString fileName();
    static void setFileName(const QString& fileName);
    static void reset();
};
