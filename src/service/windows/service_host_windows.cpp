// The Windows host of the service: the service control manager starts the process as
// LocalSystem and tells it when to stop. StartServiceCtrlDispatcher blocks its thread and calls
// ServiceMain and the control handler on threads of its own, so it runs beside the Qt thread,
// and every request from the manager reaches the event loop as a queued call.
#include "service/service_host.h"

#include "core/pending_cleanups.h"
#include "core/timings.h"
#include "platform/windows/pipe_server_check_win32.h"
#include "service/tunnel_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <windows.h>

#include <mutex>
#include <thread>

namespace service_host {
namespace {
/// The name the installer registers, which the window also asks the manager about.
using win32::kServiceName;
/// How long the manager should wait between two signs of progress while the service starts or
/// stops; a stop reports progress every kProgressInterval until the session has ended.
constexpr DWORD kWaitHintMs = 10000;
constexpr std::chrono::seconds kProgressInterval{1};
/// How long run() waits for the dispatcher's thread once the manager knows the service stopped.
constexpr DWORD kDispatcherEndMs = 5000;

/// What the threads share: the status as last reported, and two events that say how far the
/// dispatcher got.
class Host {
public:
    Host()
        : m_registered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_dispatcherEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_mayReturn(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    }

    /// Starts the dispatcher and waits until the manager has called ServiceMain; false (and the
    /// dispatcher's error) when this process was not started by the manager.
    bool connect(DWORD *error)
    {
        std::thread([this] {
            SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(kServiceName), &Host::serviceMain},
                                            {nullptr, nullptr}};
            if (!StartServiceCtrlDispatcherW(table))
                m_dispatcherError = GetLastError();
            SetEvent(m_dispatcherEnded);
        }).detach();
        const HANDLE events[] = {m_registered, m_dispatcherEnded};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
            return true;
        *error = m_dispatcherError;
        return false;
    }

    void report(DWORD state, DWORD exitCode = NO_ERROR)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_handle || m_status.dwCurrentState == SERVICE_STOPPED)
            return;
        // Progress only counts within one pending state.
        m_status.dwCheckPoint = state == m_status.dwCurrentState ? m_status.dwCheckPoint + 1 : 0;
        m_status.dwCurrentState = state;
        m_status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? kWaitHintMs : 0;
        m_status.dwControlsAccepted =
            state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
        m_status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        m_status.dwServiceSpecificExitCode = exitCode;
        SetServiceStatus(m_handle, &m_status);
        if (state == SERVICE_STOPPED)
            SetEvent(m_mayReturn);
    }

    /// Whether a stop was asked for and taken in (once).
    bool takeStopRequest()
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopRequested)
            return false;
        m_stopRequested = true;
        return true;
    }

    void waitForDispatcher() const { WaitForSingleObject(m_dispatcherEnded, kDispatcherEndMs); }

    static Host &self();

private:
    static void WINAPI serviceMain(DWORD, LPWSTR *)
    {
        Host &host = self();
        {
            const std::lock_guard lock(host.m_mutex);
            host.m_handle = RegisterServiceCtrlHandlerExW(kServiceName, &Host::control, nullptr);
        }
        if (!host.m_handle) {
            host.m_dispatcherError = GetLastError();
            SetEvent(host.m_dispatcherEnded);
            return;
        }
        host.report(SERVICE_START_PENDING);
        SetEvent(host.m_registered);
        // The service runs on the Qt thread; this thread returns once the manager has been told
        // that it stopped, which ends the dispatcher.
        WaitForSingleObject(host.m_mayReturn, INFINITE);
    }

    static DWORD WINAPI control(DWORD code, DWORD, void *, void *)
    {
        switch (code) {
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN:
            if (self().takeStopRequest()) {
                self().report(SERVICE_STOP_PENDING);
                // Ends the event loop on its own thread; run() then ends the session.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                                          Qt::QueuedConnection);
            }
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    std::mutex m_mutex;
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    SERVICE_STATUS m_status{};
    bool m_stopRequested = false;
    DWORD m_dispatcherError = NO_ERROR;
    HANDLE m_registered;
    HANDLE m_dispatcherEnded;
    HANDLE m_mayReturn;
};

Host &Host::self()
{
    static Host *const host = new Host; // never destroyed: the dispatcher's threads may outlive main()
    return *host;
}
} // namespace

Settings settings(const QStringList &arguments)
{
    Settings result;
    if (arguments.size() > 1) {
        result.valid = false;
        result.problem = QStringLiteral("the service takes no arguments");
        return result;
    }
    DWORD error = NO_ERROR;
    if (!Host::self().connect(&error)) {
        result.valid = false;
        result.problem = error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                             ? QStringLiteral("this program runs as the Windows service \"ZavruVPN\" and is "
                                              "started by the system, not by hand")
                             : QStringLiteral("the service control manager refused (Windows error %1)").arg(error);
    }
    return result;
}

int run(QCoreApplication &app, TunnelService &tunnel)
{
    Host &service = Host::self();
    service.report(SERVICE_RUNNING);
    const int code = app.exec();

    // The manager asked for the stop, or the service could not serve: either way the routes go
    // while the core still runs, then the core, with progress reported meanwhile.
    service.takeStopRequest();
    service.report(SERVICE_STOP_PENDING);
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &progress, [&service] { service.report(SERVICE_STOP_PENDING); });
    progress.start(kProgressInterval);
    tunnel.endSession();
    PendingCleanups::instance().waitForAll(Timings{}.quitCleanupLimit);
    progress.stop();
    service.report(SERVICE_STOPPED, static_cast<DWORD>(code));
    service.waitForDispatcher();
    return code;
}

} // namespace service_host
