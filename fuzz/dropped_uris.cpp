// A drop's text/uri-list, as a file manager (or any other program) hands it
// over, turned into the paths the list takes.
#include "fuzzcheck.h"

#include "videolist/droppedfiles.h"
#include "videolist/folderscan.h"

#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QMimeData drop;
    drop.setData(QStringLiteral("text/uri-list"), FuzzBytes(data, size));
    const QStringList paths = DroppedPaths(&drop);
    const QList<QUrl> urls = drop.urls();
    FUZZ_CHECK(paths.size() <= urls.size());
    // Only this machine's files, by names the system takes as they are:
    // whole (no NUL to cut them short) and from the root (the encoder runs in
    // another folder).
    for (const QString& path : paths) {
        FUZZ_CHECK(!path.contains(QChar(0)));
        FUZZ_CHECK(path.startsWith(QLatin1Char('/')));
        (void)HasVideoExtension(path);
    }
    // A file on another host is not one here: its "//host/path" form would
    // name "/host/path" on this machine.
    const QString ownName = QSysInfo::machineHostName();
    const auto onThisMachine = [&](const QUrl& url) {
        const QString host = url.host();
        return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
               (!ownName.isEmpty() && host.compare(ownName, Qt::CaseInsensitive) == 0);
    };
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || onThisMachine(url))
            continue;
        const QString remote = url.toLocalFile();
        const bool alsoGivenHere = std::any_of(urls.begin(), urls.end(), [&](const QUrl& u) {
            return u.isLocalFile() && onThisMachine(u) && u.path(QUrl::FullyDecoded) == remote;
        });
        if (!alsoGivenHere)
            FUZZ_CHECK(!paths.contains(remote));
    }
    return 0;
}
