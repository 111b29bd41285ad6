#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The twelve text items of an executable's version block.
struct TEXEVersionData {
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTrademarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString PrivateBuild;
    QString SpecialBuild;
};

// Reads the version block of the named file. Throws OsError when the file has
// no readable block or no translation table.
TEXEVersionData GetEXEVersionData(const QString& FileName);

// The more significant word of the file version (major << 16 | minor), or all
// ones when it cannot be read. Never throws.
quint32 GetEXEFileVersionMS(const QString& FileName);

// "%d.%d" of a file-version word.
QString FormatFileVersion(quint32 versionMS);

// The low-level lookups that the two readers are made of.
namespace VersionInfo {
// The whole block of the named file; nullopt with errno set on failure.
std::optional<QByteArray> readBlock(const QString& fileName);
// The value at a backslash-separated path (names compared without regard to
// case, a trailing backslash ignored); nullopt when absent.
std::optional<QByteArray> queryValue(const QByteArray& block, const QString& path);
} // namespace VersionInfo
