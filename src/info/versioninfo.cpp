/*
 * Reads the version block that VersionBlockFormat describes out of a little-endian ELF file.
 * readBlock opens the file, checks the ELF identification and finds the named section through the
 * section-header string table. It checks the whole block's structure before returning it and sets
 * errno on each failure. queryValue then walks the entries for one path. GetEXEVersionData and
 * GetEXEFileVersionMS each read the block once and query it; on failure the first throws OsError
 * with errno, and the second returns all ones.
 */
#include "versioninfo.h"

#include "platform/failure.h"
#include "versionblock.h"

#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <elf.h>

namespace VersionInfo {
namespace {

// What is missing is not an I/O failure of its own: the file simply carries no
// block, as the system would say of an image without the resource.
constexpr int kNoBlock = ENODATA;

// Any failed seek or short read gives nullopt, so callers need not check the file size first.
template <typename T> std::optional<T> readAt(QFile& f, qint64 offset)
{
    T value{};
    if (!f.seek(offset) || f.read(reinterpret_cast<char*>(&value), sizeof value) != qint64(sizeof value))
        return std::nullopt;
    return value;
}

struct Section {
    quint64 nameOffset, offset, size;
};

template <typename Ehdr, typename Shdr> std::optional<QByteArray> findSection(QFile& f)
{
    const auto eh = readAt<Ehdr>(f, 0);
    // A header entry size other than this class's Shdr, zero sections, or a string-table index
    // past the table is refused rather than read.
    if (!eh || eh->e_shentsize != sizeof(Shdr) || eh->e_shnum == 0 || eh->e_shstrndx >= eh->e_shnum)
        return std::nullopt;
    auto sectionAt = [&](quint32 i) -> std::optional<Shdr> {
        return readAt<Shdr>(f, qint64(eh->e_shoff) + qint64(i) * sizeof(Shdr));
    };
    const auto names = sectionAt(eh->e_shstrndx);
    if (!names)
        return std::nullopt;
    // Comparing the terminator too means a longer name that merely begins with the section name
    // does not match.
    const qsizetype nameLen = sizeof VersionBlockFormat::kSectionName; // with its terminator
    for (quint32 i = 0; i < eh->e_shnum; ++i) {
        const auto sh = sectionAt(i);
        // SHT_NOBITS sections occupy no file bytes, and a name offset past the string table cannot
        // be read, so both are passed over.
        if (!sh || sh->sh_type == SHT_NOBITS || sh->sh_name >= names->sh_size)
            continue;
        if (!f.seek(qint64(names->sh_offset + sh->sh_name)))
            return std::nullopt;
        const QByteArray name = f.read(nameLen);
        if (name.size() != nameLen ||
            std::memcmp(name.constData(), VersionBlockFormat::kSectionName, nameLen) != 0)
            continue;
        // Blocks over 64 MiB (67108864 bytes) are refused before any read.
        if (sh->sh_size > (64u << 20) || !f.seek(qint64(sh->sh_offset)))
            return std::nullopt;
        QByteArray data = f.read(qint64(sh->sh_size));
        if (data.size() != qsizetype(sh->sh_size))
            return std::nullopt;
        return data;
    }
    return std::nullopt;
}

struct Entry {
    QByteArray path;
    QByteArray value;
};

// Calls visit for each entry; false when the block is malformed.
template <typename Visit> bool forEachEntry(const QByteArray& block, Visit visit)
{
    const auto* p = reinterpret_cast<const uchar*>(block.constData());
    const qsizetype n = block.size();
    if (n < 8 || std::memcmp(p, VersionBlockFormat::kMagic, 4) != 0)
        return false;
    const quint32 count = qFromLittleEndian<quint32>(p + 4);
    qsizetype at = 8;
    for (quint32 i = 0; i < count; ++i) {
        if (n - at < 2)
            return false;
        const quint16 pathLen = qFromLittleEndian<quint16>(p + at);
        at += 2;
        // The four bytes counted with the path are the value length that follows it, so both reads
        // stay inside the block.
        if (n - at < qsizetype(pathLen) + 4)
            return false;
        const QByteArray path = block.mid(at, pathLen);
        at += pathLen;
        const quint32 valueLen = qFromLittleEndian<quint32>(p + at);
        at += 4;
        if (n - at < qsizetype(valueLen))
            return false;
        // A visitor returning true ends the walk early with success, and the remaining entries are
        // then not checked.
        if (visit(path, block.mid(at, valueLen)))
            return true;
        at += valueLen;
    }
    // Bytes after the last counted entry are not checked.
    return true;
}

QString normalisedPath(QString path)
{
    // "\VarFileInfo\Translation\" becomes "\VarFileInfo\Translation", while the size test keeps
    // the root "\" as it is.
    while (path.size() > 1 && path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

} // namespace

std::optional<QByteArray> readBlock(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        // QFile keeps no errno; ask the system the same question for the code.
        if (!QFile::exists(fileName))
            errno = ENOENT;
        else
            errno = EACCES;
        return std::nullopt;
    }
    unsigned char ident[EI_NIDENT] = {};
    if (f.read(reinterpret_cast<char*>(ident), EI_NIDENT) != EI_NIDENT ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) {
        errno = kNoBlock;
        return std::nullopt;
    }
    std::optional<QByteArray> block = ident[EI_CLASS] == ELFCLASS64 ? findSection<Elf64_Ehdr, Elf64_Shdr>(f)
                                                                    : findSection<Elf32_Ehdr, Elf32_Shdr>(f);
    // A visitor that never stops walks every entry, so this checks the whole block's structure and
    // a later queryValue meets no malformed entry.
    if (!block || !forEachEntry(*block, [](const QByteArray&, const QByteArray&) { return false; })) {
        errno = kNoBlock;
        return std::nullopt;
    }
    return block;
}

std::optional<QByteArray> queryValue(const QByteArray& block, const QString& path)
{
    const QString wanted = normalisedPath(path);
    std::optional<QByteArray> found;
    // The first entry whose path matches wins, and later duplicates are never seen.
    forEachEntry(block, [&](const QByteArray& entryPath, const QByteArray& value) {
        if (QString::compare(normalisedPath(QString::fromUtf8(entryPath)), wanted, Qt::CaseInsensitive) != 0)
            return false;
        found = value;
        return true;
    });
    return found;
}

} // namespace VersionInfo

TEXEVersionData GetEXEVersionData(const QString& FileName)
{
    const std::optional<QByteArray> block = VersionInfo::readBlock(FileName);
    if (!block)
        throw OsError(errno);
    const auto translation = VersionInfo::queryValue(*block, QStringLiteral("\\VarFileInfo\\Translation\\"));
    // An empty translation table names no language to look under.
    if (!translation || translation->size() < 4)
        throw OsError(ENODATA);
    const auto* t = reinterpret_cast<const uchar*>(translation->constData());
    // Each of the table's first two little-endian u16 values becomes four upper-case hex digits:
    // bytes 09 04 E4 04 give "040904E4".
    const QString key = QStringLiteral("%1%2")
                            .arg(qFromLittleEndian<quint16>(t), 4, 16, QLatin1Char('0'))
                            .arg(qFromLittleEndian<quint16>(t + 2), 4, 16, QLatin1Char('0'))
                            .toUpper();

    TEXEVersionData data;
    const std::pair<const char*, QString*> items[] = {
        {"CompanyName", &data.CompanyName},           {"FileDescription", &data.FileDescription},
        {"FileVersion", &data.FileVersion},           {"InternalName", &data.InternalName},
        {"LegalCopyright", &data.LegalCopyright},     {"LegalTrademarks", &data.LegalTrademarks},
        {"OriginalFileName", &data.OriginalFileName}, {"ProductName", &data.ProductName},
        {"ProductVersion", &data.ProductVersion},     {"Comments", &data.Comments},
        {"PrivateBuild", &data.PrivateBuild},         {"SpecialBuild", &data.SpecialBuild},
    };
    for (const auto& [name, field] : items) {
        const QString path =
            QStringLiteral("\\StringFileInfo\\") + key + QLatin1Char('\\') + QLatin1String(name);
        // An absent item leaves its field empty rather than failing the read.
        if (const auto value = VersionInfo::queryValue(*block, path)) {
            // Text stops at the first terminator, as a zero-terminated item would.
            const qsizetype end = value->indexOf('\0');
            *field = QString::fromUtf8(end < 0 ? *value : value->left(end));
        }
    }
    return data;
}

quint32 GetEXEFileVersionMS(const QString& FileName)
{
    const std::optional<QByteArray> block = VersionInfo::readBlock(FileName);
    if (!block)
        return 0xFFFFFFFFu;
    const auto fixed = VersionInfo::queryValue(*block, QStringLiteral("\\"));
    if (!fixed || fixed->size() < 4)
        return 0xFFFFFFFFu;
    // Only the first u32 of the fixed part is read.
    return qFromLittleEndian<quint32>(fixed->constData());
}

QString FormatFileVersion(quint32 versionMS)
{
    // Example: 0x00030002 gives "3.2".
    return QStringLiteral("%1.%2").arg(versionMS >> 16).arg(versionMS & 0xFFFFu);
}
