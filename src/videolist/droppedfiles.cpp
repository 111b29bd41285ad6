#include "droppedfiles.h"

#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

namespace {

bool namesThisMachine(const QString& host)
{
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QString own = QSysInfo::machineHostName();
    return !own.isEmpty() && host.compare(own, Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList DroppedPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // A file on another host is not one here, and its "//host/path"
        // form would name "/host/path" on this machine.
        if (!url.isLocalFile() || !namesThisMachine(url.host()))
            continue;
        // The path alone: toLocalFile() puts any host, even this machine's, before it.
        const QString path = url.path(QUrl::FullyDecoded);
        // A NUL would cut the name short where the system reads it, naming
        // another file; a relative path would be looked up from whatever
        // folder the program runs in.
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
            continue;
        paths << path;
    }
    return paths;
}
