#include "service/route_script.h"

#include "service/run_ps.h"
#include "service/tun_adapter.h"
#include "channel/tunnel_log.h"

#include <QStringList>

#include <algorithm>

namespace {
const QString kSeparator = QStringLiteral("; ");
const QLatin1String kAdapter(tunnel::kTunAdapterName);
} // namespace

RecordedRoutes parseRoutes(const QString &output, const QString &serverAddress, std::optional<QString> recordedBypass)
{
    const QStringList lines = psOutputLines(output);
    const QString gateway = lines.value(0);
    const QString index = lines.value(1);
    RecordedRoutes routes;
    routes.bypassRouteHost = std::move(recordedBypass);
    if (!gateway.isEmpty())
        routes.bypassRouteHost = serverAddress;
    if (!index.isEmpty() && routes.bypassRouteHost) {
        if (isInterfaceIndex(index))
            routes.tunIfIndex = index;
        else
            qCDebug(lcTunnel).noquote() << QStringLiteral("[route] ignored an interface index that is not a number");
    }
    return routes;
}

QString routeScript(const QString &serverAddress)
{
    const QStringList statements{
        QStringLiteral("$gw = (Find-NetRoute -RemoteIPAddress '") + serverAddress +
            QStringLiteral(
                "' -ErrorAction SilentlyContinue | Where-Object { $_.NextHop } | Select-Object -First 1).NextHop"),
        QStringLiteral("if ($gw) { route add ") + serverAddress +
            QStringLiteral(" mask 255.255.255.255 $gw metric 1 | Out-Null }"),
        QStringLiteral("$idx = $null"),
        QStringLiteral("for ($i = 0; $i -lt 30; $i++) { $idx = (Get-NetAdapter -Name '") + kAdapter +
            QStringLiteral("' -ErrorAction SilentlyContinue).ifIndex; if ($idx) { break }; Start-Sleep -Milliseconds "
                           "500 }"),
        QStringLiteral("if ($idx -and $gw) { netsh interface ip set address name=\"") + kAdapter +
            QStringLiteral("\" static 10.0.0.2 255.255.255.0 | Out-Null; route add 0.0.0.0 mask 128.0.0.0 0.0.0.0 "
                           "IF $idx metric 1 | Out-Null; route add 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF $idx metric 1 "
                           "| Out-Null }"),
        QStringLiteral("Write-Output $gw"),
        QStringLiteral("Write-Output $idx"),
    };
    return statements.join(kSeparator);
}

RecordedRoutes routesFromScriptOutput(const QString &output, const QString &serverAddress)
{
    return parseRoutes(output, serverAddress, std::nullopt);
}

RecordedRoutes routesOfRun(const PsRun &run, const QString &serverAddress)
{
    if (!run.started)
        return {};
    if (run.cutShort) {
        // The host route comes first, so it may be there (a route that is not fails to delete
        // without effect); the half-range routes, when the index was printed before the end.
        return parseRoutes(run.output, serverAddress, serverAddress);
    }
    return routesFromScriptOutput(run.output, serverAddress);
}
