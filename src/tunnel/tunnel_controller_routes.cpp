#include "tunnel/tunnel_controller.h"

#include "core/lifetime.h"

#include <QPointer>

// The controller's route steps, which the service runs; the scripts' texts and the reading of
// their output are the service's (service/route_script.cpp).

QCoro::Task<RecordedRoutes> TunnelController::_setupWindowsRouting()
{
    QPointer<TunnelController> self(this);
    const TunnelSteps::RouteSetup setup = co_await m_steps.setUpRoutes();
    if (alive(self)) {
        // The record is the privileged side's; the controller shows what it holds.
        _tunIfIndex = setup.routes.tunIfIndex;
        _bypassRouteHost = setup.routes.bypassRouteHost;
        m_routeFailure = setup.failure;
    }
    co_return setup.added;
}

QCoro::Task<> TunnelController::_cleanupWindowsRouting()
{
    QPointer<TunnelController> self(this);
    co_await m_steps.cleanUp();
    if (!alive(self))
        co_return;
    _tunIfIndex.reset();
    _bypassRouteHost.reset();
}
