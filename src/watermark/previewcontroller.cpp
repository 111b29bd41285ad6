/*
 * Keeps one preview in step with the latest request. request stores it as m_wanted, kills any
 * render under way, and either starts at once or, inside the quiet window, leaves a pending render
 * to the timer. startRender checks preconditions, gets the video's duration from the prober and
 * hands the request to PreviewRender, noting it in m_rendering. Render answers count only while
 * m_rendering is set; each answer moves that request to m_shown, which upToDate compares with
 * m_wanted.
 */
#include "previewcontroller.h"

#include "commandline.h"
#include "durationprober.h"
#include "mediaprobe.h"
#include "previewrender.h"

PreviewController::PreviewController(QObject* parent) : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(DebounceMilliseconds);
    // Each change restarts the timer, but it renders only when a change arrived while it ran, so a
    // lone change that was rendered at once is not rendered again.
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (m_pendingAfterQuiet) {
            m_pendingAfterQuiet = false;
            startRender();
        }
    });
    connect(&m_prober, &DurationProber::probed, this, &PreviewController::probed);
    connect(&m_render, &PreviewRender::rendered, this, [this](const QByteArray& ppm) {
        // request resets m_rendering, so an answer that arrives from a run for older options is
        // dropped here.
        if (!m_rendering)
            return;
        m_shown = m_rendering;
        m_rendering.reset();
        m_shownSecond = m_renderSecond;
        QString note;
        const WatermarkFilter filter = BuildWatermarkFilter(m_shown->options);
        if (filter.imageMissing)
            note = QStringLiteral("Image file not found: ") + m_shown->options.imagePath +
                   QStringLiteral(" (the videos get the text only)");
        emit pictureReady(ppm, note);
    });
    connect(&m_render, &PreviewRender::failed, this, [this](const QString& reason) {
        if (!m_rendering)
            return;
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
    if (m_wanted && *m_wanted == r)
        return;
    m_wanted = r;
    emit updating();
    // Whatever runs now is for older options.
    m_render.cancel();
    m_rendering.reset();
    // Inside the window the render is left to the timer, which each change pushes on: changes at
    // 0, 100 and 250 ms render at 0 ms and once more at 550 ms.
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
        m_shown = r;
        emit messageReady(problem);
        return;
    }
    const MediaProbe* probe = m_prober.known(r.inputPath);
    if (!probe) {
        // The prober's answer arrives through probed, which calls startRender again.
        m_prober.probe(r.inputPath); // the render follows when it answers
        return;
    }
    if (!probe->readable || !probe->hasVideo) {
        m_shown = r;
        emit messageReady(probe->reason);
        return;
    }
    m_rendering = r;
    m_renderSecond = PreviewSecond(probe->duration);
    ++m_rendersStarted;
    m_render.start(r, m_renderSecond);
}

void PreviewController::probed(const QString& path, const MediaProbe& result)
{
    // The answer is ignored when it is for another video, a render already runs, the latest
    // request is already answered, or the timer will render anyway.
    if (!m_wanted || m_wanted->inputPath != path || m_rendering || m_shown == m_wanted || m_pendingAfterQuiet)
        return;
    if (!result.readable || !result.hasVideo) {
        m_shown = m_wanted;
        emit messageReady(result.reason);
        return;
    }
    startRender();
}
