// The steps factory of channel/tunnel_steps.h, defined in the window's library: its default is
// the service's channel, which only the window has.
#include "channel/tunnel_steps.h"
#include "tunnel/service_client.h"

namespace tunnel_steps {
namespace {
Factory &factory()
{
    static Factory current = [](const Deployment &deployment, const Timings &timings, QObject *parent) {
        return new ServiceClient(deployment, timings, {}, ServiceClient::systemStandIn(), parent);
    };
    return current;
}
} // namespace

TunnelSteps *make(const Deployment &deployment, const Timings &timings, QObject *parent)
{
    return factory()(deployment, timings, parent);
}

void setFactory(Factory next)
{
    factory() = std::move(next);
}
} // namespace tunnel_steps
