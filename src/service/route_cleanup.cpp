#include "service/route_cleanup.h"

#include "service/route_record.h"
#include "service/run_ps.h"

#include <QStringList>

namespace {
const QString kSeparator = QStringLiteral("; ");
} // namespace

QString routeCleanupScript(const RecordedRoutes &routes)
{
    QStringList commands;
    if (routes.tunIfIndex) {
        commands << QStringLiteral("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF ") + *routes.tunIfIndex
                 << QStringLiteral("route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF ") + *routes.tunIfIndex;
    }
    if (routes.bypassRouteHost)
        commands << QStringLiteral("route delete ") + *routes.bypassRouteHost;
    return commands.join(kSeparator);
}

QCoro::Task<> deleteRoutes(RecordedRoutes routes, std::chrono::milliseconds limit)
{
    const QString script = routeCleanupScript(routes);
    if (!script.isEmpty()) {
        const PsRun ignored = co_await runPowerShell(script, PsKind::Cleanup, limit);
        Q_UNUSED(ignored)
    } // the output tells nothing: a route that is gone fails silently
    // Deleted: the next start has nothing left to repair.
    route_record::forget(routes);
}
