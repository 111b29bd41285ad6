/*
 * Helpers shared by every test's main: the built program's folder, an environment free of proxy
 * variables, and the path to this build's media reader.
 */
#include "coretesting.h"

namespace Testing {

QString programFolder()
{
    return QStringLiteral(STAMPREEL_BIN_DIR);
}

void clearProxySettings()
{
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
}

void useBuiltReader()
{
    // An empty value counts as unset, so it is replaced too.
    if (qEnvironmentVariableIsEmpty("STAMPREEL_READER"))
        qputenv("STAMPREEL_READER", STAMPREEL_READER_EXE);
}

} // namespace Testing
