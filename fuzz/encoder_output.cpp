// The encoder's console output as the batch takes it in: bytes arriving in
// reads of any size, decoded across reads, kept in the video's log and
// followed for its "Duration:" and "time=" values, which feed the time-left
// estimate.
#include "fuzzcheck.h"

#include "watermark/consolelog.h"
#include "watermark/progressparser.h"
#include "watermark/utf8streamdecoder.h"
#include "watermark/timeleft.h"

#include <cmath>
#include <cstring>

namespace {

// Read sizes from the input's first byte, so that the fuzzer controls where
// characters and values are split: up to 1, 2, 4, ... 4096 bytes a read.
class ReadSizes {
public:
    explicit ReadSizes(uint8_t seed) : m_state(seed | 0x100u), m_largest(1u << qMin(seed & 0x0F, 12)) {}
    qsizetype next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return qsizetype(1 + m_state % m_largest);
    }

private:
    quint32 m_state;
    quint32 m_largest;
};

bool usable(double seconds)
{
    return !std::isnan(seconds) && seconds >= 0;
}

void checkEstimate(const TimeLeftEstimator& estimate)
{
    FUZZ_CHECK(estimate.percent() >= 0 && estimate.percent() <= 100);
    FUZZ_CHECK(estimate.fraction() >= 0 && estimate.fraction() <= 1);
    if (const auto left = estimate.secondsLeft())
        FUZZ_CHECK(std::isfinite(*left) && *left >= 0);
    FUZZ_CHECK(!estimate.text().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t seed = data[0];
    const QByteArray stream = FuzzBytes(data + 1, size - 1);

    ConsoleLog log;
    Utf8StreamDecoder decoder;
    ProgressParser progress;
    QString decoded;
    ReadSizes sizes(seed);
    // At most about 64 reads: splits fall anywhere all the same, and a long
    // input read a byte at a time would take most of the run.
    const qsizetype fewest = stream.size() / 64;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = qMin(qMax(sizes.next(), fewest), stream.size() - at);
        // As a read from the child: room for more than arrives.
        const qsizetype before = log.bytes().size();
        char* room = log.beginAppend(n + (seed & 7));
        std::memcpy(room, stream.constData() + at, size_t(n));
        log.commitAppend(n);
        const QString text = decoder.decode(log.bytes().data() + before, n);
        decoded += text;
        progress.feed(text);
        at += n;
    }
    const QString rest = decoder.finish();
    decoded += rest;
    progress.feed(rest);

    // Nothing is lost or made up on the way into the log.
    const QString whole = QString::fromUtf8(stream);
    FUZZ_CHECK(decoded == whole);
    FUZZ_CHECK(log.bytes() == QByteArrayView(stream));
    FUZZ_CHECK(log.text() == whole);
    const QStringList lines = whole.split(QLatin1Char('\n'));
    const int expectedLines = int(stream.count('\n')) + (stream.isEmpty() || stream.endsWith('\n') ? 0 : 1);
    FUZZ_CHECK(log.lineCount() == expectedLines);
    for (int i = 0; i < log.lineCount(); ++i) {
        const QString line = log.line(i);
        FUZZ_CHECK(line.size() <= ConsoleLog::MaxLineLength && lines[i].startsWith(line));
        FUZZ_CHECK(line.size() >= qMin(lines[i].size(), ConsoleLog::MaxLineLength - 1));
        // A long line is cut between characters, never inside one.
        FUZZ_CHECK(!HasLoneSurrogate(line) || HasLoneSurrogate(lines[i]));
    }
    FUZZ_CHECK(log.line(-1).isEmpty() && log.line(log.lineCount()).isEmpty());
    // What a failed video reports: the child's last line, framed as the runner frames it.
    (void)log.line(log.lineCount() - 4);

    FUZZ_CHECK(usable(progress.duration()) && usable(progress.time()));
    FUZZ_CHECK(progress.fraction() >= 0 && progress.fraction() <= 1);

    ProgressParser atOnce;
    atOnce.feed(whole);
    FUZZ_CHECK(usable(atOnce.duration()) && usable(atOnce.time()));

    // The values go on into the estimate, one video at a time and several at once.
    const int videos = 1 + (seed >> 6);
    TimeLeftEstimator estimate(videos);
    estimate.setDuration(0, progress.duration());
    for (int i = 1; i < videos; ++i)
        estimate.setDuration(i, atOnce.duration());
    estimate.setProgress(0, progress.time(), 1 + (seed & 0x1F));
    checkEstimate(estimate);
    estimate.setProgress({}, {{0, progress.time()}, {videos - 1, atOnce.time()}}, progress.time());
    checkEstimate(estimate);
    FUZZ_CHECK(!TimeLeftText(progress.time()).isEmpty());
    return 0;
}
