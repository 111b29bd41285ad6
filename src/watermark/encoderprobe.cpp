#include "encoderprobe.h"
#include "commandline.h"
#include "consolechild.h"
#include "consolelog.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <memory>

bool EncoderListHasOpenH264(const QString& encodersOutput)
{
    static const QRegularExpression line(QStringLiteral("^\\s*V\\S*\\s+libopenh264\\s"),
                                         QRegularExpression::MultilineOption);
    return line.match(encodersOutput).hasMatch();
}

EncoderProbe::EncoderProbe(QString program, QObject* parent) : QObject(parent), m_program(std::move(program))
{
}

QString EncoderProbe::programEncoder()
{
    const QString local = LocalEncoder(Paths::programFolder());
    return local.isEmpty() ? QStringLiteral("ffmpeg") : local;
}

void EncoderProbe::ask()
{
    if (m_asked)
        return;
    m_asked = true;
    // Owned by the application, so that a probe (or window) gone early leaves
    // the encoder to answer in peace; the answer then reaches no one. Like
    // every child, it dies with the program.
    auto record = std::make_shared<ConsoleLog>();
    auto* check = new ConsoleChild(*record, QCoreApplication::instance());
    // The record lives as long as the child that writes into it.
    connect(check, &ConsoleChild::finished, check, [check, record] { check->deleteLater(); });
    connect(check, &ConsoleChild::finished, this, [this, record](bool started, int code) {
        // Only a list the encoder gave in full can tell that it lacks one.
        if (!started || code != 0)
            return;
        m_answer = EncoderListHasOpenH264(record->text());
        emit answered(*m_answer);
    });
    check->startProgram(m_program, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}, QString());
}
