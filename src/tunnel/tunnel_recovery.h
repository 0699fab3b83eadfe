#pragma once

#include "monitoring/network_change_source.h"
#include "monitoring/tunnel_watchdog.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcorotask.h>

class TrafficMeter;
class TunnelController;

/// Brings a tunnel that stopped carrying anything back, through the controller's own stop and
/// start sequences:
/// - after a change of the network under it (or a resume from sleep), since the host route to
///   the server points at the gateway of the network that was; changes that come together
///   give one restart, once they have settled;
/// - when the health watchdog sees packets leave and nothing come back; if that happens again
///   soon after, it shows the banner instead of restarting again.
/// Nothing happens while the tunnel is down or after the user's disconnect. It owns no timer that
/// runs while disconnected, and reads the traffic meter's samples instead of taking its own.
class TunnelRecovery : public QObject {
    Q_OBJECT
public:
    /// A child of `controller`, which it watches for as long as it lives, with the samples of
    /// `meter`.
    TunnelRecovery(TunnelController &controller, TrafficMeter &meter);

    /// Where network changes come from; takes ownership and replaces the source held before.
    void setChangeSource(NetworkChangeSource *source);
    NetworkChangeSource *changeSource() const { return m_source; }

    /// The stop sequence, then the start sequence, once, if the tunnel is up; no start when the
    /// user disconnected meanwhile.
    QCoro::Task<> restartOnce();
    bool restarting() const { return m_restarting; }

private:
    void onConnectedChanged();
    /// One sample of the traffic meter: the adapter's received and sent counters.
    void onTrafficSampled(qint64 received, qint64 sent);
    void onNetworkChanged();
    void onSettled();
    /// Connected, not disconnected by the user, not being torn down, no restart under way.
    bool watching() const;

    TunnelController &m_tunnel;
    NetworkChangeSource *m_source = nullptr; ///< a child
    QTimer m_settle;
    QDeadlineTimer m_ownChanges; ///< until when changes are the tunnel's own (it just came up)
    TunnelWatchdog m_watchdog;
    bool m_restarting = false;
};
