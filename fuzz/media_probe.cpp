// What the media reader and ffmpeg say about a file: the reader's answer
// line, the complaint lines that explain a failure, and the encoder list
// that says whether OpenH264 is there.
//
// Input: the first line is the path the complaint is looked for under; the
// rest is the program's output. The whole input is also read as an answer of
// the reader.
#include "fuzzcheck.h"

#include "watermark/durationprober.h"
#include "watermark/encoderprobe.h"
#include "watermark/mediaprobe.h"
#include "watermark/mediareader.h"
#include "watermark/timeleft.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    const QString output = QString::fromUtf8(input);

    const MediaReading reading = ParseReaderAnswer(input);
    for (const double seconds : {reading.duration, reading.measured})
        FUZZ_CHECK(seconds == -1 || (std::isfinite(seconds) && seconds >= 0 && seconds <= MaxMediaSeconds));
    if (reading.verdict == MediaReading::Verdict::Unchecked)
        FUZZ_CHECK(!reading.reason.isEmpty());
    const MediaProbe probe = ProbeFromReading(QStringLiteral("/v.mp4"), reading);
    FUZZ_CHECK(probe.duration == -1 || (std::isfinite(probe.duration) && probe.duration >= 0));
    if (!probe.readable || !probe.hasVideo)
        FUZZ_CHECK(!probe.reason.isEmpty());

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
