/*
 * Tells decoded paths that lost bytes apart from real names, and spells a name's raw bytes out
 * readably.
 */
#include "filenames.h"

#include <QFileInfo>

#include <cstdio>

namespace {

bool taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

bool LossyFileName(const QString& path)
{
    // A name that really holds U+FFFD exists on disk, so only a missing one counts as lossy.
    return path.contains(QChar(QChar::ReplacementCharacter)) && !taken(path);
}

QString EscapedName(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, so every \xNN in the result stands for one byte.
        if (b >= 0x20 && b < 0x7F && b != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return out;
}
