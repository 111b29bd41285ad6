#include "folderscan.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

const QStringList& VideoExtensions()
{
    static const QStringList extensions = {
        QStringLiteral(".mp4"), QStringLiteral(".mkv"),  QStringLiteral(".avi"),
        QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".mov"),
        QStringLiteral(".wmv"), QStringLiteral(".flv"),  QStringLiteral(".f4v")};
    return extensions;
}

namespace {

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Only ASCII capitals are lowered: a full Unicode lowering would turn, say,
// the Kelvin sign into "k" and take ".mKv" written with it for a video.
bool endsWithVideoExtension(const char* name, size_t length)
{
    // The same list as VideoExtensions(), as bytes for the raw names.
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> out;
        for (const QString& ext : VideoExtensions())
            out.push_back(ext.toStdString());
        return out;
    }();
    for (const std::string& ext : extensions) {
        const size_t n = ext.size();
        if (length < n)
            continue;
        const char* tail = name + length - n;
        size_t i = 0;
        while (i < n && asciiLower(tail[i]) == ext[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

struct Entry {
    std::string name;
    bool folder;
    bool file; // a regular file, or a link to one
};

using FolderId = std::pair<dev_t, ino_t>;

// Reads a whole folder listing, in the order the system gives it, and closes
// the folder before any sub-folder is opened: a deep tree then holds one
// descriptor at a time, not one per level. Returns false when the folder
// cannot be listed, or when it is one of the folders on the way down to it
// (`ancestors`), reached again through a link: entering it would never end.
// A folder reached twice along different ways is listed each time.
bool listFolder(const std::string& folder, const std::vector<FolderId>& ancestors, FolderId& id,
                std::vector<Entry>& entries)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    struct stat self {};
    if (fstat(dirfd(dir), &self) != 0 || std::find(ancestors.begin(), ancestors.end(),
                                                   FolderId{self.st_dev, self.st_ino}) != ancestors.end()) {
        closedir(dir);
        return false;
    }
    id = {self.st_dev, self.st_ino};
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool folderEntry = e->d_type == DT_DIR;
        bool fileEntry = e->d_type == DT_REG;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            // Links are followed: a link to a folder is scanned like a folder.
            struct stat target {};
            const std::string path = folder + name;
            const bool known = stat(path.c_str(), &target) == 0;
            folderEntry = known && S_ISDIR(target.st_mode);
            fileEntry = known && S_ISREG(target.st_mode);
        }
        entries.push_back({name, folderEntry, fileEntry});
    }
    closedir(dir);
    return true;
}

} // namespace

bool HasVideoExtension(const QString& fileName)
{
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    QString ext = name.mid(dot);
    for (QChar& c : ext)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return VideoExtensions().contains(ext);
}

void ScanFolder(const QString& folder, QStringList& found)
{
    // The folder's text is kept as given; found paths are that text, a
    // separator where none ends it, and the names below it as listed.
    if (folder.isEmpty())
        return;
    QString rootText = folder;
    if (!rootText.endsWith(QLatin1Char('/')))
        rootText += QLatin1Char('/');
    const std::string root = QFile::encodeName(rootText).toStdString();

    // Depth first without recursion: each level keeps its listing and the
    // position reached in it, so a sub-folder's videos land where the
    // sub-folder was met.
    struct Level {
        std::string path; // with a trailing separator
        std::vector<Entry> entries;
        size_t next = 0;
    };
    std::vector<Level> stack;
    // The folders from the root down to the one being listed, one per level.
    std::vector<FolderId> ancestors;
    {
        Level top{root, {}, 0};
        FolderId id{};
        if (!listFolder(root, ancestors, id, top.entries))
            return;
        stack.push_back(std::move(top));
        ancestors.push_back(id);
    }
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            ancestors.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        if (entry.folder) {
            Level sub{level.path + entry.name + '/', {}, 0};
            FolderId id{};
            // A folder that cannot be listed is skipped without a word.
            if (listFolder(sub.path, ancestors, id, sub.entries)) {
                stack.push_back(std::move(sub)); // `level` and `entry` are not used after this
                ancestors.push_back(id);
            }
        } else if (entry.file && endsWithVideoExtension(entry.name.data(), entry.name.size())) {
            // Only regular files: a pipe or a device named like a video
            // would hold the batch until someone stops it.
            const std::string relative = level.path.substr(root.size()) + entry.name;
            found << rootText + QFile::decodeName(
                                    QByteArray::fromRawData(relative.data(), qsizetype(relative.size())));
        }
    }
}
