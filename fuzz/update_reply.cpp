// The update service's reply as the check takes it: the body decoded by the
// charset its Content-Type names, broken into lines, and the version, the
// download address and the important message read from their tags.
//
// Input: the first line is the Content-Type header's value; the rest is the
// body.
#include "fuzzcheck.h"

#include "online/check.h"
#include "online/messages.h"
#include "online/postform.h"
#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzSplit split = FuzzSplitFirstLine(FuzzBytes(data, size));
    const QString body = DecodeReplyBody(split.rest, split.head);

    const QStringList lines = SplitAnswerLines(body);
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));

    const UpdateAnswer answer = ReadUpdateAnswer(body);
    FUZZ_CHECK(answer.version.has_value() == !lines.isEmpty());
    FUZZ_CHECK(answer.url.has_value() == (lines.size() > 1));
    if (answer.url) {
        FUZZ_CHECK(answer.url->size() <= kMaxAddressLength);
        // The address is kept scrambled in the settings and must come back whole.
        FUZZ_CHECK(UnscrambleText(ScrambleText(*answer.url)) == *answer.url || HasLoneSurrogate(*answer.url));
    }
    if (answer.version) {
        FUZZ_CHECK(!VersionQualifies(*answer.version, *answer.version));
        (void)VersionQualifies(*answer.version, QStringLiteral("2.2.0.0"));
    }

    const QString shown = ShownImportant(answer.important);
    if (answer.important.size() <= kMaxImportantLength) {
        FUZZ_CHECK(shown == answer.important);
    } else {
        FUZZ_CHECK(shown.endsWith(QStringLiteral("...")) && shown.size() <= kMaxImportantLength + 3);
        FUZZ_CHECK(answer.important.startsWith(shown.chopped(3)));
    }
    if (!HasLoneSurrogate(answer.important))
        FUZZ_CHECK(!HasLoneSurrogate(shown));
    (void)IsBlankText(answer.important);
    return 0;
}
