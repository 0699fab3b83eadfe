#include "tunnel/tunnel_recovery.h"

#include "core/lifetime.h"
#include "monitoring/traffic_meter.h"
#include "tunnel/tunnel_controller.h"
#include "channel/tunnel_log.h"

namespace {
const QString kNoReplyBanner = QStringLiteral("Нет ответа от сервера. Проверьте подключение к интернету.");
} // namespace

TunnelRecovery::TunnelRecovery(TunnelController &controller, TrafficMeter &meter)
    : QObject(&controller), m_tunnel(controller),
      m_watchdog(controller.timings.watchdogStallSamples, controller.timings.watchdogRepeatWindow)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(controller.timings.networkSettleDelay);
    connect(&m_settle, &QTimer::timeout, this, &TunnelRecovery::onSettled);
    connect(&controller, &TunnelController::_connectedChanged, this, &TunnelRecovery::onConnectedChanged);
    connect(&meter, &TrafficMeter::sampled, this, &TunnelRecovery::onTrafficSampled);
}

void TunnelRecovery::setChangeSource(NetworkChangeSource *source)
{
    delete m_source;
    m_source = source;
    if (!source)
        return;
    source->setParent(this);
    connect(source, &NetworkChangeSource::changed, this, &TunnelRecovery::onNetworkChanged);
    // A source set while the tunnel is already up starts at once; otherwise onConnectedChanged()
    // starts it later.
    source->setActive(m_tunnel._connected());
}

bool TunnelRecovery::watching() const
{
    return m_tunnel.mayRestartByItself() && !m_restarting;
}

void TunnelRecovery::onConnectedChanged()
{
    if (m_tunnel._connected()) {
        // The adapter and the routes that just appeared change the network themselves.
        m_ownChanges = QDeadlineTimer(m_tunnel.timings.networkCoalesceWindow);
        // restartOnce() clears m_restarting only after the start has ended, so here it tells a
        // restart's own comeback from a fresh connection. The watchdog must know the difference to
        // recognise a stall that repeats soon after a restart.
        if (m_restarting)
            m_watchdog.newSession();
        else
            m_watchdog.newConnection();
    } else {
        // A change seen before the drop must not restart whatever connection comes up next.
        m_settle.stop();
        m_watchdog.newSession();
    }
    if (m_source)
        m_source->setActive(m_tunnel._connected() && !m_tunnel.tearingDown());
}

void TunnelRecovery::onNetworkChanged()
{
    // A change inside the own-changes window is dropped, not postponed.
    if (!watching() || !m_ownChanges.hasExpired())
        return;
    m_settle.start(); // each further change postpones the one restart
}

void TunnelRecovery::onSettled()
{
    if (!watching())
        return;
    if (m_source && !m_source->online())
        return; // no network to restart on; its return is a change of its own
    qCDebug(lcTunnel).noquote() << QStringLiteral("[recovery] the network changed: restarting the tunnel");
    restartOnce();
}

void TunnelRecovery::onTrafficSampled(qint64 received, qint64 sent)
{
    if (!watching())
        return;
    switch (m_watchdog.sample(received, sent, TunnelWatchdog::Clock::now())) {
    case TunnelWatchdog::Verdict::Healthy:
        break;
    case TunnelWatchdog::Verdict::Restart:
        qCDebug(lcTunnel).noquote() << QStringLiteral("[recovery] no reply through the tunnel: restarting it");
        // Queued: the meter's sample that brought this news finishes first.
        QMetaObject::invokeMethod(
            this, [this] { restartOnce(); }, Qt::QueuedConnection);
        break;
    case TunnelWatchdog::Verdict::GiveUp:
        qCDebug(lcTunnel).noquote() << QStringLiteral("[recovery] still no reply after a restart");
        m_tunnel._showErrorBanner(kNoReplyBanner);
        break;
    }
}

QCoro::Task<> TunnelRecovery::restartOnce()
{
    if (!watching())
        co_return;
    m_settle.stop();
    m_restarting = true;
    QPointer<TunnelRecovery> self(this); // a child of the controller: gone with it
    TunnelController &tunnel = m_tunnel;
    co_await tunnel._stopVpn();
    if (!alive(self))
        co_return;
    // The user may have disconnected, or the core exited and the reconnect timer took over.
    if (tunnel.mayStartByItself() && !tunnel.reconnectPending())
        co_await tunnel._startVpn();
    if (alive(self))
        m_restarting = false;
}
