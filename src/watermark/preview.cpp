/*
 * Draws one watermarked frame of a video by running the encoder on it. PreviewController drops
 * repeated requests and waits out rapid changes with a quiet timer. It checks that the input and
 * font exist and gets the input's duration from the prober before handing a request to
 * PreviewRender. PreviewRender keeps one encoder run at a time, writing into a temporary PPM file,
 * and retries at second 0 when a later second gave no frame. Failures become plain sentences built
 * from the encoder's error lines.
 */
#include "preview.h"

#include "commandline.h"

#include "platform/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cmath>

namespace {

QString stampOf(const QString& path)
{
    // Modification time in milliseconds and size, joined by a slash. A file edited in place
    // changes its stamp, so the request compares unequal and is drawn again.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('/') +
           QString::number(info.size());
}

bool usesImage(const WatermarkOptions& options)
{
    // An empty path and the literal "[None]" both mean no image.
    return options.imagePath != QStringLiteral("[None]") && !options.imagePath.isEmpty();
}

QString fontPath(const PreviewRequest& request)
{
    // The font name is taken relative to the work folder, which is also the encoder's working
    // folder.
    return request.workFolder + QLatin1Char('/') + request.options.fontFile;
}

} // namespace

double PreviewSecond(double durationSeconds)
{
    // A tenth of the duration, capped at 5 s: 30 s gives 3 and 120 s gives 5. An unknown, zero or
    // negative duration (the prober's -1) gives 0, the first frame.
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0)
        return 0;
    return std::min(durationSeconds * 0.1, 5.0);
}

// The stamps compare too, so a font or image file changed in place redraws the preview even though
// the options are equal.
bool PreviewRequest::operator==(const PreviewRequest& o) const
{
    const WatermarkOptions& a = options;
    const WatermarkOptions& b = o.options;
    // Only what the picture depends on: not the format, destination or
    // encoder choice, which change the file but not what is drawn.
    return inputPath == o.inputPath && workFolder == o.workFolder && encoderProgram == o.encoderProgram &&
           fontStamp == o.fontStamp && imageStamp == o.imageStamp && a.text == b.text &&
           a.fontFile == b.fontFile && a.fontSize == b.fontSize && a.textCorner == b.textCorner &&
           a.imagePath == b.imagePath && a.imageCorner == b.imageCorner;
}

PreviewRequest MakePreviewRequest(const QString& inputPath, const WatermarkOptions& options,
                                  const QString& workFolder, const QString& encoderProgram)
{
    PreviewRequest r;
    r.inputPath = inputPath;
    r.options = options;
    r.workFolder = workFolder;
    r.encoderProgram = encoderProgram;
    // Stamps are taken when the request is made; a missing file stamps empty.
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
    // -ss placed before -i seeks in the input instead of decoding up to that second; second 0
    // leaves the option out.
    if (second > 0)
        args << QStringLiteral("-ss") << QString::number(second, 'f', 3);
    args << QStringLiteral("-i") << AbsoluteMediaPath(request.inputPath);
    if (!filter.imagePath.isEmpty())
        args << filter.imageInputOptions << QStringLiteral("-i") << filter.imagePath;
    args << filter.filterOption << filter.filterGraph;
    // One frame is written as raw RGB PPM with no audio, subtitle or data. -update 1 lets image2
    // write one fixed name, and -y overwrites the empty temporary file. The file: prefix keeps a
    // name containing a colon from being read as a protocol.
    args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-an")
         << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-pix_fmt")
         << QStringLiteral("rgb24") << QStringLiteral("-c:v") << QStringLiteral("ppm") << QStringLiteral("-f")
         << QStringLiteral("image2") << QStringLiteral("-update") << QStringLiteral("1")
         << QStringLiteral("-y") << QStringLiteral("file:") + outputPath;
    return args;
}

QString PreviewPrecondition(const PreviewRequest& request)
{
    if (request.inputPath.isEmpty())
        return PreviewController::EmptyListText();
    // A folder fails this check just as a missing path does.
    if (!QFileInfo(request.inputPath).isFile())
        return QStringLiteral("The video file does not exist:\n") + request.inputPath;
    // Without the font the batch fails the video; so does the preview.
    if (request.options.fontFile.isEmpty() || !QFileInfo(fontPath(request)).isFile())
        return QStringLiteral("Font file not found:\n") + fontPath(request);
    return {};
}

QString PlainRenderFailure(const QString& encoderOutput, const PreviewRequest& request)
{
    // The checks go from most to least specific: font, image, input, missing stream, then the last
    // error line as it stands.
    const QStringList lines = EncoderOutputLines(encoderOutput);
    const QString all = lines.join(QLatin1Char('\n'));
    if (all.contains(QStringLiteral("Could not load font")) ||
        all.contains(QStringLiteral("Cannot find a valid font")) ||
        all.contains(QStringLiteral("Could not load face")))
        return QStringLiteral("The font file cannot be loaded:\n") + fontPath(request);
    const WatermarkFilter filter = BuildWatermarkFilter(request.options);
    if (!filter.imagePath.isEmpty()) {
        // The image is matched by the path the encoder was given, but the message shows the path
        // as the user set it.
        const QString words = EncoderComplaintAbout(lines, filter.imagePath);
        if (!words.isEmpty())
            return QStringLiteral("The image file cannot be read:\n") + request.options.imagePath +
                   QStringLiteral("\n(") + words + QLatin1Char(')');
    }
    const QString input = AbsoluteMediaPath(request.inputPath);
    // The input is matched in the absolute form the arguments gave the encoder.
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

PreviewRender::~PreviewRender()
{
    cancel();
    // Runs killed before (their children here) are reaped now; a killed
    // process ends at once.
    for (QProcess* p : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        // The process is cut off first so that no handler reaches this object while it is
        // destroyed; the wait lets each kill finish, at most 2 s per process.
        p->disconnect();
        p->kill();
        p->waitForFinished(2000);
    }
}

void PreviewRender::start(const PreviewRequest& request, double second)
{
    // Any earlier run is killed and let go, so only the newest request can report.
    cancel();
    m_request = request;
    launch(second);
}

void PreviewRender::launch(double second)
{
    // Kept for finish(), which retries at 0 only when a later second was asked for.
    m_second = second;
    QStringList environment;
    try {
        environment = EncoderEnvironment();
    } catch (const Failure& e) {
        emit failed(e.message());
        return;
    }
    auto* p = new QProcess(this);
    // Written into a file rather than a pipe: a whole frame is megabytes, and
    // a pipe would hold the encoder back at every 64 KB until it is read.
    // Each run has its own, removed with it, so that a killed run that has
    // not quite ended cannot write into the next one's.
    auto* output = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/stampreel-preview-XXXXXX.ppm"), p);
    // The file is parented to the process, so deleting the process removes both. close() leaves
    // the empty file for the encoder to overwrite by name.
    if (!output->open()) {
        delete p;
        emit failed(QStringLiteral("Cannot write the preview's picture in ") + QDir::tempPath());
        return;
    }
    output->close();
    m_outputPath = output->fileName();
    m_process = p;
    EndWithThisProcess(p);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setWorkingDirectory(m_request.workFolder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings are NAME=value split at the first '=', so A=b=c sets A to "b=c".
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    p->setProcessEnvironment(env);
    connect(p, &QProcess::finished, this, [this, p](int code, QProcess::ExitStatus status) {
        // A cancelled or replaced run may still end; only the current one is handled.
        if (p != m_process)
            return;
        finish(code, status != QProcess::NormalExit);
    });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError error) {
        // A crash also reaches finished and is handled there; only a start failure never does.
        if (p != m_process || error != QProcess::FailedToStart)
            return;
        m_process = nullptr;
        p->deleteLater();
        emit failed(QStringLiteral("The encoder could not be started: ") + m_request.encoderProgram);
    });
    p->start(m_request.encoderProgram, PreviewArguments(m_request, second, m_outputPath));
}

void PreviewRender::finish(int exitCode, bool crashed)
{
    // m_process is cleared first, because the handlers of rendered and failed, or the retry, may
    // start a new run.
    QProcess* p = m_process;
    m_process = nullptr;
    // The deletion is deferred, so p can still be read for its error output below.
    p->deleteLater();
    QByteArray picture;
    // A file left empty means the encoder wrote no frame.
    QFile output(m_outputPath);
    if (output.open(QIODevice::ReadOnly))
        picture = output.readAll();
    const QString errors = QString::fromUtf8(p->readAllStandardError());
    if (!crashed && exitCode == 0 && !picture.isEmpty()) {
        emit rendered(picture);
        return;
    }
    if (!crashed && exitCode == 0 && m_second > 0) {
        // Nothing at that second (a duration that promised more than the
        // file holds): the first frame then.
        launch(0);
        return;
    }
    // A crash, a nonzero exit, or an empty frame at second 0 all end here.
    emit failed(PlainRenderFailure(errors, m_request));
}

void PreviewRender::cancel()
{
    QProcess* p = m_process;
    if (!p)
        return;
    m_process = nullptr;
    // Only this object is disconnected, so the process still deletes itself once the kill ends it.
    p->disconnect(this);
    connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->kill();
}

// ---------------------------------------------------------------------------

PreviewController::PreviewController(QObject* parent) : QObject(parent)
{
    // Single shot: each restart in request() pushes the end of the quiet period out by a full
    // interval.
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(DebounceMilliseconds);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (m_pendingAfterQuiet) {
            m_pendingAfterQuiet = false;
            startRender();
        }
    });
    connect(&m_prober, &DurationProber::probed, this, &PreviewController::probed);
    connect(&m_render, &PreviewRender::rendered, this, [this](const QByteArray& ppm) {
        // A picture that arrives when nothing is being drawn is dropped.
        if (!m_rendering)
            return;
        // m_shown tells probed() that the wanted request is already on screen.
        m_shown = m_rendering;
        m_rendering.reset();
        m_shownSecond = m_renderSecond;
        QString note;
        const WatermarkFilter filter = BuildWatermarkFilter(m_shown->options);
        // A missing image does not stop the preview; the note tells the user about it.
        if (filter.imageMissing)
            note = QStringLiteral("Image file not found: ") + m_shown->options.imagePath +
                   QStringLiteral(" (the videos get the text only)");
        emit pictureReady(ppm, note);
    });
    connect(&m_render, &PreviewRender::failed, this, [this](const QString& reason) {
        if (!m_rendering)
            return;
        // A failure counts as shown too, so a late probe answer does not start the render again.
        m_shown = m_rendering;
        m_rendering.reset();
        emit messageReady(reason);
    });
}

QString PreviewController::EmptyListText()
{
    return QStringLiteral("Add a video to see the watermark on it.");
}

void PreviewController::request(const QString& inputPath, const WatermarkOptions& options,
                                const QString& workFolder, const QString& encoderProgram)
{
    PreviewRequest r = MakePreviewRequest(inputPath, options, workFolder, encoderProgram);
    // An equal request, such as the same options set again, changes nothing and lets a running
    // render finish.
    if (m_wanted && *m_wanted == r)
        return;
    m_wanted = r;
    emit updating();
    // Whatever runs now is for older options.
    m_render.cancel();
    m_rendering.reset();
    // Inside a quiet period only the timer restarts, and the render waits for the period to end.
    // Outside one, the render starts at once and a period begins, so the first change shows
    // without delay.
    if (m_quiet.isActive()) {
        m_pendingAfterQuiet = true;
        m_quiet.start();
        return;
    }
    m_quiet.start();
    startRender();
}

void PreviewController::startRender()
{
    if (!m_wanted)
        return;
    const PreviewRequest r = *m_wanted;
    const QString problem = PreviewPrecondition(r);
    if (!problem.isEmpty()) {
        // The problem counts as shown, so probed() will not render it later.
        m_shown = r;
        emit messageReady(problem);
        return;
    }
    m_prober.setProber(ProberFor(r.encoderProgram));
    // known() answers only while the file is unchanged; otherwise a probe is queued and probed()
    // resumes the render.
    const MediaProbe* probe = m_prober.known(r.inputPath);
    if (!probe) {
        m_prober.probe(r.inputPath); // the render follows when it answers
        return;
    }
    if (!probe->readable || !probe->hasVideo) {
        m_shown = r;
        emit messageReady(probe->reason);
        return;
    }
    m_rendering = r;
    // From the probed duration: 40 s gives second 4.
    m_renderSecond = PreviewSecond(probe->duration);
    ++m_rendersStarted;
    m_render.start(r, m_renderSecond);
}

void PreviewController::probed(const QString& path, const MediaProbe& result)
{
    // Ignored when the answer is for another file, a render is running, the wanted request is
    // already shown, or the quiet timer will start the render itself.
    if (!m_wanted || m_wanted->inputPath != path || m_rendering || m_shown == m_wanted || m_pendingAfterQuiet)
        return;
    // This is the same check startRender makes, so an unreadable file's reason shows without
    // another pass.
    if (!result.readable || !result.hasVideo) {
        m_shown = m_wanted;
        emit messageReady(result.reason);
        return;
    }
    startRender();
}
