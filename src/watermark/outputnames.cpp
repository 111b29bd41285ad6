/*
 * Chooses where an output goes. The path comes from the input's name and the destination; numbered
 * variants are then tried until one is free, and that one is claimed with an empty file.
 */
#include "outputnames.h"

#include "commandline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString OutputPathFor(const QString& inputPath, const QString& destination, OutputFormat format)
{
    // Only the last extension is dropped: "clip.part.mov" gives "clip.part", and a name without a
    // dot is kept whole.
    const QString name = inputPath.mid(inputPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    QString folder = destination;
    if (!folder.startsWith(u'/'))
        folder = QDir::currentPath() + QLatin1Char('/') + folder;
    return folder + QLatin1Char('/') + base + QLatin1Char('.') + OutputFormatExtension(format);
}

QString UniqueFileName(const QString& path, const std::function<bool(const QString&)>& alsoTaken)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString fileName = path.mid(slash + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString name = dot < 0 ? fileName : fileName.left(dot);
    const QString extension = dot < 0 ? QString() : fileName.mid(dot);
    QString candidate = path;
    // n starts at 2, so the first variant is "name (2).ext". alsoTaken is asked only when it is
    // set.
    for (qint64 n = 2; taken(candidate) || (alsoTaken && alsoTaken(candidate)); ++n)
        candidate = folder + name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    return candidate;
}

QString ClaimFreeName(const QString& path)
{
    QSet<QString> tried;
    for (;;) {
        const QString candidate = UniqueFileName(path, [&](const QString& c) { return tried.contains(c); });
        QFile claim(candidate);
        // Either the file was created, or the name is free but could not be created, which is left
        // for the encoder to report. Otherwise another run took it after the check, and it is
        // skipped next round.
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !taken(candidate))
            return candidate;
        tried.insert(candidate);
    }
}
