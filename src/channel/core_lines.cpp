/*
 * Cuts the core's output into lines and passes on only those with a time stamp and the level
 * Warning or Error. A Filter holds the unfinished line between calls, so each stream needs its
 * own, fed in order.
 */
#include "channel/core_lines.h"

#include <QRegularExpression>

namespace core_lines {

bool keeps(QStringView line)
{
    // "2026/12/17 10:00:00.123456 [Warning] ...": the time, then the level in brackets. Access
    // lines ("... from tcp:... accepted tcp:host:443 [in >> out]") have no level there.
    static const QRegularExpression level(
        QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(?:\.\d+)? \[(?:Warning|Error)\] )"));
    return level.match(line.toString()).hasMatch();
}

QStringList Filter::take(QStringView chunk)
{
    QStringList kept;
    for (;;) {
        const qsizetype end = chunk.indexOf(u'\n');
        const QStringView piece = end < 0 ? chunk : chunk.first(end);
        // Checked before appending, so m_partial stays within kMaxLine: 65530 characters held and
        // a piece of 10 make 65540, over 65536.
        m_overflowed = m_overflowed || m_partial.size() + piece.size() > kMaxLine;
        if (!m_overflowed)
            m_partial += piece;
        if (end < 0)
            break;
        QStringView line(m_partial);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!m_overflowed && keeps(line))
            kept << line.toString();
        m_partial.clear();
        m_overflowed = false;
        chunk = chunk.sliced(end + 1);
    }
    // The flag stays set, so the next chunk's remainder of this line is dropped too.
    if (m_overflowed)
        m_partial.clear();
    return kept;
}

} // namespace core_lines
