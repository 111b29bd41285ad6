#pragma once

#include <QString>

// Every address of the maker's web site and web service, all on one host.
namespace MakerService {

// "host" or "host:port", fixed by the build.
QString host();

// The maker's domain as shown to the user (the default watermark text, the
// about window's link).
QString domain();

QString webSite();     // http://host/
QString webSiteRoot(); // http://host
QString helpPage(const QString& productName);
QString creditsPage();       // https://host/blog/credits-and-acknowledgements/
QString uninstallHelpPage(); // http://host/blog/how-to-uninstall-zomtrix-software/

// The two form endpoints, over "https://" or, on failure, once more "http://".
QString updateEndpoint(const QString& scheme, const QString& host = MakerService::host());
QString feedbackEndpoint(const QString& scheme, const QString& host = MakerService::host());

// The lower-cased product name with spaces as "-", as the help path uses it.
QString helpSlug(const QString& productName);

} // namespace MakerService
