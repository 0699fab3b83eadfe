#pragma once

#include "core/deployment.h"

#include <QStringList>

class QCoreApplication;
class TunnelService;

/// How the service process is hosted: on Windows by the service control manager, elsewhere as
/// the window's development stand-in.
namespace service_host {

struct Settings {
    bool valid = true;
    QString problem;            ///< why not, when not valid; empty: the arguments are unknown
    Deployment deployment = Deployment::fromBuild();
    QString socketName;         ///< empty: the system's place (platform::serviceSocketName)
    bool endWithWindow = false; ///< the process ends when its window's session has ended
};

/// The settings from the command line. The Windows service takes none: what it runs is fixed
/// by its build. The stand-in, which runs with its window's own rights, takes the deployment
/// the window was built or tested with.
Settings settings(const QStringList &arguments);

/// Runs the event loop until the host ends the service; ends the session first.
int run(QCoreApplication &app, TunnelService &tunnel);

} // namespace service_host
