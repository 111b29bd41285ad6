#pragma once

#include <QByteArray>
#include <QString>

// UTF-8 decoding across reads: a character split between two reads arrives
// whole, invalid bytes become U+FFFD, nothing is dropped.
class Utf8StreamDecoder {
public:
    QString decode(const char* data, qsizetype size);
    // What is left of an unfinished character at the end of the stream.
    QString finish();

private:
    QByteArray m_pending;
};
