#pragma once

#include <QObject>
#include <QString>
#include <optional>

// True when "ffmpeg -encoders" output lists the OpenH264 encoder.
bool EncoderListHasOpenH264(const QString& encodersOutput);

// Asks the encoder once whether it has the OpenH264 encoder, in the
// background, and keeps the answer for whoever asks later.
class EncoderProbe : public QObject {
    Q_OBJECT
public:
    // program: the encoder to ask, a path or a name looked up in PATH.
    explicit EncoderProbe(QString program, QObject* parent = nullptr);

    // The encoder the program itself runs: the one in its folder, or else
    // "ffmpeg" from PATH.
    static QString programEncoder();

    // Known once the encoder listed its encoders in full; empty before, and
    // for good when it could not be started or failed.
    std::optional<bool> hasOpenH264() const { return m_answer; }

    // Starts the question unless it was asked before; answered() follows
    // when the encoder gives a full list.
    void ask();

signals:
    void answered(bool hasOpenH264);

private:
    QString m_program;
    bool m_asked = false;
    std::optional<bool> m_answer;
};
