#pragma once

#include "durationprober.h"
#include "previewrender.h"
#include "watermarkoptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// Follows the watermark options and the chosen video and keeps one picture
// up to date with them. A change when nothing changed for a while renders at
// once; changes that follow within DebounceMilliseconds are gathered, the
// render in flight for older options is killed, and the last of them is
// rendered once they stop. Never shows a picture for options other than the
// latest: a failure replaces the picture with its reason.
class PreviewController : public QObject {
    Q_OBJECT
public:
    static constexpr int DebounceMilliseconds = 300;

    explicit PreviewController(QObject* parent = nullptr);

    // inputPath empty: there is no video to show.
    void request(const QString& inputPath, const WatermarkOptions& options, const QString& workFolder,
                 const QString& encoderProgram);

    // True when the last picture or message answers the latest request.
    bool upToDate() const { return m_wanted.has_value() && m_shown == m_wanted; }
    // How many encoder runs were started for frames.
    int rendersStarted() const { return m_rendersStarted; }
    // The second of the video the last picture shows.
    double shownSecond() const { return m_shownSecond; }

    static QString EmptyListText();

signals:
    // A new picture for the latest options; note is a warning to show with it
    // (empty when there is none).
    void pictureReady(const QByteArray& ppm, const QString& note);
    // No picture can be shown; text says why.
    void messageReady(const QString& text);
    // Work for newer options than the picture shown has begun.
    void updating();

private:
    void startRender();
    void probed(const QString& path, const MediaProbe& result);

    std::optional<PreviewRequest> m_wanted;
    std::optional<PreviewRequest> m_shown;
    std::optional<PreviewRequest> m_rendering;
    QTimer m_quiet;
    bool m_pendingAfterQuiet = false;
    DurationProber m_prober;
    PreviewRender m_render;
    int m_rendersStarted = 0;
    double m_renderSecond = 0;
    double m_shownSecond = 0;
};
