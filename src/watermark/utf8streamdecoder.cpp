#include "utf8streamdecoder.h"

namespace {

// How many bytes of data form whole characters: an unfinished character at
// the end is left out, so that decoding can stop before it and take it up
// with the next read.
qsizetype completePrefix(const char* data, qsizetype size)
{
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(data[size - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        int need = 1;
        if ((c & 0xE0) == 0xC0)
            need = 2;
        else if ((c & 0xF0) == 0xE0)
            need = 3;
        else if ((c & 0xF8) == 0xF0)
            need = 4;
        return back < need ? size - back : size;
    }
    return size;
}

} // namespace

QString Utf8StreamDecoder::decode(const char* data, qsizetype size)
{
    if (!m_pending.isEmpty()) {
        m_pending.append(data, size);
        const QByteArray all = std::move(m_pending);
        m_pending.clear();
        return decode(all.constData(), all.size());
    }
    const qsizetype complete = completePrefix(data, size);
    if (complete < size)
        m_pending = QByteArray(data + complete, size - complete);
    return QString::fromUtf8(data, complete);
}

QString Utf8StreamDecoder::finish()
{
    const QString rest = QString::fromUtf8(m_pending);
    m_pending.clear();
    return rest;
}
