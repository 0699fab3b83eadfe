#include "traffic_meter.h"

#include "run_ps.h"

#include <QStringList>

const QString kAdapterCountersCommand = QStringLiteral(
    "$s = Get-NetAdapterStatistics -Name 'ZavruTun' -ErrorAction SilentlyContinue; if ($s) { Write-Output "
    "$s.ReceivedBytes; Write-Output $s.SentBytes }");

std::optional<std::pair<qint64, qint64>> parseAdapterCounters(const QString &output)
{
    const QStringList lines = psOutputLines(output);
    if (lines.size() < 2)
        return std::nullopt;
    bool receivedOk = false;
    bool sentOk = false;
    const qint64 received = lines[0].toLongLong(&receivedOk);
    const qint64 sent = lines[1].toLongLong(&sentOk);
    if (!receivedOk || !sentOk)
        return std::nullopt;
    return std::pair{received, sent};
}
