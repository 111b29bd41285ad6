/*
 * Builds every web address from the one configured host, with a fixed scheme and path for each
 * page and for the two form endpoints.
 */
#include "service.h"

#include "service_host.h"

namespace MakerService {

QString host()
{
    return configuredMakerHost();
}

QString domain()
{
    return host();
}

QString webSiteRoot()
{
    return QStringLiteral("http://") + host();
}

QString webSite()
{
    return webSiteRoot() + QLatin1Char('/');
}

QString helpSlug(const QString& productName)
{
    // Only ASCII capitals are lowered, as the help pages are named.
    QString slug = productName;
    // For example, "My App" becomes "my-app". A non-ASCII capital such as "Ä" is left as it is.
    for (QChar& c : slug)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    return slug;
}

QString helpPage(const QString& productName)
{
    return QStringLiteral("http://") + host() + QStringLiteral("/help/") + helpSlug(productName) +
           QLatin1Char('/');
}

QString creditsPage()
{
    return QStringLiteral("https://") + host() + QStringLiteral("/blog/credits-and-acknowledgements/");
}

QString uninstallHelpPage()
{
    return QStringLiteral("http://") + host() + QStringLiteral("/blog/how-to-uninstall-zomtrix-software/");
}

// The scheme is passed in, so PostSecureThenPlain can ask for the same endpoint over https and
// then http.
QString updateEndpoint(const QString& scheme, const QString& host)
{
    return scheme + host + QStringLiteral("/php/check2.php");
}

QString feedbackEndpoint(const QString& scheme, const QString& host)
{
    return scheme + host + QStringLiteral("/php/feedback.php");
}

} // namespace MakerService
