#include "consolelog.h"

void ConsoleLog::clear()
{
    m_text.clear();
    m_breaks.clear();
}

void ConsoleLog::addLine(const QString& s)
{
    if (!m_text.isEmpty() && !m_text.endsWith(u'\n'))
        appendOutput(QStringLiteral("\n"));
    appendOutput(s + QLatin1Char('\n'));
}

void ConsoleLog::appendOutput(const QString& t)
{
    const qsizetype base = m_text.size();
    m_text += t;
    for (qsizetype i = t.indexOf(u'\n'); i >= 0; i = t.indexOf(u'\n', i + 1))
        m_breaks.append(base + i);
}

int ConsoleLog::lineCount() const
{
    const bool openLine = !m_text.isEmpty() && !m_text.endsWith(u'\n');
    return int(m_breaks.size()) + (openLine ? 1 : 0);
}

QString ConsoleLog::line(int i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    const qsizetype start = i == 0 ? 0 : m_breaks[i - 1] + 1;
    const qsizetype end = i < m_breaks.size() ? m_breaks[i] : m_text.size();
    return m_text.mid(start, qMin(end - start, MaxLineLength));
}
