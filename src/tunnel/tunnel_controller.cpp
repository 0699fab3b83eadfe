// The tunnel controller: connect and disconnect taps, the start and stop sequences, the
// watch on the core's exit and the automatic reconnect.
#include "tunnel/tunnel_controller.h"
#include "core/assign.h"
#include "core/lifetime.h"
#include "channel/tunnel_log.h"

#include <qcorotimer.h>

#include <coroutine>
#include <vector>

namespace {
const QString kBalanceText = QStringLiteral("Баланс закончился. Пополните счёт для доступа к VPN.");
const QString kStartFailurePrefix = QStringLiteral("Ошибка запуска VPN: ");
const QString kReconnectNotice = QStringLiteral("Соединение прервано. Переподключение...");

} // namespace

/// One start of the tunnel, from the tap (or the reconnect's tick) until the next start begins.
/// It owns what is this start's alone:
/// - its core (_xrayProcess), until the core exits or a stop takes it;
/// - its route work: the route script, and the clean-up after it when the core exited while the
///   script ran. The next start waits for it: that clean-up would delete the next start's
///   routes, and the script could take the next core's adapter for its own.
/// The controller holds the current start, each start's coroutines hold theirs; after every
/// wait a coroutine asks its start whether it is still the current one.
class TunnelController::Attempt {
public:
    Attempt(TunnelController &controller, std::shared_ptr<Attempt> previous)
        : m_controller(&controller), m_previous(std::move(previous))
    {
    }
    Attempt(const Attempt &) = delete;
    Attempt &operator=(const Attempt &) = delete;

    /// This is the controller's current start, and the controller is not being disposed.
    bool current() const
    {
        const TunnelController *controller = alive(m_controller);
        return controller != nullptr && controller->m_attempt.get() == this;
    }
    /// The current start, and its core still runs: neither its exit nor a stop has taken it.
    bool running() const { return current() && _xrayProcess; }
    /// Takes the core out (the exit handler, a stop), leaving this start without one.
    CoreHandle *takeCore() { return std::exchange(_xrayProcess, nullptr).data(); }

    QPointer<CoreHandle> _xrayProcess; ///< compared by identity, never owned

    /// Suspends this start while the start before it still has route work; resumes when that
    /// work ended, or when the controller is disposed. No earlier start can still have any: a
    /// start begins only from the disconnected phase, and the start before reaches that phase
    /// only past this same wait (its failure, its core's exit, or the stop of the tunnel it
    /// brought up).
    auto previousRouteWork()
    {
        struct Awaiter {
            Attempt *previous;
            bool await_ready() const { return previous == nullptr || !previous->m_routeWork; }
            void await_suspend(std::coroutine_handle<> waiter) { previous->m_waiter = waiter; }
            void await_resume() const {}
        };
        return Awaiter{m_previous.get()};
    }
    /// The start before, once this one no longer waits for it: a core it left running is
    /// ended before this one starts its own.
    std::shared_ptr<Attempt> takePrevious() { return std::exchange(m_previous, nullptr); }
    /// The controller is disposed: a wait for the start before ends, and finds it gone.
    void stopWaiting()
    {
        if (m_previous)
            m_previous->resumeWaiter();
    }

    /// This start's route work runs while one lives.
    class RouteWork {
    public:
        explicit RouteWork(Attempt &attempt) : m_attempt(attempt) { m_attempt.m_routeWork = true; }
        ~RouteWork()
        {
            m_attempt.m_routeWork = false;
            m_attempt.resumeWaiter();
        }
        RouteWork(const RouteWork &) = delete;
        RouteWork &operator=(const RouteWork &) = delete;

    private:
        Attempt &m_attempt;
    };

private:
    void resumeWaiter()
    {
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr))
            waiter.resume();
    }

    QPointer<TunnelController> m_controller;
    std::shared_ptr<Attempt> m_previous; ///< until this start has waited for its route work
    bool m_routeWork = false;
    std::coroutine_handle<> m_waiter; ///< the next start, while it waits for this route work
};

TunnelController::TunnelController(Deployment deploymentValues, Timings timingValues, TunnelAccountInput account,
                                   TunnelSteps &steps, QObject *parent)
    : QObject(parent), deployment(std::move(deploymentValues)), timings(timingValues), m_account(std::move(account)),
      m_steps(steps)
{
    // The core's output goes to the log as it arrives, chunk by chunk, with its stream's tag.
    connect(&m_steps, &TunnelSteps::coreOutput, this, [](bool error, const QString &chunk) {
        qCDebug(lcTunnel).noquote() << (error ? QStringLiteral("[xray-err] ") : QStringLiteral("[xray] ")) + chunk;
    });
    _reconnectTimer.setInterval(timings.reconnectPeriod);
    connect(&_reconnectTimer, &QTimer::timeout, this, [this] {
        if (mayStartByItself())
            _startVpn();
        else
            settleWhileIdle(); // an inactive account: no reconnect follows
    });
}

TunnelController::~TunnelController()
{
    m_tearingDown = true;
    _reconnectTimer.stop();
    // The routes go, then the core, in a clean-up that outlives the controller.
    const std::shared_ptr<Attempt> last = std::exchange(m_attempt, nullptr);
    _tunIfIndex.reset();
    _bypassRouteHost.reset();
    m_steps.endSession(); // the service disarms with the session's end
    m_blocked = false;
    if (last)
        last->stopWaiting(); // a start that waits for route work finds the controller gone
}

CoreHandle *TunnelController::core() const
{
    return m_attempt ? m_attempt->_xrayProcess.data() : nullptr;
}

std::shared_ptr<TunnelController::Attempt> TunnelController::beginAttempt()
{
    m_attempt = std::make_shared<Attempt>(*this, std::move(m_attempt));
    return m_attempt;
}

void TunnelController::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    const bool wasConnected = _connected();
    const bool wasConnecting = _connecting();
    m_phase = phase;
    emit phaseChanged();
    if (_connected() != wasConnected)
        emit _connectedChanged();
    if (_connecting() != wasConnecting)
        emit _connectingChanged();
}

void TunnelController::setErrorText(std::optional<QString> text)
{
    ::assign(*this, _errorText, std::move(text), &TunnelController::_errorTextChanged);
}

bool TunnelController::mayStartByItself() const
{
    return !m_tearingDown && m_phase == Phase::Disconnected && !_userStopped && m_account.isActive();
}

void TunnelController::releaseStepsWhenIdle()
{
    if (m_tearingDown || m_phase != Phase::Disconnected)
        return;
    // While it waits to reconnect, the window keeps the service.
    if (_reconnectTimer.isActive() && !_userStopped && m_account.isActive())
        return;
    m_steps.release();
}

bool TunnelController::mayRestartByItself() const
{
    return !m_tearingDown && m_phase == Phase::Connected && !_userStopped;
}

void TunnelController::_toggleConnect()
{
    _toggleConnectAsync();
}

QCoro::Task<> TunnelController::_toggleConnectAsync()
{
    switch (m_phase) {
    case Phase::Connecting:
    case Phase::Disconnecting:
        co_return; // the sequence under way finishes first
    case Phase::Connected: {
        _userStopped = true;
        _stopReconnectTimer();
        QPointer<TunnelController> self(this);
        co_await _stopVpn();
        // After the routes and the core: nobody will reconnect. The block lifts, and only then
        // does the window let the service go.
        if (alive(self) && m_phase == Phase::Disconnected)
            co_await disarmLeakProtection();
        if (alive(self))
            releaseStepsWhenIdle();
        co_return;
    }
    case Phase::Disconnected:
        if (m_account.isActive()) {
            _userStopped = false;
            _stopReconnectTimer();
            co_await _startVpn();
        } else {
            setErrorText(kBalanceText);
            emit startRefused();
            QPointer<TunnelController> self(this);
            if (m_blocked)
                co_await disarmLeakProtection();
            if (alive(self))
                releaseStepsWhenIdle();
        }
        co_return;
    }
}

QCoro::Task<> TunnelController::_startVpn()
{
    // One core at a time: a start runs only from the disconnected phase.
    if (m_tearingDown || m_phase != Phase::Disconnected)
        co_return;
    const std::shared_ptr<Attempt> attempt = beginAttempt();
    setPhase(Phase::Connecting);
    setErrorText(std::nullopt);
    // The start before may still run its route script, or the clean-up after it.
    co_await attempt->previousRouteWork();
    if (!attempt->current())
        co_return;
    // A start never replaces a running core: one that is still known is ended first.
    if (const std::shared_ptr<Attempt> previous = attempt->takePrevious(); previous && previous->takeCore()) {
        co_await m_steps.stopCore();
        if (!attempt->current())
            co_return;
    }

    // Armed before the core starts: nothing leaks from the tap on. A reconnect or a recovery's
    // restart asks again, which changes nothing.
    if (const std::optional<QString> refused = co_await armLeakProtection()) {
        if (!attempt->current())
            co_return;
        setPhase(Phase::Disconnected);
        setErrorText(kStartFailurePrefix + *refused);
        if (!_reconnectTimer.isActive())
            co_await disarmLeakProtection();
        if (attempt->current())
            releaseStepsWhenIdle();
        co_return;
    }
    if (!attempt->current())
        co_return;

    const TunnelSteps::CoreStart start = co_await m_steps.startCore(m_account.clientId().value_or(QString()));
    if (!attempt->current())
        co_return; // disposal ended the session, and the core with it
    if (start.failure || start.core == nullptr) {
        setPhase(Phase::Disconnected);
        setErrorText(kStartFailurePrefix + start.failure.value_or(QString()));
        if (!_reconnectTimer.isActive())
            co_await disarmLeakProtection(); // no reconnect follows
        if (attempt->current())
            releaseStepsWhenIdle();
        co_return;
    }
    CoreHandle *const core = start.core;
    attempt->_xrayProcess = core;
    connect(core, &CoreHandle::exited, this, [this, core] { _onXrayExited(core); });
    if (core->hasExited())
        _onXrayExited(core); // it died while it started

    co_await preciseSleepFor(timings.startCheckDelay);
    if (!attempt->running())
        co_return; // disposal took the core with it; an exit (or a stop) has taken over

    _stopReconnectTimer();
    {
        const Attempt::RouteWork work(*attempt); // the next start waits until it ends
        QPointer<TunnelController> self(this);
        const RecordedRoutes added = co_await _setupWindowsRouting();
        if (!alive(self))
            co_return;
        if (!attempt->running()) {
            // The core exited while the route script ran: the exit handler has reset the state,
            // but its clean-up may have run before these routes were recorded. Routes into a
            // dead adapter would cut the machine off, so they go now (the next start waits for
            // this work, so what is recorded is this start's).
            if (!added.empty() || _tunIfIndex || _bypassRouteHost)
                co_await _cleanupWindowsRouting();
            co_return;
        }
        if (const std::optional<QString> failure = std::exchange(m_routeFailure, std::nullopt)) {
            // The tunnel cannot be used (its adapter was not found while armed): the start fails,
            // its routes go, then its core.
            co_await _cleanupWindowsRouting();
            if (!alive(self) || !attempt->current())
                co_return;
            if (attempt->takeCore() != nullptr)
                m_steps.stopCore();
            setPhase(Phase::Disconnected);
            setErrorText(kStartFailurePrefix + *failure);
            if (!_reconnectTimer.isActive())
                co_await disarmLeakProtection();
            if (attempt->current())
                releaseStepsWhenIdle();
            co_return;
        }
    }
    setPhase(Phase::Connected);
    emit tunnelUp();
}

QCoro::Task<> TunnelController::_stopVpn()
{
    if (m_phase == Phase::Disconnecting)
        co_return; // one stop at a time: the one under way deletes the routes and ends the core
    QPointer<TunnelController> self(this);
    if (m_phase == Phase::Connected)
        setPhase(Phase::Disconnecting);
    co_await _cleanupWindowsRouting();
    if (!alive(self))
        co_return; // disposal took the core over
    // Taken out first, so that the exit handler ignores the exit that follows.
    if (m_attempt && m_attempt->takeCore() != nullptr)
        m_steps.stopCore(); // not awaited: the exit is the service's to reap
    setPhase(Phase::Disconnected);
    emit tunnelDown();
    // A stop that a restart asked for keeps the channel for the start that follows; the user's
    // own stop lets it go once the block is lifted (_toggleConnectAsync).
}

QCoro::Task<> TunnelController::_onXrayExited(CoreHandle *handle)
{
    const std::shared_ptr<Attempt> attempt = m_attempt;
    if (handle == nullptr || attempt == nullptr || handle != attempt->_xrayProcess)
        co_return; // a stale exit, or one the stop sequence caused
    attempt->takeCore();
    if (m_phase == Phase::Disconnecting)
        co_return; // the stop under way deletes the routes and finishes the state itself
    // While the routes go the tunnel is still up, and a tap waits; an exit during a start stays
    // "connecting" until then, as the start had not yet come up.
    if (m_phase == Phase::Connected)
        setPhase(Phase::Disconnecting);
    co_await _cleanupWindowsRouting();
    if (!attempt->current())
        co_return; // disposed (its timer is gone with it), or a later start owns the state now
    setPhase(Phase::Disconnected);
    emit tunnelDown();
    setErrorText(_userStopped ? std::optional<QString>() : std::optional<QString>(kReconnectNotice));
    if (!_userStopped)
        _startReconnectTimer();
    releaseStepsWhenIdle();
}

void TunnelController::_startReconnectTimer()
{
    _reconnectTimer.start();
}

void TunnelController::_stopReconnectTimer()
{
    _reconnectTimer.stop();
}

void TunnelController::_showErrorBanner(const QString &text)
{
    if (!m_tearingDown)
        setErrorText(text);
}

void TunnelController::setBlocked(bool blocked)
{
    ::assign(*this, m_blocked, blocked, &TunnelController::blockedChanged);
}

QCoro::Task<std::optional<QString>> TunnelController::armLeakProtection()
{
    if (!m_leakSwitch)
        co_return std::nullopt;
    QPointer<TunnelController> self(this);
    const std::optional<QString> refused = co_await m_steps.setLeakProtection(true);
    if (alive(self) && !refused && m_leakSwitch)
        setBlocked(true);
    co_return refused;
}

QCoro::Task<> TunnelController::settleWhileIdle()
{
    QPointer<TunnelController> self(this);
    if (m_blocked && !m_tearingDown && !m_account.isActive())
        co_await disarmLeakProtection(); // nothing will bring the tunnel back until the account is active
    if (alive(self))
        releaseStepsWhenIdle();
}

QCoro::Task<> TunnelController::disarmLeakProtection()
{
    QPointer<TunnelController> self(this);
    setBlocked(false);
    co_await m_steps.setLeakProtection(false);
}

void TunnelController::setLeakProtectionSwitch(bool on)
{
    if (on == m_leakSwitch)
        return;
    m_leakSwitch = on;
    emit leakProtectionSwitchChanged();
    if (m_tearingDown)
        return;
    if (!on) {
        disarmLeakProtection(); // the block lifts at once, whatever the tunnel does
        return;
    }
    // While the tunnel runs or reconnects, the block follows at once.
    if (m_phase != Phase::Disconnected || _reconnectTimer.isActive())
        armLeakProtection();
}

void TunnelController::repairRoutesThen(std::function<void()> next)
{
    // Routes that a crashed run left behind would cut the account's first request off: the
    // privileged side deletes them before it serves anything.
    m_steps.readyThen(std::move(next));
}
