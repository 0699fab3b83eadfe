#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "service/route_script.h"
#include "channel/tunnel_steps.h"

#include <QPointer>
#include <QProcess>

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
    /// The routes go, then the core, in a clean-up that owns both and outlives the service.
    void endSession() override;

    const RecordedRoutes &routes() const { return m_routes; }

signals:
    /// A core that this service started has exited.
    void coreExited(qint64 pid);

private:
    const Deployment m_deployment;
    const Timings m_timings;
    QPointer<QProcess> m_core;
    RecordedRoutes m_routes;
    /// Counts the ended sessions: a step that was under way when its session ended undoes
    /// what it did instead of recording it.
    quint64 m_endedSessions = 0;
};
