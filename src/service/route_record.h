#pragma once

#include "service/route_script.h"

#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

/// The routes in place, kept in the preference store as well as in the record's fields, so that
/// a run that ended without its clean-up (a crash, a kill, a power loss while connected) leaves
/// behind what the next start must delete.
namespace route_record {

inline constexpr auto kTunIfIndexKey = "routes/tunIfIndex";
inline constexpr auto kBypassRouteHostKey = "routes/bypassRouteHost";

/// Stores `routes` as the ones in place; removes the record when `routes` is empty.
void remember(const RecordedRoutes &routes);
/// Removes the record when it names exactly `routes` (their clean-up has run); a record of
/// other routes stays.
void forget(const RecordedRoutes &routes);
/// What the store holds, each part only when it is safe to paste into a command; nothing when
/// no record is left. The client records no host but its server (`serverAddress`): a record
/// that names another is removed, with one log line, and nothing is given for it.
std::optional<RecordedRoutes> load(const QString &serverAddress);
/// Removes the record, whatever it holds.
void clear();

/// The parts of a stored record that may go into a command: an interface index of digits, and
/// the host only when it is `serverAddress` (in dotted IPv4 form). A record whose host is any
/// other gives nothing at all; an index that fails stays empty.
RecordedRoutes validRoutes(const std::optional<QString> &tunIfIndex, const std::optional<QString> &bypassRouteHost,
                           const QString &serverAddress);

/// At start: deletes the routes a previous run left recorded, once, removes the record, and
/// only then calls `next`, if `guard` still exists. Calls `next` at once when no record is left.
/// The deletion runs for at most `limit`, as every clean-up does.
void repairThen(QPointer<QObject> guard, const QString &serverAddress, std::chrono::milliseconds limit,
                std::function<void()> next);

} // namespace route_record

/// Runs the deletions of `routes` (routeCleanupScript) once through PowerShell, for at most
/// `limit`, then forgets them in the record; nothing is run when none are recorded.
QCoro::Task<> deleteRoutes(RecordedRoutes routes, std::chrono::milliseconds limit);
