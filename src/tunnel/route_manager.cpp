#include "tunnel/route_manager.h"

#include "core/lifetime.h"
#include "core/pending_cleanups.h"
#include "tunnel/route_record.h"
#include "tunnel/run_ps.h"
#include "tunnel/tunnel_controller.h"

#include <QPointer>

// The runs of the scripts; their texts and the reading of their output are in route_texts.cpp.

QCoro::Task<RecordedRoutes> TunnelController::_setupWindowsRouting()
{
    // Routes may be added from here on: an exiting client waits until they are recorded or deleted.
    PendingCleanups::Token busy;
    QPointer<TunnelController> self(this);
    const QString serverAddress = deployment.serverAddress;
    const auto cleanupLimit = timings.psCleanupLimit;
    const PsRun run = co_await runPowerShell(routeScript(serverAddress), PsKind::Route, timings.psRouteLimit);
    const RecordedRoutes added = routesOfRun(run, serverAddress);
    if (!alive(self)) {
        // The controller went away while the script ran; its clean-up saw none of these routes.
        co_await deleteRoutes(added, cleanupLimit);
        co_return added;
    }
    const RecordedRoutes routes = parseRoutes(run.completedOutput().value_or(QString()), serverAddress,
                                              added.bypassRouteHost ? added.bypassRouteHost : _bypassRouteHost);
    _bypassRouteHost = routes.bypassRouteHost;
    if (routes.tunIfIndex)
        _tunIfIndex = routes.tunIfIndex;
    route_record::remember({_tunIfIndex, _bypassRouteHost}); // kept for a start after a crash
    co_return added;
}

QCoro::Task<> TunnelController::_cleanupWindowsRouting()
{
    QPointer<TunnelController> self(this);
    RecordedRoutes routes{_tunIfIndex, _bypassRouteHost};
    co_await deleteRoutes(std::move(routes), timings.psCleanupLimit);
    if (!alive(self))
        co_return;
    _tunIfIndex.reset();
    _bypassRouteHost.reset();
}
