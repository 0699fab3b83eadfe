#pragma once

#include "channel/recorded_routes.h"

#include <QString>
#include <qcorotask.h>

#include <chrono>

/// The deletions of `routes`, joined by "; " (half-range routes first, then the host route);
/// empty when nothing is recorded.
QString routeCleanupScript(const RecordedRoutes &routes);

/// Runs the deletions of `routes` once through PowerShell, for at most `limit`; nothing when
/// none are recorded.
QCoro::Task<> deleteRoutes(RecordedRoutes routes, std::chrono::milliseconds limit);
