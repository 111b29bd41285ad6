// What ffprobe and ffmpeg print about a file: the probe's "codec_type=" and
// "duration=" lines, the complaint lines that explain a failure, and the
// encoder list that says whether OpenH264 is there.
//
// Input: the first line is the path the complaint is looked for under; the
// rest is the program's output.
#include "fuzzcheck.h"

#include "watermark/batch.h"
#include "watermark/mediaprobe.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    const QString output = QString::fromUtf8(input);

    const MediaProbe probe = ParseMediaProbe(output);
    FUZZ_CHECK(probe.readable);
    FUZZ_CHECK(probe.duration == -1 || (std::isfinite(probe.duration) && probe.duration >= 0));
    FUZZ_CHECK(probe.hasVideo == probe.reason.isEmpty());

    const FuzzSplit split = FuzzSplitFirstLine(input);
    const QString path = QString::fromUtf8(split.head);
    const QStringList lines = EncoderOutputLines(QString::fromUtf8(split.rest));
    for (const QString& line : lines)
        FUZZ_CHECK(!line.isEmpty() && line == line.trimmed() && !line.contains(QLatin1Char('\n')));
    const QString words = EncoderComplaintAbout(lines, path);
    if (!words.isEmpty())
        FUZZ_CHECK(lines.contains(path + QStringLiteral(": ") + words));
    FUZZ_CHECK(NotAVideoText(path, words).contains(path));

    (void)EncoderListHasOpenH264(output);
    return 0;
}
