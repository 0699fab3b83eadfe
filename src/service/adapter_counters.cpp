#include "service/adapter_counters.h"

#include "service/run_ps.h"
#include "service/tun_adapter.h"

#include <QStringList>

#include <algorithm>

const QString kAdapterCountersCommand =
    QStringLiteral("$s = Get-NetAdapterStatistics -Name '") + QLatin1String(tunnel::kTunAdapterName) +
    QStringLiteral("' -ErrorAction SilentlyContinue; if ($s) { Write-Output $s.ReceivedBytes; Write-Output "
                   "$s.SentBytes }");

namespace {
/// A counter line: ASCII digits only, within 64 bits. The system's counters are never negative
/// and PowerShell prints them as plain digits; anything else (a sign, a NUL and what follows
/// it, which Qt's own number parsing would stop at and accept) is not a counter. With both
/// counters non-negative, the meter's differences between samples cannot overflow.
std::optional<qint64> counterValue(const QString &line)
{
    if (line.isEmpty() || !std::all_of(line.begin(), line.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = line.toLongLong(&ok);
    if (!ok)
        return std::nullopt; // beyond 64 bits
    return value;
}
} // namespace

std::optional<std::pair<qint64, qint64>> parseAdapterCounters(const QString &output)
{
    const QStringList lines = psOutputLines(output);
    if (lines.size() < 2)
        return std::nullopt;
    const std::optional<qint64> received = counterValue(lines[0]);
    const std::optional<qint64> sent = counterValue(lines[1]);
    if (!received || !sent)
        return std::nullopt;
    return std::pair{*received, *sent};
}
