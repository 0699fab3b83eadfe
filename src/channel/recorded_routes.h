#pragma once

#include <QString>

#include <optional>

/// The routes one start recorded; both empty while no tunnel is up.
struct RecordedRoutes {
    std::optional<QString> tunIfIndex;      ///< interface index of the two half-range routes
    std::optional<QString> bypassRouteHost; ///< host of the route that bypasses the tunnel
    bool empty() const { return !tunIfIndex && !bypassRouteHost; }
    bool operator==(const RecordedRoutes &) const = default;
};

/// Whether `text` may stand as an interface index in a command: all digits, 10 at most.
bool isInterfaceIndex(const QString &text);
