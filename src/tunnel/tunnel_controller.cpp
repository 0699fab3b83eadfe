// The tunnel controller: connect and disconnect taps, the start and stop sequences, the
// watch on the core's exit and the automatic reconnect.
#include "tunnel/tunnel_controller.h"
#include "core/assign.h"
#include "core/lifetime.h"
#include "core/pending_cleanups.h"
#include "platform/process_platform.h"
#include "tunnel/core_process.h"
#include "tunnel/route_manager.h"
#include "tunnel/route_record.h"
#include "tunnel/run_ps.h"
#include "tunnel/xray_config.h"
#include "tunnel/xray_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <qcorotimer.h>

#include <coroutine>
#include <vector>

namespace {
const QString kBalanceText = QStringLiteral("Баланс закончился. Пополните счёт для доступа к VPN.");
const QString kStartFailurePrefix = QStringLiteral("Ошибка запуска VPN: ");
const QString kReconnectNotice = QStringLiteral("Соединение прервано. Переподключение...");

/// Writes the document as UTF-8, creating or replacing the file; the error's text on failure.
/// The text goes to a new file beside it that then takes the name, so a link at the path is
/// replaced, never written through, and a reader never sees half a document.
std::optional<QString> writeConfig(const QString &path, const QString &document)
{
    // QSaveFile would write to a symbolic link's target; the link itself is what is replaced.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return QStringLiteral("cannot replace the link ") + path;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = document.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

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

/// The disposed controller's stop sequence, which owns what it needs: the routes are deleted
/// first, then the core is terminated; an exiting client waits for both.
QCoro::Task<> stopDetached(RecordedRoutes routes, QPointer<QProcess> process, std::chrono::milliseconds cleanupLimit)
{
    PendingCleanups::Token busy;
    co_await deleteRoutes(routes, cleanupLimit);
    co_await terminateAndReap(process);
}
} // namespace

TunnelController::TunnelController(Deployment deploymentValues, Timings timingValues, TunnelAccountInput account,
                                   QObject *parent)
    : QObject(parent), deployment(std::move(deploymentValues)), timings(timingValues), m_account(std::move(account))
{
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
    // A route script that only served this controller ends with it; the detached stop's own
    // deletions run on.
    endPsRuns(PsKind::Route);
    _stopVpnDetached();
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
    if (QPointer<QProcess> earlier = std::exchange(_xrayProcess, nullptr)) {
        co_await terminateAndReap(earlier);
        if (!alive(self))
            co_return;
    }

    std::optional<QString> failure = writeConfig(kXrayConfigPath(), _buildConfig());
    QProcess *process = nullptr;
    if (!failure) {
        // The process belongs to its exit hook, never to the controller: disposal hands it over.
        process = new QProcess;
        platform::bindChildBeforeStart(*process);
        attachCoreOutputLog(*process);
        bool started = false;
        {
            PendingCleanups::Token busy; // a core may appear: an exiting client waits for this
            const QStringList arguments{QStringLiteral("-c"), kXrayConfigPath()};
            started = co_await startProcess(process, kXrayExePath(), arguments);
            if (started) {
                platform::bindChildAfterStart(*process);
                if (alive(self))
                    _xrayProcess = process;
                attachCoreExitHook(*process, [self, process] {
                    if (TunnelController *controller = alive(self))
                        controller->_onXrayExited(process);
                });
                if (!alive(self)) {
                    // The controller went away while the core started; nobody else will end it.
                    terminateAndReap(process);
                    co_return;
                }
            }
        }
        if (!started) {
            failure = process->errorString();
            process->deleteLater();
            process = nullptr;
        }
    }
    if (failure) {
        if (!alive(self))
            co_return;
        setPhase(Phase::Disconnected);
        setErrorText(kStartFailurePrefix + *failure);
        co_return;
    }

    co_await preciseSleepFor(timings.startCheckDelay);
    // Disposal took the core with it; an exit (or a stop) has taken over.
    if (!alive(self) || _xrayProcess != process)
        co_return;

    _stopReconnectTimer();
    {
        RouteWork work(*this); // a later start waits until it ends
        const RecordedRoutes added = co_await _setupWindowsRouting();
        if (!alive(self))
            co_return;
        if (_xrayProcess != process) {
            // The core exited while the route script ran: the exit handler has reset the state,
            // but its clean-up may have run before these routes were recorded. Routes into a
            // dead adapter would cut the machine off, so delete them now: only those that this
            // script reported, and forget them unless a later record replaced them.
            co_await deleteRoutes(added, timings.psCleanupLimit);
            if (!alive(self))
                co_return;
            if (_tunIfIndex == added.tunIfIndex)
                _tunIfIndex.reset();
            if (_bypassRouteHost == added.bypassRouteHost)
                _bypassRouteHost.reset();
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
    if (QProcess *process = std::exchange(_xrayProcess, nullptr))
        process->kill(); // its exit hook deletes it once the exit is reported
    setPhase(Phase::Disconnected);
    emit tunnelDown();
}

QCoro::Task<> TunnelController::_onXrayExited(QProcess *handle)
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
    // Routes that a crashed run left behind would cut the account's first request off: they go first.
    route_record::repairThen(this, deployment.serverAddress, timings.psCleanupLimit, std::move(next));
}

void TunnelController::_stopVpnDetached()
{
    RecordedRoutes routes{std::exchange(_tunIfIndex, std::nullopt), std::exchange(_bypassRouteHost, std::nullopt)};
    QPointer<QProcess> process = std::exchange(_xrayProcess, nullptr);
    if (routes.empty() && !process)
        return;
    stopDetached(std::move(routes), process, timings.psCleanupLimit);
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

QString TunnelController::_buildConfig() const
{
    const std::optional<QString> accountId = m_account.clientId();
    const QString clientId = accountId && !accountId->isEmpty() ? *accountId : deployment.fallbackClientId;
    return xrayConfigDocument(deployment.serverAddress, deployment.serverPort, clientId, deployment.serverCertPin);
}
