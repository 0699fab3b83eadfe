// The connection controller: connect and disconnect taps, the start and stop sequences, the
// watch on the core's exit and the automatic reconnect.
#include "home/home_screen_state.h"
#include "core/lifetime.h"
#include "core/pending_cleanups.h"
#include "platform/process_platform.h"
#include "tunnel/core_process.h"
#include "tunnel/route_manager.h"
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
/// runs; the record resumes it when the last one ended or when it is disposed.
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

/// The disposed record's stop sequence, which owns what it needs: the routes are deleted
/// first, then the core is terminated; an exiting client waits for both.
QCoro::Task<> stopDetached(RecordedRoutes routes, QPointer<QProcess> process, std::chrono::milliseconds cleanupLimit)
{
    PendingCleanups::Token busy;
    co_await deleteRoutes(routes, cleanupLimit);
    co_await terminateAndReap(process);
}
} // namespace

void HomeScreenState::_toggleConnect()
{
    _toggleConnectAsync();
}

QCoro::Task<> HomeScreenState::_toggleConnectAsync()
{
    if (_connecting)
        co_return;
    if (_connected) {
        _userStopped = true;
        _stopReconnectTimer();
        co_await _stopVpn();
    } else if (_isActive) {
        _userStopped = false;
        _stopReconnectTimer();
        co_await _startVpn();
    } else {
        assign(_errorText, std::optional<QString>(kBalanceText), &HomeScreenState::_errorTextChanged);
    }
}

QCoro::Task<> HomeScreenState::_startVpn()
{
    QPointer<HomeScreenState> self(this);
    assign(_connecting, true, &HomeScreenState::_connectingChanged);
    assign(_errorText, std::optional<QString>(), &HomeScreenState::_errorTextChanged);
    // The route script of an earlier start whose core has exited may still run: its clean-up
    // would delete this start's routes, and it could take this core's adapter for its own.
    co_await RouteWorkIdle(m_routeWork, m_routeWorkWaiters);
    if (!alive(self))
        co_return;

    std::optional<QString> failure = writeConfig(kXrayConfigPath(), _buildConfig());
    QProcess *process = nullptr;
    if (!failure) {
        // The process belongs to its exit hook, never to the record: disposal hands it over.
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
                    if (HomeScreenState *state = alive(self))
                        state->_onXrayExited(process);
                });
                if (!alive(self)) {
                    // The screen went away while the core started; nobody else will end it.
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
        assign(_connecting, false, &HomeScreenState::_connectingChanged);
        assign(_errorText, std::optional<QString>(kStartFailurePrefix + *failure), &HomeScreenState::_errorTextChanged);
        co_return;
    }

    co_await preciseSleepFor(timings.startCheckDelay);
    // Disposal took the core with it; an exit already reset the state.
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
    assign(_connected, true, &HomeScreenState::_connectedChanged);
    assign(_connecting, false, &HomeScreenState::_connectingChanged);
    startMonitors();
}

QCoro::Task<> HomeScreenState::_stopVpn()
{
    QPointer<HomeScreenState> self(this);
    co_await _cleanupWindowsRouting();
    if (!alive(self))
        co_return; // disposal took the core over
    // Emptied first, so that the exit handler ignores the exit that follows.
    if (QProcess *process = std::exchange(_xrayProcess, nullptr))
        process->kill(); // its exit hook deletes it once the exit is reported
    assign(_connected, false, &HomeScreenState::_connectedChanged);
    assign(_connecting, false, &HomeScreenState::_connectingChanged);
    stopMonitors();
}

QCoro::Task<> HomeScreenState::_onXrayExited(QProcess *handle)
{
    if (handle == nullptr || handle != _xrayProcess)
        co_return; // a stale exit, or one the stop sequence caused
    _xrayProcess = nullptr;
    QPointer<HomeScreenState> self(this);
    co_await _cleanupWindowsRouting();
    if (!alive(self))
        co_return; // a disposed screen is not reconnected: its timers are gone with it
    assign(_connected, false, &HomeScreenState::_connectedChanged);
    assign(_connecting, false, &HomeScreenState::_connectingChanged);
    assign(_errorText, _userStopped ? std::optional<QString>() : std::optional<QString>(kReconnectNotice),
           &HomeScreenState::_errorTextChanged);
    stopMonitors();
    if (!_userStopped)
        _startReconnectTimer();
}

void HomeScreenState::_startReconnectTimer()
{
    _reconnectTimer = std::make_unique<QTimer>();
    _reconnectTimer->setInterval(timings.reconnectPeriod);
    connect(_reconnectTimer.get(), &QTimer::timeout, this, [this] {
        if (!_userStopped && !_connected && !_connecting && _isActive)
            _startVpn();
    });
    _reconnectTimer->start();
}

void HomeScreenState::_stopReconnectTimer()
{
    _reconnectTimer.reset();
}

void HomeScreenState::startMonitors()
{
    m_clock->start();
    m_latency->start();
    m_traffic->start();
}

void HomeScreenState::stopMonitors()
{
    m_clock->stop();
    m_latency->stop();
    m_traffic->stop();
}

void HomeScreenState::_stopVpnDetached()
{
    RecordedRoutes routes{std::exchange(_tunIfIndex, std::nullopt), std::exchange(_bypassRouteHost, std::nullopt)};
    QPointer<QProcess> process = std::exchange(_xrayProcess, nullptr);
    if (routes.empty() && !process)
        return;
    stopDetached(std::move(routes), process, timings.psCleanupLimit);
}

HomeScreenState::RouteWork::RouteWork(HomeScreenState &state) : m_state(&state)
{
    ++state.m_routeWork;
}

HomeScreenState::RouteWork::~RouteWork()
{
    HomeScreenState *const state = m_state.data();
    if (state != nullptr && --state->m_routeWork == 0)
        state->_resumeRouteWorkWaiters();
}

void HomeScreenState::_resumeRouteWorkWaiters()
{
    for (const std::coroutine_handle<> waiter : std::exchange(m_routeWorkWaiters, {}))
        waiter.resume();
}
