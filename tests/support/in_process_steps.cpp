// The tests run the client on the service's steps in-process, so that the fake core and the
// fake PowerShell are their own children and nothing outlives a test. The service's channel
// has tests of its own (tests/service), and the whole-client tests run over it.
#include "service/tunnel_service.h"

#include <QtGlobal>

namespace {
void useInProcessSteps()
{
    tunnel_steps::setFactory([](const Deployment &deployment, const Timings &timings, QObject *parent) {
        return new TunnelService(deployment, timings, parent);
    });
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(useInProcessSteps)
