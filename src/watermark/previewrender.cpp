/*
 * Builds and runs the encoder for one preview frame. MakePreviewRequest stamps the font and image
 * files so that request equality notices a file replaced under the same name, and
 * PreviewPrecondition and PlainRenderFailure turn missing files and encoder output into messages.
 * start cancels any earlier run; launch gives a new ChildProcess its own temporary picture file
 * and starts the encoder with PreviewArguments. finish reads that file and emits rendered or
 * failed, or relaunches once at the first frame. cancel detaches the process, so a killed run
 * never signals this object.
 */
#include "previewrender.h"

#include "childprocess.h"
#include "commandline.h"
#include "mediaprobe.h"
#include "previewcontroller.h"

#include "platform/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cmath>

namespace {

// The stamp is the modification time in milliseconds and the size, joined by a slash, such as
// "12345/2048"; it is empty for a missing file, so a file that appears later makes the request
// differ.
QString stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('/') +
           QString::number(info.size());
}

bool usesImage(const WatermarkOptions& options)
{
    // "[None]" and an empty path both mean no image.
    return options.imagePath != QStringLiteral("[None]") && !options.imagePath.isEmpty();
}

QString fontPath(const PreviewRequest& request)
{
    // The font file name is taken relative to the work folder.
    return request.workFolder + QLatin1Char('/') + request.options.fontFile;
}

} // namespace

double PreviewSecond(double durationSeconds)
{
    // NaN, infinite, zero and negative durations give 0, the first frame; 30 s gives 3 s, and 120
    // s gives 12, capped at 5.
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0)
        return 0;
    return std::min(durationSeconds * 0.1, 5.0);
}

bool PreviewRequest::operator==(const PreviewRequest& o) const
{
    const WatermarkOptions& a = options;
    const WatermarkOptions& b = o.options;
    // Only what the picture depends on: not the format, destination,
    // encoder choice or quality, which change the file but not what is
    // drawn. Keeping every track names the video track drawn on.
    return inputPath == o.inputPath && workFolder == o.workFolder && encoderProgram == o.encoderProgram &&
           fontStamp == o.fontStamp && imageStamp == o.imageStamp && a.text == b.text &&
           a.fontFile == b.fontFile && a.fontSize == b.fontSize && a.textCorner == b.textCorner &&
           a.imagePath == b.imagePath && a.imageCorner == b.imageCorner && a.keepTracks == b.keepTracks;
}

PreviewRequest MakePreviewRequest(const QString& inputPath, const WatermarkOptions& options,
                                  const QString& workFolder, const QString& encoderProgram)
{
    PreviewRequest r;
    r.inputPath = inputPath;
    r.options = options;
    r.workFolder = workFolder;
    r.encoderProgram = encoderProgram;
    if (!options.fontFile.isEmpty())
        r.fontStamp = stampOf(fontPath(r));
    if (usesImage(options))
        r.imageStamp = stampOf(options.imagePath);
    return r;
}

QStringList PreviewArguments(const PreviewRequest& request, double second, const QString& outputPath)
{
    const WatermarkFilter filter = BuildWatermarkFilter(request.options);
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                        QStringLiteral("error")};
    // At second 0 no -ss is given and decoding starts at the beginning; the value keeps three
    // decimals, so 2.5 becomes "2.500".
    if (second > 0)
        args << QStringLiteral("-ss") << QString::number(second, 'f', 3);
    args << QStringLiteral("-i") << AbsoluteMediaPath(request.inputPath);
    // The image is added as a second input only when the filter resolved an image path; a missing
    // image leaves a text-only graph.
    if (!filter.imagePath.isEmpty())
        args << filter.imageInputOptions << QStringLiteral("-i") << filter.imagePath;
    args << filter.filterOption << filter.filterGraph;
    if (!filter.outputLabel.isEmpty())
        args << QStringLiteral("-map") << filter.outputLabel;
    // One video frame with no audio, subtitle or data streams, written as an rgb24 PPM into a
    // single file that -update 1 overwrites; the "file:" prefix keeps the path from being read as
    // a protocol.
    args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-an")
         << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-pix_fmt")
         << QStringLiteral("rgb24") << QStringLiteral("-c:v") << QStringLiteral("ppm") << QStringLiteral("-f")
         << QStringLiteral("image2") << QStringLiteral("-update") << QStringLiteral("1")
         << QStringLiteral("-y") << QStringLiteral("file:") + outputPath;
    return args;
}

QString PreviewPrecondition(const PreviewRequest& request)
{
    // The checks run in this order so the message names the first missing piece: the video, then
    // its file, then the font.
    if (request.inputPath.isEmpty())
        return PreviewController::EmptyListText();
    if (!QFileInfo(request.inputPath).isFile())
        return QStringLiteral("The video file does not exist:\n") + request.inputPath;
    // Without the font the batch fails the video; so does the preview.
    if (request.options.fontFile.isEmpty() || !QFileInfo(fontPath(request)).isFile())
        return QStringLiteral("Font file not found:\n") + fontPath(request);
    return {};
}

QString PlainRenderFailure(const QString& encoderOutput, const PreviewRequest& request)
{
    const QStringList lines = EncoderOutputLines(encoderOutput);
    const QString all = lines.join(QLatin1Char('\n'));
    // Causes are checked from the most specific to the least: font, image, input, missing streams,
    // and last the final error line.
    if (all.contains(QStringLiteral("Could not load font")) ||
        all.contains(QStringLiteral("Cannot find a valid font")) ||
        all.contains(QStringLiteral("Could not load face")))
        return QStringLiteral("The font file cannot be loaded:\n") + fontPath(request);
    const WatermarkFilter filter = BuildWatermarkFilter(request.options);
    if (!filter.imagePath.isEmpty()) {
        // The complaint is looked up by the path the filter passes to the encoder, but the message
        // names the path the user chose.
        const QString words = EncoderComplaintAbout(lines, filter.imagePath);
        if (!words.isEmpty())
            return QStringLiteral("The image file cannot be read:\n") + request.options.imagePath +
                   QStringLiteral("\n(") + words + QLatin1Char(')');
    }
    const QString input = AbsoluteMediaPath(request.inputPath);
    const QString words = EncoderComplaintAbout(lines, input);
    if (!words.isEmpty())
        return NotAVideoText(request.inputPath, words);
    if (all.contains(QStringLiteral("matches no streams")) ||
        all.contains(QStringLiteral("does not contain any stream")))
        return QStringLiteral("This file has no video stream:\n") + request.inputPath;
    if (lines.isEmpty())
        return QStringLiteral("The encoder could not draw the frame.");
    return QStringLiteral("The encoder could not draw the frame:\n") + lines.last();
}

PreviewRender::PreviewRender(QObject* parent) : QObject(parent) {}

// Runs cancelled before are children of this object still: their
// destructors kill their groups.
PreviewRender::~PreviewRender()
{
    cancel();
}

void PreviewRender::start(const PreviewRequest& request, double second)
{
    // Any run still going is killed and cut off first, so only the new run reports.
    cancel();
    m_request = request;
    launch(second);
}

void PreviewRender::launch(double second)
{
    // finish reads this to decide whether a retry at the first frame is still possible.
    m_second = second;
    QStringList environment;
    try {
        // A Failure here ends the render before any process exists, so m_process stays null.
        environment = EncoderEnvironment();
    } catch (const Failure& e) {
        emit failed(e.message());
        return;
    }
    auto* p = new ChildProcess(this);
    // Written into a file rather than a pipe: a whole frame is megabytes, and
    // a pipe would hold the encoder back at every 64 KB until it is read.
    // Each run has its own, removed with it, so that a killed run that has
    // not quite ended cannot write into the next one's.
    auto* output = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/stampreel-preview-XXXXXX.ppm"), p);
    if (!output->open()) {
        // Deleting p also deletes the temporary file, its child.
        delete p;
        emit failed(QStringLiteral("Cannot write the preview's picture in ") + QDir::tempPath());
        return;
    }
    // Only the name is needed; the file lives as long as p and is removed with it.
    output->close();
    m_outputPath = output->fileName();
    m_process = p;
    p->setSeparateErrors(true);
    p->setWorkingFolder(m_request.workFolder);
    p->setEnvironment(environment);
    p->setTimeLimit(m_timeLimitMs);
    connect(p, &ChildProcess::finished, this, [this, p](bool started, int code) {
        // A run that is no longer current, because it was cancelled or replaced by a relaunch, is
        // ignored.
        if (p != m_process)
            return;
        finish(started, code);
    });
    p->start(m_request.encoderProgram, PreviewArguments(m_request, second, m_outputPath));
}

void PreviewRender::finish(bool started, int exitCode)
{
    ChildProcess* p = m_process;
    // m_process is cleared first so that launch can set a new run; deleteLater keeps p readable
    // for timedOut and its errors until the event loop runs again.
    m_process = nullptr;
    p->deleteLater();
    if (!started) {
        emit failed(QStringLiteral("The encoder could not be started: ") + m_request.encoderProgram);
        return;
    }
    if (p->timedOut()) {
        emit failed(QStringLiteral("The video could not be read in time."));
        return;
    }
    QByteArray picture;
    QFile output(m_outputPath);
    if (output.open(QIODevice::ReadOnly))
        picture = output.readAll();
    const QString errors = QString::fromUtf8(p->readAllErrors());
    // Success needs both exit code 0 and a picture file that is not empty.
    if (exitCode == 0 && !picture.isEmpty()) {
        emit rendered(picture);
        return;
    }
    if (exitCode == 0 && m_second > 0) {
        // Nothing at that second (a duration that promised more than the
        // file holds): the first frame then.
        launch(0);
        return;
    }
    emit failed(PlainRenderFailure(errors, m_request));
}

void PreviewRender::cancel()
{
    ChildProcess* p = m_process;
    if (!p)
        return;
    m_process = nullptr;
    // Cutting every connection to this object drops the finished handler, so the killed run
    // reports nothing.
    p->disconnect(this);
    // Gone with its group at once; the object follows when it has been
    // reaped.
    connect(p, &ChildProcess::finished, p, &QObject::deleteLater);
    p->kill();
}
