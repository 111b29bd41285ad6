#pragma once

#include "watermarkoptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class ChildProcess;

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
// is cancelled is killed and reports nothing; one that takes longer than
// TimeLimitMilliseconds is killed with its whole group and fails with "The
// video could not be read in time.".
class PreviewRender : public QObject {
    Q_OBJECT
public:
    static constexpr int TimeLimitMilliseconds = 15000;

    explicit PreviewRender(QObject* parent = nullptr);
    ~PreviewRender() override;

    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    void start(const PreviewRequest& request, double second);
    void cancel();
    bool running() const { return m_process != nullptr; }

signals:
    // ppm: the whole frame as a binary PPM image.
    void rendered(const QByteArray& ppm);
    void failed(const QString& reason);

private:
    void finish(bool started, int exitCode);
    void launch(double second);

    PreviewRequest m_request;
    double m_second = 0;
    QString m_outputPath; // the running encoder's picture file
    ChildProcess* m_process = nullptr;
    int m_timeLimitMs = TimeLimitMilliseconds;
};
