#pragma once

#include "channel/recorded_routes.h"

#include <QString>

#include <optional>

struct PsRun;

/// The PowerShell script that steers IPv4 traffic into the tunnel adapter: a host route to the
/// server through the current gateway, the adapter's static address and two half-range
/// default routes into it. It prints the gateway, then the adapter's interface index.
QString routeScript(const QString &serverAddress);

/// What the route script's output records: the server as bypass host once a gateway was
/// printed, and the index when one was printed as well, and only when it is all digits and
/// at most 10 of them, as a Windows interface index is (the index is pasted into later
/// commands, so nothing else may pass).
RecordedRoutes routesFromScriptOutput(const QString &output, const QString &serverAddress);
/// The same, given whether a bypass host is already recorded: that one stays when the output
/// printed no gateway.
RecordedRoutes parseRoutes(const QString &output, const QString &serverAddress, std::optional<QString> recordedBypass);

/// The routes one run of the route script may have added: those its output reports, or, for a
/// run that was cut short, the host route to the server, which the script adds first, and the
/// half-range routes when its output had printed the index.
RecordedRoutes routesOfRun(const PsRun &run, const QString &serverAddress);
