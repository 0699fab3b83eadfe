#pragma once

#include "channel/recorded_routes.h"

#include <QString>

/// The deletions of `routes`, joined by "; " (half-range routes first, then the host route);
/// empty when nothing is recorded.
QString routeCleanupScript(const RecordedRoutes &routes);
