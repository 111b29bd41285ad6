// stampreel-batch: watermarks videos like START does, without a window.
#include "info/versioninfo.h"
#include "online/service.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "videolist/folderscan.h"
#include "watermark/batchengine.h"
#include "watermark/batchestimate.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/filenames.h"
#include "watermark/mediareader.h"
#include "watermark/outputnames.h"
#include "watermark/shard.h"
#include "watermark/statusline.h"
#include "watermark/timeleft.h"
#include "watermark/trackplan.h"
#include "watermark/workfolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QThread>

#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <unistd.h>

namespace {

// Exit statuses for the normal cases. An interrupted batch instead exits with 128 plus the
// signal's number, which is computed when the engine reports that it has finished.
enum ExitCode { AllOk = 0, SomeFailed = 1, UsageError = 2 };

// The termination signals stop the batch: the encoder runs in a process
// group of its own, so the terminal's Ctrl-C does not reach it. The handler
// only notes the signal and wakes the event loop.
int g_signalPipe[2] = {-1, -1};
// Set by the handler and read when the engine finishes. A volatile sig_atomic_t is the type a
// signal handler may write and the rest of the program may then read.
volatile std::sig_atomic_t g_signal = 0;

// Runs in signal context, so it only stores the number and writes one byte to the pipe; both are
// allowed there. The pipe's read end is watched in main, which turns the byte into a call that
// stops the engine from the event loop.
extern "C" void onTerminationSignal(int signal)
{
    // Only the first signal is kept. Ctrl-C followed by SIGTERM still ends with status 130, not
    // 143.
    if (g_signal == 0)
        g_signal = signal;
    const char c = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Each of these gets the same handler; any other signal keeps its default action.
constexpr int TerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool catchTerminationSignals()
{
    // The pipe is non-blocking, so neither the handler nor the draining loop in main can block on
    // a full or empty pipe. It is close-on-exec, so the encoder processes do not inherit either
    // end. When the pipe cannot be made, no handler is installed and these signals keep their
    // default action.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes the system calls that a signal interrupts, so the event loop's waits do
    // not fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int s : TerminationSignals)
        sigaction(s, &action, nullptr);
    return true;
}

void say(FILE* to, const QString& text)
{
    // The text is written as raw UTF-8 bytes and flushed at once. A reader on a pipe sees each
    // line as soon as it is said, and lines keep their place around the status line.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// Ends the process at once with status 2, wherever a bad option or path is found, before any
// encoder has started.
[[noreturn]] void usageError(const QString& message)
{
    say(stderr, QStringLiteral("stampreel-batch: ") + message);
    say(stderr, QStringLiteral("Try 'stampreel-batch --help'."));
    std::exit(UsageError);
}

bool readableFile(const QString& path)
{
    QFile f(path);
    // A folder fails the isFile test, and opening the file catches one without read permission.
    // The QFile closes when it goes out of scope.
    return QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly);
}

// A name that is not valid UTF-8 would be read as another name (with U+FFFD
// in place of the bad bytes), and the batch would read or write elsewhere.
void refuseNamesThatAreNotUtf8(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Starts at 1 to skip the program's own name. Decoding and then re-encoding must give back
        // the same bytes. A name with a stray 0xFF byte, for example, comes back with the three
        // bytes of U+FFFD in its place, and so it is refused.
        const QByteArray bytes(argv[i]);
        if (QString::fromUtf8(bytes).toUtf8() != bytes)
            usageError(QStringLiteral("not valid UTF-8, so it would name another file: ") +
                       EscapedName(bytes));
    }
}

std::optional<Corner> cornerFromName(const QString& name)
{
    // Compared in lower case, so Top-Left and TOP-LEFT are accepted as well.
    const QString n = name.toLower();
    if (n == QStringLiteral("top-left"))
        return Corner::TopLeft;
    if (n == QStringLiteral("top-right"))
        return Corner::TopRight;
    if (n == QStringLiteral("bottom-left"))
        return Corner::BottomLeft;
    if (n == QStringLiteral("bottom-right"))
        return Corner::BottomRight;
    return std::nullopt;
}

// The videos named on the command line: a folder is searched as "Add
// Folder..." does, a file is taken as "Add Video..." takes it. A path that is
// listed already is not listed again.
QStringList collectVideos(const QStringList& paths)
{
    QStringList videos;
    QSet<QString> listed;
    int skipped = 0;
    // Keeps the first occurrence of each path, in the order the paths were met. An exact string
    // comparison decides what counts as a duplicate.
    auto add = [&](const QString& path) {
        if (!listed.contains(path)) {
            listed.insert(path);
            videos << path;
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A missing path ends the run with a usage error before anything is encoded.
        if (!info.exists())
            usageError(QStringLiteral("no such file or folder: ") + path);
        if (info.isDir()) {
            QStringList found;
            // The folder is handed to the scan as a cleaned absolute path, whatever form it was
            // given in.
            ScanFolder(QDir::cleanPath(info.absoluteFilePath()), found);
            for (const QString& f : found) {
                // Only names found inside folders are tested here. Names given on the command line
                // were already checked for UTF-8 before the application started.
                if (LossyFileName(f))
                    ++skipped;
                else
                    add(f);
            }
        } else {
            add(info.absoluteFilePath());
        }
    }
    // One summary line is printed instead of a line for each skipped video.
    if (skipped > 0)
        say(stderr, QStringLiteral("Skipped %1 video(s) whose names are not valid UTF-8.").arg(skipped));
    return videos;
}

WatermarkOptions readOptions(const QCommandLineParser& p)
{
    WatermarkOptions o;
    // The maker's domain is used only when --text is absent. An empty --text stays empty.
    o.text = p.isSet(QStringLiteral("text")) ? p.value(QStringLiteral("text")) : MakerService::domain();
    if (p.isSet(QStringLiteral("size"))) {
        bool ok = false;
        const qint64 size = p.value(QStringLiteral("size")).toLongLong(&ok);
        if (!ok)
            usageError(QStringLiteral("--size needs a whole number: ") + p.value(QStringLiteral("size")));
        // A whole number outside the range given in the help is passed to ClampFontSize rather
        // than refused. Only text that is not a number is a usage error.
        o.fontSize = ClampFontSize(size);
    }
    // Both corner options share one parser and one error message; the option's name picks which of
    // the two fields receives the result.
    for (const char* option : {"corner", "image-corner"}) {
        const QString name = QString::fromLatin1(option);
        if (!p.isSet(name))
            continue;
        const auto corner = cornerFromName(p.value(name));
        if (!corner)
            usageError(QStringLiteral("--%1 is one of top-left, top-right, bottom-left, "
                                      "bottom-right: %2")
                           .arg(name, p.value(name)));
        (name == QStringLiteral("corner") ? o.textCorner : o.imageCorner) = *corner;
    }
    if (p.isSet(QStringLiteral("image"))) {
        // "[None]" and the empty text mean no image, as in the window.
        const QString image = p.value(QStringLiteral("image"));
        if (!image.isEmpty() && image != QStringLiteral("[None]") && !readableFile(image))
            usageError(QStringLiteral("cannot read the image file: ") + image);
        // A real image path is made absolute; the two values that mean no image are kept as given.
        o.imagePath = image.isEmpty() || image == QStringLiteral("[None]")
                          ? image
                          : QFileInfo(image).absoluteFilePath();
    }
    if (p.isSet(QStringLiteral("format"))) {
        const auto format = OutputFormatFromName(p.value(QStringLiteral("format")));
        if (!format)
            usageError(QStringLiteral("--format is one of mp4, mkv, flv, mov, avi, mpeg, wmv, f4v: ") +
                       p.value(QStringLiteral("format")));
        o.format = *format;
    }
    o.destination =
        p.isSet(QStringLiteral("dest")) ? p.value(QStringLiteral("dest")) : Paths::desktopFolder();
    // A destination made only of spaces is refused here, before it is made absolute against the
    // current folder.
    if (o.destination.trimmed().isEmpty())
        usageError(QStringLiteral("the destination folder is empty"));
    o.destination = QFileInfo(o.destination).absoluteFilePath();
    if (p.isSet(QStringLiteral("encoder"))) {
        // The value is lowered first, so the error message shows it in lower case.
        const QString e = p.value(QStringLiteral("encoder")).toLower();
        if (e == QStringLiteral("mpeg4"))
            o.encoder = EncoderChoice::Mpeg4;
        else if (e == QStringLiteral("openh264"))
            o.encoder = EncoderChoice::OpenH264;
        else
            usageError(QStringLiteral("--encoder is mpeg4 or openh264: ") + e);
    }
    o.keepTracks = p.isSet(QStringLiteral("keep-tracks"));
    if (p.isSet(QStringLiteral("quality"))) {
        const auto quality = QualityFromName(p.value(QStringLiteral("quality")));
        if (!quality)
            usageError(QStringLiteral("--quality is default or high: ") + p.value(QStringLiteral("quality")));
        o.quality = *quality;
    }
    return o;
}

// With every track kept the command lines depend on the inputs' tracks: they
// are read as the batch reads them, one plan per input.
QList<TrackPlan> readTrackPlans(const QStringList& inputs, OutputFormat format)
{
    // Each input has one slot, filled in whatever order the answers arrive. Each probe's id is
    // mapped to its input's position, and each answer removes its id, so the loop quits once the
    // map is empty. With no inputs the loop is never entered.
    QList<TrackPlan> plans(inputs.size());
    MediaReader reader;
    QHash<quint64, qsizetype> position;
    QEventLoop loop;
    QObject::connect(&reader, &MediaReader::answered, &loop, [&](quint64 id, const MediaReading& reading) {
        plans[position.take(id)] = TrackPlanFor(reading, format);
        if (position.isEmpty())
            loop.quit();
    });
    for (qsizetype i = 0; i < inputs.size(); ++i)
        position.insert(reader.probe(inputs[i]), i);
    if (!position.isEmpty())
        loop.exec();
    return plans;
}

std::optional<Shard> readShard(const QCommandLineParser& p)
{
    if (!p.isSet(QStringLiteral("shard")))
        return std::nullopt;
    QString why;
    const auto shard = ParseShard(p.value(QStringLiteral("shard")), &why);
    if (!shard)
        usageError(why);
    return shard;
}

// Narrows the videos to this run's share; false when the share is empty.
// More shards than videos is not this run's fault: the other runs have them.
bool keepShare(QStringList& videos, const Shard& shard)
{
    // Example: 3 videos and --shard 4/5 leave nothing for this run. The message names shard 4/5
    // and the 3 videos found, and main then exits with status 0.
    const qsizetype found = videos.size();
    videos = SelectShard(videos, shard);
    if (!videos.isEmpty())
        return true;
    say(stderr, QStringLiteral("stampreel-batch: shard %1/%2 has none of the %3 videos found")
                    .arg(shard.index)
                    .arg(shard.count)
                    .arg(found));
    return false;
}

// The processors this process may run on, as nproc counts them.
int processorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors this process may run on, so a run started under
    // taskset with 4 processors counts 4. If the call fails or reports none, Qt's own count is
    // used, and never less than 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return qMax(1, QThread::idealThreadCount());
}

int readJobs(const QCommandLineParser& p)
{
    // Without --jobs the batch runs one encoder at a time.
    if (!p.isSet(QStringLiteral("jobs")))
        return 1;
    const QString value = p.value(QStringLiteral("jobs"));
    bool ok = false;
    const int jobs = value.toInt(&ok);
    // Digits only: "+2", " 2" or "2.0" are more likely typing errors.
    const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
    // Past some hundreds of encoders at once a machine only thrashes, and
    // every one of them holds a process, pipes and an output file open.
    constexpr int MostJobs = 256;
    // Examples: 8 gives 8, 0 gives one per processor, and 300 is cut to 256 with a warning. -1, +2
    // and an empty value are usage errors.
    if (!ok || !digits || jobs < 0)
        usageError(QStringLiteral("--jobs needs a whole number, 0 or more: ") + value);
    if (jobs > MostJobs) {
        say(stderr, QStringLiteral("stampreel-batch: --jobs %1 is more than %2: running %2 at once.")
                        .arg(value)
                        .arg(MostJobs));
        return MostJobs;
    }
    return jobs == 0 ? processorCount() : jobs;
}

// "video 3 of 10 - 42% - about 3 min left" on standard error while it is a
// terminal, kept out of the way of the lines the batch prints.
class BatchStatus {
public:
    // The estimate reads the count and the paths through callbacks. The path callback holds its
    // own copy of the list.
    BatchStatus(const QStringList& videos, const QString& prober, bool quiet)
        : m_estimate([n = int(videos.size())] { return n; }, [videos](int i) { return videos.at(i); }),
          m_count(int(videos.size()))
    {
        if (quiet)
            m_line.setEnabled(false);
        // The line can be off without --quiet as well, for example when standard error is not a
        // terminal. When it is off, the estimate is never started and nothing is ever drawn.
        if (!m_line.enabled())
            return;
        // The same estimate as the window's: lengths come in while the batch
        // runs, in list order, one regular file at a time.
        QObject::connect(&m_estimate, &BatchEstimate::changed, [this] { redraw(); });
        m_estimate.start(prober);
    }

    void started(int index)
    {
        // Keeps the highest video started so far, counted from 1, so with several jobs a video
        // that starts late does not make the number go back. Example: videos 0, 2 and 1 start in
        // that order, and the line shows 1, then 3, then 3.
        m_reached = qMax(m_reached, index + 1);
        if (m_line.enabled())
            m_estimate.videoStarted(index);
    }
    void progress(int index, double done, double duration)
    {
        if (m_line.enabled())
            m_estimate.progress(index, done, duration);
    }
    void finished(int index)
    {
        if (m_line.enabled())
            m_estimate.videoFinished(index);
    }
    // Prints a line of the batch's own on a clean terminal line.
    void print(FILE* to, const QString& text)
    {
        // The status line is cleared first, so the batch's own line does not land in the middle of
        // it; the status line is then drawn again below.
        m_line.clear();
        say(to, text);
        redraw();
    }
    void end()
    {
        // m_ended is set before the estimate stops, so any change reported from here on is not
        // drawn after the line has been cleared.
        m_ended = true;
        m_estimate.stop();
        m_line.clear();
    }

private:
    void redraw()
    {
        if (!m_line.enabled() || m_ended)
            return;
        // Before any video has started, m_reached is 0 and is shown as video 1. The bound also
        // keeps the number within the count.
        m_line.show(BatchProgressLine(qBound(1, m_reached, m_count), m_count, m_estimate.text()));
    }

    // Declared before m_estimate, so the line exists before the estimate is built and is destroyed
    // after it.
    StatusLine m_line{STDERR_FILENO};
    BatchEstimate m_estimate;
    int m_count;
    int m_reached = 0;
    bool m_ended = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Runs on the raw argv bytes, before QCoreApplication turns the arguments into strings.
    refuseNamesThatAreNotUtf8(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Stampreel"));
    QCoreApplication::setOrganizationName(QStringLiteral("ZOMTRIX"));
    QCoreApplication::setApplicationVersion(
        FormatFileVersion(GetEXEFileVersionMS(QCoreApplication::applicationFilePath())));

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Stamps a text watermark, and optionally an image, onto videos with ffmpeg.\n"
                       "A PATH that is a folder adds the videos found in it and its subfolders.\n"
                       "Prints STATUS<TAB>INPUT<TAB>OUTPUT per video (STATUS: OK, Failed or Error);\n"
                       "a name holding a newline or a tab breaks this one-line format.\n"
                       "--image \"[None]\" or an empty --image means no image.\n"
                       "STATUS Stopped marks the video an interrupt stopped.\n"
                       "Ctrl-C, SIGTERM, SIGHUP or SIGQUIT stops every running encoder, removes\n"
                       "their unfinished outputs and ends the batch.\n"
                       "Exit status: 0 all OK, 1 some video not OK, 2 usage error or no videos,\n"
                       "128 + the signal's number when interrupted (130 for Ctrl-C)."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {QStringLiteral("text"), QStringLiteral("Watermark text (default: the maker's domain)."),
         QStringLiteral("TEXT")},
        {QStringLiteral("font"), QStringLiteral("TrueType font file, copied beside the program."),
         QStringLiteral("FILE")},
        {QStringLiteral("size"), QStringLiteral("Font size, 1 to 9999 (default 24)."), QStringLiteral("N")},
        {QStringLiteral("corner"),
         QStringLiteral("Text corner: top-left (default), top-right, bottom-left, bottom-right."),
         QStringLiteral("CORNER")},
        {QStringLiteral("image"), QStringLiteral("Image stamped as well."), QStringLiteral("FILE")},
        {QStringLiteral("image-corner"), QStringLiteral("Image corner (default top-left)."),
         QStringLiteral("CORNER")},
        {QStringLiteral("format"),
         QStringLiteral("Output: mp4 (default), mkv, flv, mov, avi, mpeg, wmv, f4v."),
         QStringLiteral("FORMAT")},
        {QStringLiteral("dest"), QStringLiteral("Destination folder (default: the Desktop)."),
         QStringLiteral("DIR")},
        {QStringLiteral("encoder"), QStringLiteral("mpeg4 (default) or openh264."),
         QStringLiteral("ENCODER")},
        {QStringLiteral("keep-tracks"),
         QStringLiteral("Keep every audio and subtitle track, the chapters and the metadata; tracks the\n"
                        "format cannot hold are named on standard error.")},
        {QStringLiteral("quality"),
         QStringLiteral("default (the encoder's own settings) or high (looks like the input, in every\n"
                        "format)."),
         QStringLiteral("QUALITY")},
        {QStringLiteral("dry-run"),
         QStringLiteral("Print each video's command line; run and create nothing.")},
        {QStringLiteral("shard"),
         QStringLiteral("Do only share K (0 <= K < N) of N runs that split the videos found\n"
                        "between them by their paths' byte order."),
         QStringLiteral("K/N")},
        {QStringLiteral("jobs"),
         QStringLiteral("Run up to N encoders at once (default 1; 0: one per processor). "
                        "With more than one, each video's line is printed when it ends."),
         QStringLiteral("N")},
        {QStringLiteral("quiet"),
         QStringLiteral("No status line (\"video 3 of 10 - 42% - about 3 min left\"); it is "
                        "shown only while standard error is a terminal.")},
    });
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Video files and folders."),
                            QStringLiteral("PATH..."));
    // A parse failure is a usage error that carries the parser's own message. --help exits with
    // status 0, and --version prints the version and exits.
    if (!p.parse(QCoreApplication::arguments()))
        usageError(p.errorText());
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(AllOk);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();

    // The options, the shard and the job count are all checked before any folder is scanned, so a
    // bad option fails without waiting on a large search.
    WatermarkOptions options = readOptions(p);
    const std::optional<Shard> shard = readShard(p);
    const int jobs = readJobs(p);
    QStringList videos = collectVideos(p.positionalArguments());
    if (videos.isEmpty())
        usageError(QStringLiteral("no videos to watermark"));
    // A run whose share is empty succeeds without doing anything.
    if (shard && !keepShare(videos, *shard))
        return AllOk;

    const bool dryRun = p.isSet(QStringLiteral("dry-run"));
    const QString programFolder = Paths::programFolder();
    const QString work = WorkFolderFor(programFolder, !dryRun);
    const QString encoder = EncoderProgram(programFolder, work);
    if (p.isSet(QStringLiteral("font"))) {
        const QString font = p.value(QStringLiteral("font"));
        if (!readableFile(font))
            usageError(QStringLiteral("cannot read the font file: ") + font);
        // The font goes into the work folder under its own file name. Only that name is kept in
        // the options.
        const QFileInfo target(work + u'/' + QFileInfo(font).fileName());
        if (dryRun) {
            // A dry run copies nothing, so the name is only checked. It is refused when it matches
            // one of the program's own files, unless the given font already is that very file.
            const bool same =
                target.exists() && target.canonicalFilePath() == QFileInfo(font).canonicalFilePath();
            if (ProgramOwnFile(target.fileName()) && !same)
                usageError(
                    QStringLiteral("the font's file name is that of one of the program's own files: ") +
                    font);
            options.fontFile = target.fileName();
        } else {
            try {
                // A failed copy reports its message as a usage error.
                options.fontFile = CopyFontFile(font, work);
            } catch (const Failure& e) {
                usageError(e.message());
            }
        }
    }

    if (dryRun) {
        // The names the run would take, each one free of the ones before.
        QSet<QString> planned;
        const QList<TrackPlan> tracks =
            options.keepTracks ? readTrackPlans(videos, options.format) : QList<TrackPlan>();
        for (qsizetype i = 0; i < videos.size(); ++i) {
            const QString& input = videos[i];
            const QString output = UniqueFileName(OutputPathFor(input, options.destination, options.format),
                                                  [&](const QString& c) { return planned.contains(c); });
            planned.insert(output);
            const CommandLine command =
                BuildCommandLine(input, output, options, encoder, tracks.isEmpty() ? nullptr : &tracks[i]);
            if (command.imageMissing)
                say(stderr, QStringLiteral("Image file not found: ") + options.imagePath);
            // Commands go to standard output and warnings and notes go to standard error, so the
            // commands can be piped on their own.
            say(stdout, command.text);
            if (!command.note.isEmpty())
                say(stderr, command.note);
        }
        // A dry run ends here with status 0, before the prober check and before the signal
        // handlers are installed.
        return AllOk;
    }

    // Every output is read back before it counts as OK: without the prober
    // each video would be encoded only to be thrown away.
    if (ProberMissing(programFolder))
        usageError(QStringLiteral("ffprobe was not found beside ffmpeg; it is needed to check each video "
                                  "the batch makes"));

    // A folder that cannot be made shows up as each video's encoder failure.
    QDir().mkpath(options.destination);
    // Without the pipe the batch still runs, and the signals keep their default action.
    if (!catchTerminationSignals())
        say(stderr, QStringLiteral("stampreel-batch: cannot catch interrupts; Ctrl-C may leave a file "
                                   "behind"));

    BatchSource source;
    // The engine reads the list and the options through these callbacks, by reference. Both are
    // locals declared before the engine, so they outlive it.
    source.count = [&] { return int(videos.size()); };
    source.path = [&](int i) { return videos.at(i); };
    source.options = [&] { return options; };
    const QString prober = ProbeProgram(programFolder);
    BatchEngine engine(source, {work, encoder, prober});
    engine.setJobs(jobs);
    // The next encoder starts while the last output is read back.
    engine.setOverlapChecks(true);
    BatchStatus status(videos, prober, p.isSet(QStringLiteral("quiet")));
    bool allOk = true;
    QObject::connect(&engine, &BatchEngine::imageMissing, [&](int, const QString& image) {
        status.print(stderr, QStringLiteral("Image file not found: ") + image);
    });
    QObject::connect(
        &engine, &BatchEngine::videoStarted,
        [&](int index, const QString&, const QString&, const QString&) { status.started(index); });
    QObject::connect(&engine, &BatchEngine::progress, [&](int index, double done, double duration) {
        status.progress(index, done, duration);
    });
    auto report = [&](const VideoOutcome& o) {
        // Prints one tab-separated line per video on standard output; the status line is cleared
        // around it.
        status.print(stdout, StatusText(o.status) + u'\t' + o.inputPath + u'\t' + o.outputPath);
        if (o.status != VideoOutcome::Status::OK)
            allOk = false;
        // An OK video's message is a note on what its output lacks.
        if (!o.message.isEmpty())
            status.print(stderr, o.message);
    };
    // One encoder at a time keeps the lines in list order (a video's check
    // may end after the next video has failed); with several, each line
    // comes when its video ends.
    QMap<int, VideoOutcome> waiting;
    // With one job, outcomes wait in the map until every earlier index has been reported. Example:
    // video 1's failure arrives while video 0 is still being checked, so it waits. When 0 arrives,
    // 0 and then 1 are printed, and nextLine becomes 2.
    int nextLine = 0;
    QObject::connect(&engine, &BatchEngine::videoFinished, [&](const VideoOutcome& outcome) {
        status.finished(outcome.index);
        // By now jobs is at least 1, since readJobs turns 0 into the processor count.
        if (jobs > 1) {
            report(outcome);
            return;
        }
        waiting.insert(outcome.index, outcome);
        for (auto it = waiting.find(nextLine); it != waiting.end(); it = waiting.find(++nextLine))
            report(waiting.take(nextLine));
    });
    QObject::connect(&engine, &BatchEngine::finished, &app, [&] {
        status.end();
        // An interrupt decides the status first: SIGINT gives 130 even when every finished video
        // was OK.
        QCoreApplication::exit(g_signal ? 128 + g_signal : allOk ? AllOk : SomeFailed);
    });
    if (g_signalPipe[0] >= 0) {
        // Parented to the application, which deletes it.
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &engine, [&engine] {
            char buffer[16];
            // Reads until the non-blocking pipe is empty. One activation then takes every pending
            // wake-up, and the notifier does not fire again for bytes already handled.
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            // Stopping is left to the engine; the exit status is set when the engine reports that
            // it has finished.
            engine.stop();
        });
    }
    engine.start();
    // If the engine is not running once start returns, the event loop is never entered, and the
    // status comes from the outcomes reported so far.
    return engine.isRunning() ? QCoreApplication::exec() : (allOk ? AllOk : SomeFailed);
}
