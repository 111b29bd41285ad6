// stampreel-batch: watermarks videos like START does, without a window.
#include "info/versioninfo.h"
#include "online/service.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "videolist/folderscan.h"
#include "watermark/batch.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/shard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

enum ExitCode { AllOk = 0, SomeFailed = 1, UsageError = 2, Interrupted = 130 };

// Set by Ctrl-C or SIGTERM. The encoder runs in a process group of its own,
// so the terminal's Ctrl-C does not reach it: the batch stops it itself.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Output and waiting go on undisturbed; the runner's poll still wakes up.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void say(FILE* to, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

[[noreturn]] void usageError(const QString& message)
{
    say(stderr, QStringLiteral("stampreel-batch: ") + message);
    say(stderr, QStringLiteral("Try 'stampreel-batch --help'."));
    std::exit(UsageError);
}

std::optional<Corner> cornerFromName(const QString& name)
{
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
    auto add = [&](const QString& path) {
        if (!listed.contains(path)) {
            listed.insert(path);
            videos << path;
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            usageError(QStringLiteral("no such file or folder: ") + path);
        if (info.isDir()) {
            QStringList found;
            ScanFolder(QDir::cleanPath(info.absoluteFilePath()), found);
            for (const QString& f : found)
                add(f);
        } else {
            add(info.absoluteFilePath());
        }
    }
    return videos;
}

WatermarkOptions readOptions(const QCommandLineParser& p)
{
    WatermarkOptions o;
    o.text = p.isSet(QStringLiteral("text")) ? p.value(QStringLiteral("text")) : MakerService::domain();
    if (p.isSet(QStringLiteral("size"))) {
        bool ok = false;
        const qint64 size = p.value(QStringLiteral("size")).toLongLong(&ok);
        if (!ok)
            usageError(QStringLiteral("--size needs a whole number: ") + p.value(QStringLiteral("size")));
        o.fontSize = ClampFontSize(size);
    }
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
    if (o.destination.trimmed().isEmpty())
        usageError(QStringLiteral("the destination folder is empty"));
    o.destination = QFileInfo(o.destination).absoluteFilePath();
    if (p.isSet(QStringLiteral("encoder"))) {
        const QString e = p.value(QStringLiteral("encoder")).toLower();
        if (e == QStringLiteral("mpeg4"))
            o.encoder = EncoderChoice::Mpeg4;
        else if (e == QStringLiteral("openh264"))
            o.encoder = EncoderChoice::OpenH264;
        else
            usageError(QStringLiteral("--encoder is mpeg4 or openh264: ") + e);
    }
    return o;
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

} // namespace

int main(int argc, char** argv)
{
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
                       "Ctrl-C or SIGTERM stops the running encoder, removes its unfinished output\n"
                       "and ends the batch.\n"
                       "Exit status: 0 all OK, 1 some video not OK, 2 usage error or no videos,\n"
                       "130 interrupted."));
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
        {QStringLiteral("dry-run"),
         QStringLiteral("Print each video's command line; run and create nothing.")},
        {QStringLiteral("shard"),
         QStringLiteral("Do only share K (0 <= K < N) of N runs that split the videos found\n"
                        "between them by their paths' byte order."),
         QStringLiteral("K/N")},
    });
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Video files and folders."),
                            QStringLiteral("PATH..."));
    if (!p.parse(QCoreApplication::arguments()))
        usageError(p.errorText());
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(AllOk);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();

    WatermarkOptions options = readOptions(p);
    const std::optional<Shard> shard = readShard(p);
    QStringList videos = collectVideos(p.positionalArguments());
    if (videos.isEmpty())
        usageError(QStringLiteral("no videos to watermark"));
    if (shard && !keepShare(videos, *shard))
        return AllOk;

    const bool dryRun = p.isSet(QStringLiteral("dry-run"));
    const QString programFolder = Paths::programFolder();
    const QString work = WorkFolderFor(programFolder, !dryRun);
    const QString encoder = EncoderProgram(programFolder, work);
    if (p.isSet(QStringLiteral("font"))) {
        const QString font = p.value(QStringLiteral("font"));
        options.fontFile = dryRun ? QFileInfo(font).fileName() : CopyFontFile(font, work);
    }

    if (dryRun) {
        // The names the run would take, each one free of the ones before.
        QSet<QString> planned;
        for (const QString& input : videos) {
            const QString output = UniqueFileName(OutputPathFor(input, options.destination, options.format),
                                                  [&](const QString& c) { return planned.contains(c); });
            planned.insert(output);
            const CommandLine command = BuildCommandLine(input, output, options, encoder);
            if (command.imageMissing)
                say(stderr, QStringLiteral("Image file not found: ") + options.imagePath);
            say(stdout, command.text);
        }
        return AllOk;
    }

    // A folder that cannot be made shows up as each video's encoder failure.
    QDir().mkpath(options.destination);
    bool allOk = true;
    ConsoleLog log;
    catchInterrupts();
    for (const QString& input : videos) {
        if (g_interrupted)
            return Interrupted;
        VideoHooks hooks;
        hooks.imageMissing = [](const QString& image) {
            say(stderr, QStringLiteral("Image file not found: ") + image);
        };
        // Throwing here stops the encoder and ends this video as "Error".
        hooks.idle = [] {
            if (g_interrupted)
                throw Failure(QStringLiteral("Interrupted"));
        };
        const VideoOutcome outcome = ProcessVideo(input, options, work, encoder, log, hooks);
        say(stdout, StatusText(outcome.status) + u'\t' + input + u'\t' + outcome.outputPath);
        if (outcome.status != VideoOutcome::Status::OK) {
            allOk = false;
            if (!outcome.message.isEmpty())
                say(stderr, outcome.message);
        }
    }
    if (g_interrupted)
        return Interrupted;
    return allOk ? AllOk : SomeFailed;
}
