// One tagged value of a service answer line, "<tag>value</tag>", for any tag
// and line, and the text pass every shown text takes.
//
// Input: the first line is the tag; the rest is the answer line.
#include "fuzzcheck.h"

#include "online/messages.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzSplit split = FuzzSplitFirstLine(FuzzBytes(data, size));
    const QString tag = QString::fromUtf8(split.head);
    const QString line = QString::fromUtf8(split.rest);

    const QString value = ExtractTag(line, tag);
    if (!value.isEmpty()) {
        const QString lower = tag.toLower();
        FUZZ_CHECK(line == QLatin1Char('<') + lower + QLatin1Char('>') + value + QStringLiteral("</") + lower +
                               QLatin1Char('>'));
    }
    // What was wrapped comes back out, whatever it holds.
    const QString lower = tag.toLower();
    if (!lower.isEmpty())
        FUZZ_CHECK(ExtractTag(QLatin1Char('<') + lower + QLatin1Char('>') + line + QStringLiteral("</") + lower +
                                  QLatin1Char('>'),
                              tag) == line);

    FUZZ_CHECK(TranslateText(line) == line);
    if (IsBlankText(line))
        FUZZ_CHECK(line.trimmed().isEmpty() || std::any_of(line.begin(), line.end(), [](QChar c) {
                       return c.unicode() < 0x20 && !c.isSpace();
                   }));
    return 0;
}
