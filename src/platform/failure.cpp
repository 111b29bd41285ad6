/*
 * Builds an OsError's message from its errno code: a fixed text for 0, and the system's
 * description for any other code.
 */
#include "failure.h"

#include <cstring>

OsError::OsError(int code) : Failure(messageFor(code)), m_code(code) {}

QString OsError::messageFor(int code)
{
    if (code == 0)
        return QStringLiteral("A call to an OS function failed");
    return QStringLiteral("System Error.  Code: %1.\r\n%2")
        .arg(code)
        .arg(QString::fromLocal8Bit(std::strerror(code)));
}
