#include "progressparser.h"

#include "timeleft.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// The value's seconds, or 0 (unknown) when it is beyond any real duration.
double seconds(const QRegularExpressionMatch& m)
{
    const double s = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    return std::isfinite(s) && s <= MaxMediaSeconds ? s : 0;
}

} // namespace

void ProgressParser::feed(const QString& text)
{
    static const QRegularExpression duration(
        QStringLiteral("Duration:\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)(?=[^\\d.])"));
    static const QRegularExpression time(
        QStringLiteral("time=\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)(?=[^\\d.])"));
    // A value split between two reads is found by keeping the end of the
    // previous piece; it is taken only once something follows it, so that its
    // first half is not mistaken for the whole.
    const QString scan = m_tail + text;
    if (m_duration <= 0) {
        const auto m = duration.match(scan);
        if (m.hasMatch())
            m_duration = seconds(m);
    }
    auto it = time.globalMatch(scan);
    while (it.hasNext()) {
        const double t = seconds(it.next());
        if (t > 0 || m_time <= 0)
            m_time = t;
    }
    m_tail = scan.right(40);
}

double ProgressParser::fraction() const
{
    if (m_duration <= 0)
        return 0;
    return qBound(0.0, m_time / m_duration, 1.0);
}
