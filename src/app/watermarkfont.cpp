/*
 * Holds the watermark font's file name in one variable shared by the whole process; reset puts the
 * default name back.
 */
#include "watermarkfont.h"

namespace {
const QString DefaultFontFile = QStringLiteral("Font.ttf");
QString g_fontFileName = DefaultFontFile;
} // namespace

QString WatermarkFont::fileName()
{
    return g_fontFileName;
}

void WatermarkFont::setFileName(const QString& fileName)
{
    g_fontFileName = fileName;
}

void WatermarkFont::reset()
{
    g_fontFileName = DefaultFontFile;
}
