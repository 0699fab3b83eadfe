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

/// Suspends a start while an earlier start's route script, or the clean-up after it, still
/// runs; the controller resumes it when the last one ended or when it is disposed.
class RouteWorkIdle {
public:
    RouteWorkIdle(const int &running, std::vector<std::coroutine_handle<>> &waiters)
        : m_running(running), m_waiters(waiters)
    {
    }
    bool await_ready() const { return m_running == 0; }
    void await_suspend(std::coroutine_handle<> waiter) { m_waiters.push_back(waiter); }
    void await_resume() const {}

private:
    const int &m_running;
    std::vector<std::coroutine_handle<>> &m_waiters;
};

} // namespace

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
    });
}

TunnelController::~TunnelController()
{
    m_tearingDown = true;
    _reconnectTimer.stop();
    // The routes go, then the core, in a clean-up that outlives the controller.
    _xrayProcess = nullptr;
    _tunIfIndex.reset();
    _bypassRouteHost.reset();
    m_steps.endSession();
    _resumeRouteWorkWaiters(); // a start that waits for route work finds the controller gone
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
    case Phase::Connected:
        _userStopped = true;
        _stopReconnectTimer();
        co_await _stopVpn();
        co_return;
    case Phase::Disconnected:
        if (m_account.isActive()) {
            _userStopped = false;
            _stopReconnectTimer();
            co_await _startVpn();
        } else {
            setErrorText(kBalanceText);
            emit startRefused();
        }
        co_return;
    }
}

QCoro::Task<> TunnelController::_startVpn()
{
    // One core at a time: a start runs only from the disconnected phase.
    if (m_tearingDown || m_phase != Phase::Disconnected)
        co_return;
    QPointer<TunnelController> self(this);
    ++m_starts;
    setPhase(Phase::Connecting);
    setErrorText(std::nullopt);
    // The route script of an earlier start whose core has exited may still run: its clean-up
    // would delete this start's routes, and it could take this core's adapter for its own.
    co_await RouteWorkIdle(m_routeWork, m_routeWorkWaiters);
    if (!alive(self))
        co_return;
    // A start never replaces a running core: one that is still known is ended first.
    if (std::exchange(_xrayProcess, nullptr) != nullptr) {
        co_await m_steps.stopCore();
        if (!alive(self))
            co_return;
    }

    const TunnelSteps::CoreStart start = co_await m_steps.startCore(m_account.clientId().value_or(QString()));
    if (!alive(self))
        co_return; // disposal ended the session, and the core with it
    if (start.failure || start.core == nullptr) {
        setPhase(Phase::Disconnected);
        setErrorText(kStartFailurePrefix + start.failure.value_or(QString()));
        co_return;
    }
    CoreHandle *const core = start.core;
    const QPointer<CoreHandle> process(core);
    _xrayProcess = core;
    connect(core, &CoreHandle::exited, this, [this, core] { _onXrayExited(core); });
    if (core->hasExited())
        _onXrayExited(core); // it died while it started

    co_await preciseSleepFor(timings.startCheckDelay);
    // Disposal took the core with it; an exit (or a stop) has taken over.
    if (!alive(self) || !process || _xrayProcess != process)
        co_return;

    _stopReconnectTimer();
    {
        RouteWork work(*this); // a later start waits until it ends
        const RecordedRoutes added = co_await _setupWindowsRouting();
        if (!alive(self))
            co_return;
        if (!process || _xrayProcess != process) {
            // The core exited while the route script ran: the exit handler has reset the state,
            // but its clean-up may have run before these routes were recorded. Routes into a
            // dead adapter would cut the machine off, so they go now (a later start waits for
            // this work, so what is recorded is this start's).
            if (!added.empty() || _tunIfIndex || _bypassRouteHost)
                co_await _cleanupWindowsRouting();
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
    // Emptied first, so that the exit handler ignores the exit that follows.
    if (std::exchange(_xrayProcess, nullptr) != nullptr)
        m_steps.stopCore(); // not awaited: the exit is the service's to reap
    setPhase(Phase::Disconnected);
    emit tunnelDown();
}

QCoro::Task<> TunnelController::_onXrayExited(CoreHandle *handle)
{
    if (handle == nullptr || handle != _xrayProcess)
        co_return; // a stale exit, or one the stop sequence caused
    _xrayProcess = nullptr;
    if (m_phase == Phase::Disconnecting)
        co_return; // the stop under way deletes the routes and finishes the state itself
    QPointer<TunnelController> self(this);
    const quint64 start = m_starts;
    // While the routes go the tunnel is still up, and a tap waits; an exit during a start stays
    // "connecting" until then, as the start had not yet come up.
    if (m_phase == Phase::Connected)
        setPhase(Phase::Disconnecting);
    co_await _cleanupWindowsRouting();
    if (!alive(self))
        co_return; // a disposed controller is not reconnected: its timer is gone with it
    if (m_starts != start)
        co_return; // a later start owns the state now
    setPhase(Phase::Disconnected);
    emit tunnelDown();
    setErrorText(_userStopped ? std::optional<QString>() : std::optional<QString>(kReconnectNotice));
    if (!_userStopped)
        _startReconnectTimer();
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

void TunnelController::repairRoutesThen(std::function<void()> next)
{
    // Routes that a crashed run left behind would cut the account's first request off: the
    // privileged side deletes them before it serves anything.
    m_steps.readyThen(std::move(next));
}

TunnelController::RouteWork::RouteWork(TunnelController &controller) : m_controller(&controller)
{
    ++controller.m_routeWork;
}

TunnelController::RouteWork::~RouteWork()
{
    TunnelController *const controller = m_controller.data();
    if (controller != nullptr && --controller->m_routeWork == 0)
        controller->_resumeRouteWorkWaiters();
}

void TunnelController::_resumeRouteWorkWaiters()
{
    for (const std::coroutine_handle<> waiter : std::exchange(m_routeWorkWaiters, {}))
        waiter.resume();
}
