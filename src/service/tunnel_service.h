#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "service/route_script.h"
#include "service/turns.h"
#include "channel/tunnel_steps.h"

#include <QPointer>
#include <QProcess>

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
    TunnelService(Deployment deployment, Timings timings, QObject *parent = nullptr);
    ~TunnelService() override;

    QCoro::Task<CoreStart> startCore(QString clientId) override;
    QCoro::Task<> stopCore() override;
    QCoro::Task<RouteSetup> setUpRoutes() override;
    QCoro::Task<> cleanUp() override;
    QCoro::Task<std::optional<AdapterCounters>> sampleCounters() override;
    /// Deletes what a run that was killed left recorded, then calls `next`.
    void readyThen(std::function<void()> next) override;
    /// The routes go, then the core, in a clean-up that owns both and outlives the service. A
    /// route script under way is ended first, and what it may have added goes with the routes.
    void endSession() override;

    const RecordedRoutes &routes() const { return m_routes; }
    /// Whether a session runs: a core runs, routes exist or a route script is under way, or the
    /// clean-up after a session is not done yet.
    bool sessionRuns() const;

signals:
    /// A core that this service started has exited.
    void coreExited(qint64 pid);

private:
    const Deployment m_deployment;
    const Timings m_timings;
    QPointer<QProcess> m_core;
    RecordedRoutes m_routes;
    /// The route scripts under way in this session.
    std::vector<std::shared_ptr<RouteScriptRun>> m_routeScripts;
    /// Counts the ended sessions: a step that was under way when its session ended undoes
    /// what it did instead of recording it.
    quint64 m_endedSessions = 0;
};
