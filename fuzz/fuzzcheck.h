#pragma once
// What every fuzz target shares: a check that stops the run with the input
// kept (libFuzzer writes it out on abort), and the input as Qt types.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Not assert(): the targets are optimised builds (NDEBUG), and the message
// must say which promise broke.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input split at its first line feed: a header (a charset, a tag) and
// what follows. Without a line feed the header is empty.
struct FuzzSplit {
    QByteArray head;
    QByteArray rest;
};
inline FuzzSplit FuzzSplitFirstLine(const QByteArray& input)
{
    const qsizetype feed = input.indexOf('\n');
    if (feed < 0)
        return {QByteArray(), input};
    return {input.left(feed), input.mid(feed + 1)};
}

// True when the text holds a lone surrogate: text decoded from bytes never
// does, so a parser that makes one has cut a character in half.
inline bool HasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}
