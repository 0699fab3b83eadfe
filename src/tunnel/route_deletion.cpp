#include "tunnel/route_manager.h"

#include "tunnel/route_record.h"
#include "tunnel/run_ps.h"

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
