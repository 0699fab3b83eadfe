#include "home/home_screen_state.h"

#include "account/account_session.h"
#include "home/animation_controller.h"
#include "home/frame_services.h"
#include "monitoring/latency_probe.h"
#include "monitoring/session_clock.h"
#include "monitoring/traffic_meter.h"
#include "tunnel/tunnel_controller.h"
#include "tunnel/tunnel_recovery.h"

HomeScreenState::HomeScreenState(Deployment deploymentValues, Timings timingValues, QObject *parent)
    : QObject(parent), deployment(std::move(deploymentValues)), timings(timingValues)
{
    m_frame = new FrameServices(deployment, this);
    m_account = new AccountSession(deployment, timings, *m_frame, this);
    // The tunnel reads the account through this input only: whether it may be used, and its
    // client id for the core's document.
    const AccountSession *account = m_account;
    m_steps = tunnel_steps::make(deployment, timings, this);
    m_tunnel = new TunnelController(
        deployment, timings, {[account] { return account->isActive(); }, [account] { return account->uuid3xui(); }},
        *m_steps, this);
    m_clock = new SessionClock(timings, this);
    m_latency = new LatencyProbe(deployment.serverAddress, static_cast<quint16>(deployment.serverPort), timings, this);
    m_traffic = new TrafficMeter(timings, [steps = m_steps] { return steps->sampleCounters(); }, this);
    m_recovery = new TunnelRecovery(*m_tunnel, *m_traffic); // reads the traffic meter's samples

    // The monitors run while the tunnel is up: started once the start sequence brought it up,
    // stopped once it is down.
    connect(m_tunnel, &TunnelController::tunnelUp, this, [this] {
        m_clock->start();
        m_latency->start();
        m_traffic->start();
    });
    connect(m_tunnel, &TunnelController::tunnelDown, this, [this] {
        m_clock->stop();
        m_latency->stop();
        m_traffic->stop();
    });
    // The one animation controller: 0 is the disconnected look, 1 the connected. It follows
    // _connected, and every view that fades with the connection reads it.
    _connectCtrl = new AnimationController(timings.connectAnimation, 0.0, this);
    connect(m_tunnel, &TunnelController::_connectedChanged, _connectCtrl,
            [this] { m_tunnel->_connected() ? _connectCtrl->forward() : _connectCtrl->reverse(); });
}

HomeScreenState::~HomeScreenState()
{
    m_frame->tearDown();
    _connectCtrl->stop();
    // The tunnel first: its destructor ends the privileged session (the routes go, then the
    // core), while the account it reads still exists. The recovery, its child, goes with it.
    delete std::exchange(m_tunnel, nullptr);
    m_recovery = nullptr;
    // The meter's samples go through the steps: it goes before them.
    delete std::exchange(m_traffic, nullptr);
    delete std::exchange(m_steps, nullptr);
    delete std::exchange(m_account, nullptr);
    // The monitors, the frame and the animation go with the root as its children.
}

void HomeScreenState::prepare()
{
    m_steps->prepare();
}

void HomeScreenState::initState()
{
    m_tunnel->repairRoutesThen([account = QPointer<AccountSession>(m_account)] {
        if (account)
            account->_initUser();
    });
}
