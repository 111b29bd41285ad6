#pragma once

#include "mediaprobe.h"
#include "watermarkoptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QProcess;

// The second of a video the preview shows: 10% of its duration, at most 5 s
// in; the first frame when the duration is not known.
double PreviewSecond(double durationSeconds);

// What one render needs. Equal requests give equal pictures: the font and the
// image are told apart by their file's time and size too, so that a file
// replaced under the same name is drawn again.
struct PreviewRequest {
    QString inputPath;
    WatermarkOptions options;
    QString workFolder;
    QString encoderProgram; // an executable's path, or a name looked up on PATH
    QString fontStamp;
    QString imageStamp;
    bool operator==(const PreviewRequest& other) const;
    bool operator!=(const PreviewRequest& other) const { return !(*this == other); }
};
// Fills in the stamps from the files as they are now.
PreviewRequest MakePreviewRequest(const QString& inputPath, const WatermarkOptions& options,
                                  const QString& workFolder, const QString& encoderProgram);

// The encoder's arguments for one frame at second, drawn through the batch's
// own filter description and written as one binary PPM image (RGB, 8 bits)
// into the file at outputPath.
QStringList PreviewArguments(const PreviewRequest& request, double second, const QString& outputPath);

// The reason a render cannot start, in plain words; empty when it can.
QString PreviewPrecondition(const PreviewRequest& request);

// The encoder's failure output in plain words.
QString PlainRenderFailure(const QString& encoderOutput, const PreviewRequest& request);

// One frame rendered by the encoder in its own child process. A render that
// is cancelled is killed and reports nothing.
class PreviewRender : public QObject {
    Q_OBJECT
public:
    explicit PreviewRender(QObject* parent = nullptr);
    ~PreviewRender() override;

    void start(const PreviewRequest& request, double second);
    void cancel();
    bool running() const { return m_process != nullptr; }

signals:
    // ppm: the whole frame as a binary PPM image.
    void rendered(const QByteArray& ppm);
    void failed(const QString& reason);

private:
    void finish(int exitCode, bool crashed);
    void launch(double second);

    PreviewRequest m_request;
    double m_second = 0;
    QString m_outputPath; // the running encoder's picture file
    QProcess* m_process = nullptr;
};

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
