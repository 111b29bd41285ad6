#include "folderscan.h"

#include <QDir>
#include <QFileInfo>

const QStringList& VideoExtensions()
{
    static const QStringList extensions = {
        QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".avi"),
        QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".mov"),
        QStringLiteral(".wmv"), QStringLiteral(".flv"), QStringLiteral(".f4v")};
    return extensions;
}

bool HasVideoExtension(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && VideoExtensions().contains(name.mid(dot).toLower());
}

void ScanFolder(const QString& folder, QStringList& found)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            ScanFolder(entry.filePath(), found);
        else if (HasVideoExtension(entry.fileName()))
            found << entry.filePath();
    }
}
