/*
 * Reads one tagged value out of a service answer line, passes user texts through unchanged, tests
 * texts for blankness, and keeps one process-wide error record in two file-local variables that
 * add and clear always change together.
 */
#include "messages.h"

QString ExtractTag(const QString& line, const QString& tag)
{
    if (line.isEmpty() || tag.isEmpty())
        return {};
    const QString lower = tag.toLower();
    const QString open = QLatin1Char('<') + lower + QLatin1Char('>');
    const QString close = QStringLiteral("</") + lower + QLatin1Char('>');
    // The size test turns away lines too short to hold both tags: for tag "a" the line "<a></a>"
    // has size 7 and yields an empty value.
    if (line.size() < open.size() + close.size() || !line.startsWith(open) || !line.endsWith(close))
        return {};
    return line.mid(open.size(), line.size() - open.size() - close.size());
}

QString TranslateText(const QString& key)
{
    return key;
}

bool IsBlankText(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

namespace ErrorLog {
namespace {
QString g_text;
bool g_hasError = false;
} // namespace

void add(const QString& message)
{
    if (IsBlankText(message))
        return;
    g_hasError = true;
    if (g_text.isEmpty())
        g_text = message;
    else
        g_text += QStringLiteral("\r\r") + message;
}

void clear()
{
    g_hasError = false;
    g_text.clear();
}

bool hasError()
{
    return g_hasError;
}

QString text()
{
    return g_text;
}
} // namespace ErrorLog
