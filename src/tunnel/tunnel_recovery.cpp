#include "tunnel/tunnel_recovery.h"

#include "home/home_screen_state.h"
#include "core/lifetime.h"
#include "tunnel/tunnel_log.h"

namespace {
const QString kNoReplyBanner = QStringLiteral("Нет ответа от сервера. Проверьте подключение к интернету.");
} // namespace

TunnelRecovery::TunnelRecovery(HomeScreenState &state)
    : QObject(&state), m_state(state),
      m_watchdog(state.timings.watchdogStallSamples, state.timings.watchdogRepeatWindow)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(state.timings.networkSettleDelay);
    connect(&m_settle, &QTimer::timeout, this, &TunnelRecovery::onSettled);
    connect(&state, &HomeScreenState::_connectedChanged, this, &TunnelRecovery::onConnectedChanged);
    connect(state.traffic(), &TrafficMeter::sampled, this, &TunnelRecovery::onTrafficSampled);
}

void TunnelRecovery::setChangeSource(NetworkChangeSource *source)
{
    delete m_source;
    m_source = source;
    if (!source)
        return;
    source->setParent(this);
    connect(source, &NetworkChangeSource::changed, this, &TunnelRecovery::onNetworkChanged);
    source->setActive(m_state._connected);
}

bool TunnelRecovery::watching() const
{
    return m_state._connected && !m_state._userStopped && !m_state.tearingDown() && !m_restarting;
}

void TunnelRecovery::onConnectedChanged()
{
    if (m_state._connected) {
        // The adapter and the routes that just appeared change the network themselves.
        m_ownChanges = QDeadlineTimer(m_state.timings.networkCoalesceWindow);
        if (m_restarting)
            m_watchdog.newSession();
        else
            m_watchdog.newConnection();
    } else {
        m_settle.stop();
        m_watchdog.newSession();
    }
    if (m_source)
        m_source->setActive(m_state._connected && !m_state.tearingDown());
}

void TunnelRecovery::onNetworkChanged()
{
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
        m_state._showErrorBanner(kNoReplyBanner);
        break;
    }
}

QCoro::Task<> TunnelRecovery::restartOnce()
{
    if (!watching())
        co_return;
    m_settle.stop();
    m_restarting = true;
    QPointer<TunnelRecovery> self(this); // a child of the record: gone with it
    HomeScreenState &state = m_state;
    co_await state._stopVpn();
    if (!alive(self))
        co_return;
    // The user may have disconnected, or the core exited and the reconnect timer took over.
    if (!state.tearingDown() && !state._userStopped && !state._connected && !state._connecting && state._isActive &&
        !state._reconnectTimer)
        co_await state._startVpn();
    if (alive(self))
        m_restarting = false;
}

void HomeScreenState::_showErrorBanner(const QString &text)
{
    if (!m_tearingDown)
        assign(_errorText, std::optional<QString>(text), &HomeScreenState::_errorTextChanged);
}
