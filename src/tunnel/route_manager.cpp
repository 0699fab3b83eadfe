#include "route_manager.h"

#include "home_screen_state.h"
#include "pending_cleanups.h"
#include "route_record.h"
#include "run_ps.h"
#include "tunnel_log.h"

#include <QPointer>

#include <exception>

// The runs of the scripts; their texts and the reading of their output are in route_texts.cpp.

QCoro::Task<> deleteRoutes(RecordedRoutes routes)
{
    const QString script = routeCleanupScript(routes);
    if (!script.isEmpty()) {
        const std::optional<QString> ignored = co_await _runPs(script);
        Q_UNUSED(ignored)
    } // the output tells nothing: a route that is gone fails silently
    // Deleted: the next start has nothing left to repair.
    route_record::forget(routes);
}

QCoro::Task<> HomeScreenState::_setupWindowsRouting()
{
    // Routes may be added from here on: an exiting client waits until they are recorded or deleted.
    PendingCleanups::Token busy;
    QPointer<HomeScreenState> self(this);
    const QString serverAddress = deployment.serverAddress;
    const QString script = routeScript(serverAddress);
    const std::optional<QString> result = co_await _runPs(script);
    const QString output = result.value_or(QString());
    if (!self || m_disposed) {
        // The screen went away while the script ran; its clean-up saw none of these routes.
        RecordedRoutes added = routesFromScriptOutput(output, serverAddress);
        co_await deleteRoutes(std::move(added));
        co_return;
    }
    try {
        const RecordedRoutes routes = parseRoutes(output, serverAddress, _bypassRouteHost);
        _bypassRouteHost = routes.bypassRouteHost;
        if (routes.tunIfIndex)
            _tunIfIndex = routes.tunIfIndex;
        route_record::remember({_tunIfIndex, _bypassRouteHost}); // kept for a start after a crash
    } catch (const std::exception &error) {
        qCDebug(lcTunnel).noquote() << QStringLiteral("[route] Route setup error: ") + QString::fromUtf8(error.what());
    }
}

QCoro::Task<> HomeScreenState::_cleanupWindowsRouting()
{
    QPointer<HomeScreenState> self(this);
    RecordedRoutes routes{_tunIfIndex, _bypassRouteHost};
    co_await deleteRoutes(std::move(routes));
    if (!self)
        co_return;
    _tunIfIndex.reset();
    _bypassRouteHost.reset();
}
