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

#include <coroutine>
#include <functional>
#include <optional>
#include <vector>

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
    std::optional<QString> _errorText;
    CoreHandle *_xrayProcess = nullptr; ///< the current core; compared by identity, never owned
    std::optional<QString> _tunIfIndex;
    std::optional<QString> _bypassRouteHost;
    bool _userStopped = false;
    /// The automatic reconnect: runs while the tunnel is down after the core exited by itself.
    QTimer _reconnectTimer;

    Phase phase() const { return m_phase; }
    /// Connected, or disconnecting: the routes go while the tunnel still shows as up.
    bool _connected() const { return m_phase == Phase::Connected || m_phase == Phase::Disconnecting; }
    bool _connecting() const { return m_phase == Phase::Connecting; }
    QVariant errorTextValue() const { return _errorText ? QVariant(*_errorText) : QVariant(); }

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
    /// Test and tour seam: the views' look of `phase`, without the sequences behind it.
    void setPhaseForTest(Phase phase) { setPhase(phase); }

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

private:
    /// Moves to `phase` and emits the changes it makes to _connected and _connecting.
    void setPhase(Phase phase);
    void setErrorText(std::optional<QString> text);

    /// A start's route work (its route script and the clean-up after it) while it lives.
    class RouteWork {
    public:
        explicit RouteWork(TunnelController &controller);
        ~RouteWork();
        RouteWork(const RouteWork &) = delete;
        RouteWork &operator=(const RouteWork &) = delete;

    private:
        QPointer<TunnelController> m_controller;
    };
    /// Resumes the starts that wait for the route work to end.
    void _resumeRouteWorkWaiters();

    TunnelAccountInput m_account;
    TunnelSteps &m_steps;
    Phase m_phase = Phase::Disconnected;
    /// Counts the starts: an exit handler whose clean-up ended after a later start began leaves
    /// that start's state alone.
    quint64 m_starts = 0;
    int m_routeWork = 0;
    std::vector<std::coroutine_handle<>> m_routeWorkWaiters;
    bool m_tearingDown = false;
};
