#pragma once

#include <QByteArray>
#include <QString>

// True when a path came from a name that is not valid UTF-8: decoding put
// U+FFFD in place of the bad bytes, so the text names another file.
bool LossyFileName(const QString& path);

// The name's bytes, with each byte outside printable ASCII written as \xNN.
QString EscapedName(const QByteArray& bytes);
