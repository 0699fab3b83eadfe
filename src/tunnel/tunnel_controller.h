#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "channel/recorded_routes.h"
#include "channel/tunnel_steps.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

/// The one thing the tunnel reads of the account: whether it may be used, and its client id.
struct TunnelAccountInput {
    std::function<bool()> isActive;
    std::function<std::optional<QString>()> clientId;
};

/// The connection: the connect taps, the start and stop sequences, the watch on the core's exit,
/// the automatic reconnect and the routes of the running tunnel. It owns the connection's
/// fields; the views bind to _connected, _connecting and _errorText, which it derives from
/// its phase.
///
/// Where QML must start an asynchronous operation, the operation's own name is a Q_INVOKABLE
/// that returns at once, and its awaitable body is `<name>Async()`.
class TunnelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client creates its one tunnel controller in C++")

    Q_PROPERTY(bool _connected READ _connected NOTIFY _connectedChanged)
    Q_PROPERTY(bool _connecting READ _connecting NOTIFY _connectingChanged)
    Q_PROPERTY(QVariant _errorText READ errorTextValue NOTIFY _errorTextChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool blocked READ blocked NOTIFY blockedChanged)

public:
    /// Where the connection is. _connected holds while connected and while disconnecting (the
    /// clean-up runs with the tunnel still up), _connecting while connecting.
    enum class Phase { Disconnected, Connecting, Connected, Disconnecting };
    Q_ENUM(Phase)

    /// `steps` runs the privileged steps (the service's channel) and outlives the controller.
    TunnelController(Deployment deployment, Timings timings, TunnelAccountInput account, TunnelSteps &steps,
                     QObject *parent = nullptr);
    ~TunnelController() override;

    TunnelController(const TunnelController &) = delete;
    TunnelController &operator=(const TunnelController &) = delete;

    /// The destructor has begun. It ends the privileged session (the routes go, then the core)
    /// and resumes the starts that wait for route work, so that their frames
    /// end; QPointers to the controller still answer meanwhile, so alive() asks this too and
    /// those starts find the controller gone.
    bool tearingDown() const { return m_tearingDown; }

    const Deployment deployment;
    const Timings timings;

    // ------------------------------------------------------------------ the connection's fields
    Phase phase() const { return m_phase; }
    /// Connected, or disconnecting: the routes go while the tunnel still shows as up.
    bool _connected() const { return m_phase == Phase::Connected || m_phase == Phase::Disconnecting; }
    bool _connecting() const { return m_phase == Phase::Connecting; }
    /// The home tab's banner: a start's failure or the reconnect notice (_errorText).
    const std::optional<QString> &errorText() const { return _errorText; }
    QVariant errorTextValue() const { return _errorText ? QVariant(*_errorText) : QVariant(); }
    /// The core of the current start, until it exits or a stop takes it (_xrayProcess); compared
    /// by identity, never owned.
    CoreHandle *core() const;
    /// The routes the privileged side holds recorded for the running tunnel.
    const std::optional<QString> &tunIfIndex() const { return _tunIfIndex; }
    const std::optional<QString> &bypassRouteHost() const { return _bypassRouteHost; }
    /// The user's last action was a disconnect: nothing starts by itself (_userStopped).
    bool userStopped() const { return _userStopped; }
    /// The automatic reconnect waits for its next tick (_reconnectTimer runs).
    bool reconnectPending() const { return _reconnectTimer.isActive(); }

    // ------------------------------------------------------------------ operations
    /// Tap handler of every connect control.
    Q_INVOKABLE void _toggleConnect();
    QCoro::Task<> _toggleConnectAsync();
    QCoro::Task<> _startVpn();
    QCoro::Task<> _stopVpn();
    QCoro::Task<> _onXrayExited(CoreHandle *handle);
    void _startReconnectTimer();
    void _stopReconnectTimer();
    /// Runs the route script and records its routes; gives the routes this run added.
    QCoro::Task<RecordedRoutes> _setupWindowsRouting();
    QCoro::Task<> _cleanupWindowsRouting();
    /// Puts `text` into the home tab's banner (_errorText); the next start clears it.
    void _showErrorBanner(const QString &text);

    /// Whether the tunnel may start by itself now (the reconnect, the recovery): down, not
    /// stopped by the user, the account active, nothing under way, not being disposed.
    bool mayStartByItself() const;
    /// Lets the steps go (TunnelSteps::release) once disconnected with no reconnect to follow.
    void releaseStepsWhenIdle();
    /// Whether the recovery may restart the tunnel now: connected, not stopped by the user, not
    /// being disposed.
    bool mayRestartByItself() const;
    /// Test and tour seam: the views' look of `phase`, without the sequences behind it.
    void setPhaseForTest(Phase phase) { setPhase(phase); }
    /// Test and tour seam: the banner's text, as a start's failure or the reconnect would set it.
    void setErrorTextForTest(std::optional<QString> text) { setErrorText(std::move(text)); }
    /// Test and tour seam: the blocked look, without the service's filters behind it.
    void setBlockedForTest(bool blocked) { setBlocked(blocked); }

    // ------------------------------------------------------------------ leak protection
    /// "Блокировать интернет без VPN": whether a start arms leak protection (on by default; the
    /// tray keeps it in the preference store).
    bool leakProtectionSwitch() const { return m_leakSwitch; }
    /// Turns the switch. While the tunnel runs or reconnects the filters follow at once: on arms
    /// them, off lifts the block (the way to a captive portal's login page).
    void setLeakProtectionSwitch(bool on);
    /// Leak protection is armed: the service blocks everything but the tunnel and the service
    /// host, also while the tunnel is not up.
    bool blocked() const { return m_blocked; }

    /// At start: deletes the routes a run that ended without its clean-up left recorded, then
    /// calls `next` (at once when none are recorded).
    void repairRoutesThen(std::function<void()> next);

signals:
    void _connectedChanged();
    void _connectingChanged();
    void _errorTextChanged();
    void phaseChanged();
    /// A tap was refused because the account is not active (the banner says why).
    void startRefused();
    /// The start sequence brought the tunnel up; the monitors run from here.
    void tunnelUp();
    /// The stop sequence, or the clean-up after the core's exit, took the tunnel down.
    void tunnelDown();
    void blockedChanged();
    void leakProtectionSwitchChanged();

private:
    /// Moves to `phase` and emits the changes it makes to _connected and _connecting.
    void setPhase(Phase phase);
    void setErrorText(std::optional<QString> text);
    /// Arms leak protection when the switch is on; the system's error text when it refused.
    QCoro::Task<std::optional<QString>> armLeakProtection();
    /// Disarms it: nothing will bring the tunnel back (the user's disconnect, a failed start with
    /// no reconnect to follow, an account that is not active, the switch turned off).
    QCoro::Task<> disarmLeakProtection();
    /// Idle and no reconnect will follow: the block lifts (an inactive account), then the service goes.
    QCoro::Task<> settleWhileIdle();
    void setBlocked(bool blocked);

    /// One start of the tunnel: its core, its route work, and whether it is still the current one.
    class Attempt;
    /// Makes a new start the current one; the one before stays with the frames that hold it.
    std::shared_ptr<Attempt> beginAttempt();

    TunnelAccountInput m_account;
    TunnelSteps &m_steps;
    Phase m_phase = Phase::Disconnected;
    /// The current start: the last one that began. Its identity is its generation: a coroutine
    /// of an older start finds it replaced.
    std::shared_ptr<Attempt> m_attempt;
    bool m_tearingDown = false;

    // ------------------------------------------------------------------ the connection's fields
    std::optional<QString> _errorText;
    std::optional<QString> _tunIfIndex;
    std::optional<QString> _bypassRouteHost;
    bool _userStopped = false;
    bool m_leakSwitch = true;
    /// Why the last route setup left the tunnel unusable, for the start that awaits it.
    std::optional<QString> m_routeFailure;
    bool m_blocked = false;
    /// The automatic reconnect: runs while the tunnel is down after the core exited by itself.
    QTimer _reconnectTimer;
};
