/*
 * Picks the folder the encoder works in and copies fonts the user chooses into it, refusing names
 * that belong to the program's own files. WorkFolderFor tries the program folder first. It falls
 * back to a per-user data folder, and falls back again to the program folder whenever that data
 * folder cannot be named or made. CopyFontFile checks ProgramOwnFile before writing anything, so a
 * chosen font cannot overwrite one of those files.
 */
#include "workfolder.h"

#include "platform/failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>

QString WorkFolderFor(const QString& programFolder, bool prepare)
{
    const QFileInfo program(programFolder);
    // A writable program folder is used as it is; nothing is made or copied in that case.
    if (program.isDir() && program.isWritable())
        return programFolder;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty())
        return programFolder;
    // With prepare false the data folder's name is returned even though that folder may not exist
    // yet.
    if (!prepare)
        return data;
    if (!QDir().mkpath(data))
        return programFolder;
    const QString font = data + QStringLiteral("/Font.ttf");
    // A Font.ttf already in the data folder is kept; a failed copy here is not reported.
    if (!QFileInfo::exists(font))
        QFile::copy(programFolder + QStringLiteral("/Font.ttf"), font);
    return data;
}

QString CopyFontFile(const QString& chosenFile, const QString& workFolder)
{
    const QFileInfo chosen(chosenFile);
    const QString name = chosen.fileName();
    const QFileInfo target(workFolder + QLatin1Char('/') + name);
    // canonicalFilePath is empty for a missing file, hence the exists() check. Choosing the font
    // already in place returns before the own-file check, so Font.ttf itself can be chosen again.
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
    // If either file cannot be opened, whatever file already has the target name stays as it was.
    if (!temp.open() || !source.open(QIODevice::ReadOnly))
        return name;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        // The copy goes in 64 KiB chunks. An empty read before the end, or a short write, abandons
        // the copy, and autoremove deletes the temporary.
        if (chunk.isEmpty() || temp.write(chunk) != chunk.size())
            return name;
    }
    if (!temp.flush())
        return name;
    // QTemporaryFile creates its file readable by the owner only; these permissions make the font
    // readable like an ordinary copy.
    temp.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Autoremove is turned off only when the rename succeeds, because the temporary's name no
    // longer exists after that.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(target.filePath()).constData()) == 0)
        temp.setAutoRemove(false);
    return name;
}

bool ProgramOwnFile(const QString& fileName)
{
    static const QStringList own = {QStringLiteral("stampreel"),   QStringLiteral("stampreel-batch"),
                                    QStringLiteral("license.txt"), QStringLiteral("Font.ttf"),
                                    QStringLiteral("ffmpeg"),      QStringLiteral("ffprobe")};
    if (own.contains(fileName))
        return true;
    // The running executable's own file name also counts as the program's, whatever it is called.
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return !running.isEmpty() && fileName == running;
}
