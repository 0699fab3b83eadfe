#pragma once

#include "account/account_session.h"
#include "core/deployment.h"
#include "core/timings.h"
#include "home/animation_controller.h"
#include "home/frame_services.h"
#include "monitoring/latency_probe.h"
#include "monitoring/session_clock.h"
#include "monitoring/traffic_meter.h"
#include "tunnel/tunnel_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class TunnelRecovery;

/// The root of the client's one screen. It creates the objects that each own one concern, wires
/// them together and shows each to QML on its own:
/// - `tunnel`: the connection (TunnelController), with its recovery;
/// - `account`: the user's account (AccountSession);
/// - `frame`: the selected tab, the sheet and the notice (FrameServices);
/// - `clock`, `latency`, `traffic`: the three monitors, which run while the tunnel is up;
/// - `_connectCtrl`: the connect animation, which follows the connection.
/// It has no operation of its own: the views call the owners' invokable actions.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client creates its one root in C++")

    Q_PROPERTY(TunnelController *tunnel READ tunnel CONSTANT)
    Q_PROPERTY(AccountSession *account READ account CONSTANT)
    Q_PROPERTY(FrameServices *frame READ frame CONSTANT)
    Q_PROPERTY(SessionClock *clock READ clock CONSTANT)
    Q_PROPERTY(LatencyProbe *latency READ latency CONSTANT)
    Q_PROPERTY(TrafficMeter *traffic READ traffic CONSTANT)
    Q_PROPERTY(AnimationController *_connectCtrl READ connectCtrl CONSTANT)
    Q_PROPERTY(int radarCycleMs READ radarCycleMs CONSTANT)

public:
    explicit HomeScreenState(Deployment deployment = Deployment::fromBuild(), Timings timings = {},
                             QObject *parent = nullptr);
    ~HomeScreenState() override;

    HomeScreenState(const HomeScreenState &) = delete;
    HomeScreenState &operator=(const HomeScreenState &) = delete;

    /// On creation of the screen: the routes a crashed run left behind go first, then the
    /// account flow starts without waiting.
    void initState();
    /// Before the views load: the service's stand-in, where the window starts one, begins its
    /// start, so that the route repair of initState() finds it listening or nearly so.
    void prepare();

    const Deployment deployment;
    const Timings timings;
    /// The connect animation: 0 is the disconnected look, 1 the connected; it follows _connected.
    AnimationController *_connectCtrl = nullptr;

    TunnelController *tunnel() const { return m_tunnel; }
    AccountSession *account() const { return m_account; }
    FrameServices *frame() const { return m_frame; }
    SessionClock *clock() const { return m_clock; }
    LatencyProbe *latency() const { return m_latency; }
    TrafficMeter *traffic() const { return m_traffic; }
    AnimationController *connectCtrl() const { return _connectCtrl; }
    /// Restarts the tunnel after network changes and when it stops carrying anything; main()
    /// gives it the system's change source.
    TunnelRecovery *recovery() const { return m_recovery; }
    /// One cycle of the connect button's rings (Timings::radarCycle).
    int radarCycleMs() const { return static_cast<int>(timings.radarCycle.count()); }

private:
    // Children of the root, made in its constructor; the destructor ends them in its own order.
    FrameServices *m_frame = nullptr;
    /// The privileged steps (the service's channel); it outlives the tunnel and the meter.
    TunnelSteps *m_steps = nullptr;
    AccountSession *m_account = nullptr;
    TunnelController *m_tunnel = nullptr;
    TunnelRecovery *m_recovery = nullptr;
    SessionClock *m_clock = nullptr;
    LatencyProbe *m_latency = nullptr;
    TrafficMeter *m_traffic = nullptr;
};
