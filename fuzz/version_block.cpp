// The version block reader over any file: the ELF headers that lead to the
// block's section, the block's entries, and the lookups the about window and
// the start-up make.
//
// The input is the whole file; when it is itself a block ("SRVB...") the
// lookups also run on it directly, so that the entry parser is reached
// without an ELF wrapper.
#include "fuzzcheck.h"

#include "info/versioninfo.h"
#include "platform/failure.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

const QString kPaths[] = {
    QStringLiteral("\\"),
    QStringLiteral("\\VarFileInfo\\Translation"),
    QStringLiteral("\\VarFileInfo\\Translation\\"),
    QStringLiteral("\\StringFileInfo\\040904E4\\CompanyName"),
    QStringLiteral("\\stringfileinfo\\040904e4\\productversion\\\\"),
    QString(),
};

void lookUpAll(const QByteArray& block)
{
    for (const QString& path : kPaths) {
        if (const auto value = VersionInfo::queryValue(block, path))
            FUZZ_CHECK(value->size() <= block.size());
    }
}

// The file lives in memory: the reader opens it by name as it would the program.
QString fileHolding(const QByteArray& bytes)
{
    static const int fd = ::memfd_create("version-block", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size());
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    if (input.startsWith("SRVB"))
        lookUpAll(input);

    const QString file = fileHolding(input);
    if (const auto block = VersionInfo::readBlock(file)) {
        FUZZ_CHECK(block->startsWith("SRVB") && block->size() <= input.size());
        lookUpAll(*block);
    }
    try {
        const TEXEVersionData version = GetEXEVersionData(file);
        (void)version;
    } catch (const OsError&) {
        // No block, or no translation in it: what the caller is told.
    }
    (void)FormatFileVersion(GetEXEFileVersionMS(file));
    return 0;
}
