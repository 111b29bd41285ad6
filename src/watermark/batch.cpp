/*
 * Helpers for the encoding batch: they pick output names that are still free, choose the encoder's
 * working folder, copy chosen fonts into it, show undecodable names as escaped bytes and read the
 * encoder's text output. UniqueFileName adds " (N)" to a name that is taken; ClaimFreeName also
 * claims the name with an empty file. ProgressParser is fed the encoder's output in pieces and
 * keeps the input's length and the time reached.
 */
#include "batch.h"

#include "consolerunner.h"

#include "platform/failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>

namespace {

bool taken(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links, so a broken link seems absent; isSymLink still counts it as taken.
    return info.exists() || info.isSymLink();
}

double seconds(const QRegularExpressionMatch& m)
{
    // "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5 seconds.
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

} // namespace

QString ClaimFreeName(const QString& path)
{
    QSet<QString> tried;
    for (;;) {
        const QString candidate = UniqueFileName(path, [&](const QString& c) { return tried.contains(c); });
        QFile claim(candidate);
        // NewOnly fails when the name appeared after the check; the name is then added to tried
        // and the next one is sought.
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !taken(candidate))
            return candidate;
        tried.insert(candidate);
    }
}

bool LossyFileName(const QString& path)
{
    // A real file whose name holds U+FFFD exists under that text, so it does not count.
    return path.contains(QChar(QChar::ReplacementCharacter)) && !taken(path);
}

QString EscapedName(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal "\x" is never confused with an escape: byte
        // 0xE9 becomes "\xe9" and '\' becomes "\x5c".
        if (b >= 0x20 && b < 0x7F && b != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return out;
}

bool ProgramOwnFile(const QString& fileName)
{
    static const QStringList own = {QStringLiteral("stampreel"),   QStringLiteral("stampreel-batch"),
                                    QStringLiteral("license.txt"), QStringLiteral("Font.ttf"),
                                    QStringLiteral("ffmpeg"),      QStringLiteral("ffprobe")};
    if (own.contains(fileName))
        return true;
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return !running.isEmpty() && fileName == running;
}

QString OutputPathFor(const QString& inputPath, const QString& destination, OutputFormat format)
{
    const QString name = inputPath.mid(inputPath.lastIndexOf(u'/') + 1);
    // "/v/clip.final.mov" gives base "clip.final".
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
    // "/v/b.mp4" tries "/v/b (2).mp4", then "/v/b (3).mp4"; a name without an extension gets "
    // (2)" at its end.
    for (qint64 n = 2; taken(candidate) || (alsoTaken && alsoTaken(candidate)); ++n)
        candidate = folder + name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    return candidate;
}

QString WorkFolderFor(const QString& programFolder, bool prepare)
{
    const QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable())
        return programFolder;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty())
        return programFolder;
    if (!prepare)
        return data;
    if (!QDir().mkpath(data))
        return programFolder;
    const QString font = data + QStringLiteral("/Font.ttf");
    // A failed copy is ignored here.
    if (!QFileInfo::exists(font))
        QFile::copy(programFolder + QStringLiteral("/Font.ttf"), font);
    return data;
}

QString CopyFontFile(const QString& chosenFile, const QString& workFolder)
{
    const QFileInfo chosen(chosenFile);
    const QString name = chosen.fileName();
    const QFileInfo target(workFolder + QLatin1Char('/') + name);
    // Canonical paths resolve links, so choosing the copy already in place does not copy it onto
    // itself.
    if (target.exists() && target.canonicalFilePath() == chosen.canonicalFilePath())
        return name; // already the font in place
    if (ProgramOwnFile(name))
        throw Failure(QStringLiteral("The font cannot be used: its file name \"%1\" is that of one of "
                                     "the program's own files. Rename the font file and choose it again.")
                          .arg(name));
    // Copied beside the target and renamed over it, so that a failed copy
    // never leaves a damaged font under that name.
    QTemporaryFile temp(workFolder + QStringLiteral("/.font-XXXXXX"));
    temp.setAutoRemove(true);
    QFile source(chosenFile);
    if (!temp.open() || !source.open(QIODevice::ReadOnly))
        return name;
    while (!source.atEnd()) {
        // Reads 64 KiB at a time. An empty chunk before the end means a read error.
        const QByteArray chunk = source.read(1 << 16);
        if (chunk.isEmpty() || temp.write(chunk) != chunk.size())
            return name;
    }
    if (!temp.flush())
        return name;
    // The renamed file keeps these permissions, so it can be read like any other file.
    temp.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // rename replaces an existing target. The temporary file is in the same folder, so it never
    // crosses file systems. Once the file is renamed, auto-remove is turned off.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(target.filePath()).constData()) == 0)
        temp.setAutoRemove(false);
    return name;
}

bool EncoderListHasOpenH264(const QString& encodersOutput)
{
    // Each line is matched on its own: leading space, a flags field beginning with V, then the
    // encoder's name followed by space.
    static const QRegularExpression line(QStringLiteral("^\\s*V\\S*\\s+libopenh264\\s"),
                                         QRegularExpression::MultilineOption);
    return line.match(encodersOutput).hasMatch();
}

void ProgressParser::feed(const QString& text)
{
    static const QRegularExpression duration(
        QStringLiteral("Duration:\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)(?=[^\\d.])"));
    static const QRegularExpression time(
        QStringLiteral("time=\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)(?=[^\\d.])"));
    // A value split between two reads is found by keeping the end of the
    // previous piece; it is taken only once something follows it, so that its
    // first half is not mistaken for the whole.
    const QString scan = m_tail + text;
    if (m_duration <= 0) {
        const auto m = duration.match(scan);
        if (m.hasMatch())
            m_duration = seconds(m);
    }
    auto it = time.globalMatch(scan);
    // The last match is the newest. Repeats from the kept tail give values already seen.
    while (it.hasNext())
        m_time = seconds(it.next());
    m_tail = scan.right(40);
}

double ProgressParser::fraction() const
{
    if (m_duration <= 0)
        return 0;
    // Kept within 0 to 1, even when the time passes the given length.
    return qBound(0.0, m_time / m_duration, 1.0);
}
