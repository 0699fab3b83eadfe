#pragma once

#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <optional>

struct PsRun;

/// The PowerShell script that steers IPv4 traffic into the tunnel adapter: a host route to the
/// server through the current gateway, the adapter's static address and two half-range
/// default routes into it. It prints the gateway, then the adapter's interface index.
QString routeScript(const QString &serverAddress);

/// The routes one start recorded; both empty while no tunnel is up.
struct RecordedRoutes {
    std::optional<QString> tunIfIndex;      ///< interface index of the two half-range routes
    std::optional<QString> bypassRouteHost; ///< host of the route that bypasses the tunnel
    bool empty() const { return !tunIfIndex && !bypassRouteHost; }
};

/// Whether `text` may stand as an interface index in a command: all digits, 10 at most.
bool isInterfaceIndex(const QString &text);

/// What the route script's output records: the server as bypass host once a gateway was
/// printed, and the index when one was printed as well, and only when it is all digits and
/// at most 10 of them, as a Windows interface index is (the index is pasted into later
/// commands, so nothing else may pass).
RecordedRoutes routesFromScriptOutput(const QString &output, const QString &serverAddress);
/// The same, given whether a bypass host is already recorded: that one stays when the output
/// printed no gateway.
RecordedRoutes parseRoutes(const QString &output, const QString &serverAddress, std::optional<QString> recordedBypass);

/// The deletions of `routes`, joined by "; " (half-range routes first, then the host route);
/// empty when nothing is recorded.
QString routeCleanupScript(const RecordedRoutes &routes);

/// The routes one run of the route script may have added: those its output reports, or, for a
/// run that was cut short, the host route to the server, which the script adds first.
RecordedRoutes routesOfRun(const PsRun &run, const QString &serverAddress);

/// Runs the deletions of `routes` once through PowerShell, for at most `limit`; nothing when
/// none are recorded.
QCoro::Task<> deleteRoutes(RecordedRoutes routes, std::chrono::milliseconds limit);
