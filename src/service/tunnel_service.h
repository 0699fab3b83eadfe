#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "service/route_script.h"
#include "service/turns.h"
#include "channel/tunnel_steps.h"
#include "service/leak_engine.h"
#include "service/leak_machine.h"

#include <QPointer>
#include <QProcess>

#include <coroutine>
#include <memory>
#include <vector>

/// The clean-ups (a window's, a session's end) take turns: at most one runs at any moment.
Turns &cleanupTurns();

/// One run of the route script, shared by the step that runs it and a session's end that waits
/// for it: the end deletes what the run may have added, and only then ends the core.
class RouteScriptRun : public QObject {
    Q_OBJECT
public:
    explicit RouteScriptRun(RecordedRoutes recorded) : m_recorded(std::move(recorded)) {}
    /// The record written before the script ran (the host route, which the script adds first).
    const RecordedRoutes &recorded() const { return m_recorded; }
    /// The run is over: its process has been reaped and `added` is what it may have added.
    void finish(RecordedRoutes added);
    bool isFinished() const { return m_finished; }
    const RecordedRoutes &added() const { return m_added; }

signals:
    void finished();

private:
    const RecordedRoutes m_recorded;
    RecordedRoutes m_added;
    bool m_finished = false;
};

/// The privileged steps as the service runs them for its one window: the core's document and
/// the core itself, the route script and its record, the clean-up and the counter samples.
/// Every command, path and script comes from its own settings; the only outside value is the
/// client id of a start. The tests run the client on it in-process.
class TunnelService : public TunnelSteps {
    Q_OBJECT
public:
    /// `leakEngine` holds leak protection's filters; the system's when none is given.
    TunnelService(Deployment deployment, Timings timings, QObject *parent = nullptr,
                  std::unique_ptr<leak::LeakEngine> leakEngine = {});
    ~TunnelService() override;

    QCoro::Task<CoreStart> startCore(QString clientId) override;
    QCoro::Task<> stopCore() override;
    QCoro::Task<RouteSetup> setUpRoutes() override;
    QCoro::Task<> cleanUp() override;
    QCoro::Task<std::optional<AdapterCounters>> sampleCounters() override;
    /// Re-plans the filters with the window's intent; arming opens the engine.
    QCoro::Task<std::optional<QString>> setLeakProtection(bool armed) override;
    /// Deletes what a run that was killed left recorded, then calls `next`.
    void readyThen(std::function<void()> next) override;
    /// The routes go, then the core, in a clean-up that owns both and outlives the service. A
    /// route script under way is ended first, and what it may have added goes with the routes.
    /// Leak protection is disarmed and its engine closed: nobody is left to reconnect.
    void endSession() override;

    const RecordedRoutes &routes() const { return m_routes; }
    /// Whether a session runs: a core runs, routes exist or a route script is under way, leak
    /// protection is armed, or the clean-up after a session is not done yet.
    bool sessionRuns() const;
    const leak::LeakEngine &leakEngine() const { return *m_leakEngine; }
    bool leakProtectionArmed() const { return m_armed; }
    /// The destructor has begun: a disarm that it resumes finds the service gone.
    bool tearingDown() const { return m_tearingDown; }

signals:
    /// A core that this service started has exited.
    void coreExited(qint64 pid);

private:
    class StopAwaiter;
    /// A stop of the core has ended, or the session has: the disarms that waited look again.
    /// They resume here and now, also from the destructor, where a resume through the event
    /// loop would be dropped with the service and leave them suspended for good.
    void resumeStopWaiters();
    /// Makes the engine hold the plan of this moment (closing it when nothing is planned); the
    /// engine's error text when it refused.
    std::optional<QString> replan();
    /// The tunnel's rows after the routes: its adapter, its resolvers; why the tunnel cannot be
    /// used when its adapter is not found while armed.
    std::optional<QString> tunnelUp(const RecordedRoutes &routes);
    /// The tunnel's rows go (its core is gone); the block stays while armed.
    void tunnelGone();

    const Deployment m_deployment;
    const Timings m_timings;
    QPointer<QProcess> m_core;
    RecordedRoutes m_routes;
    /// The route scripts under way in this session.
    std::vector<std::shared_ptr<RouteScriptRun>> m_routeScripts;
    /// Counts the ended sessions: a step that was under way when its session ended undoes
    /// what it did instead of recording it.
    quint64 m_endedSessions = 0;

    std::unique_ptr<leak::LeakEngine> m_leakEngine;
    /// The plan's inputs that stay for the service's life (the server, its ports, the resolvers,
    /// the core's path).
    leak::Inputs m_leakInputs;
    bool m_armed = false;
    /// The stops of the core under way: a disarm waits for them, so that the block lifts only
    /// once the core is gone.
    int m_coreStops = 0;
    /// The disarms that wait for a stop of the core to end.
    std::vector<std::coroutine_handle<>> m_stopWaiters;
    /// Counts the window's leak protection requests: a disarm that waited finds a later one.
    quint64 m_leakRequests = 0;
    bool m_tearingDown = false;
    /// The tunnel adapter's LUID while its routes are set up and its core runs.
    std::optional<std::uint64_t> m_tunnelLuid;
    /// Windows: a network change while armed re-plans the LAN rows.
    std::unique_ptr<leak_machine::AddressWatch> m_addressWatch;
};
