#pragma once

#include "core/deployment.h"

#include <QString>
#include <QtGlobal>

/// The service's stand-in. Where the system has no service of its own (Linux, for development
/// and the tests), the window starts zavru-vpn-service from beside its own executable when
/// nothing answers at the channel; the stand-in has no rights of its own. On Windows the service
/// is installed and started by the system, and the window never starts one.
namespace platform {
#ifdef Q_OS_WIN
inline constexpr bool kServiceStandIn = false;
inline QString serviceStandInProgram()
{
    return {};
}
inline bool startServiceStandIn(const QString &, const Deployment &)
{
    return false;
}
#else
inline constexpr bool kServiceStandIn = true;
/// The stand-in's program, beside the running executable.
QString serviceStandInProgram();
/// Starts the stand-in to listen at `socketName` for `deployment`'s server, on its own rather
/// than as the caller's child, so that it outlives a window that is killed long enough to clean
/// up after it; false when it cannot be started.
bool startServiceStandIn(const QString &socketName, const Deployment &deployment);
#endif
} // namespace platform
