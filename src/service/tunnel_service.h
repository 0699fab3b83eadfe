#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "tunnel/route_manager.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <qcorotask.h>

#include <optional>

/// The privileged steps of the tunnel, as the service runs them for its one window: the core's
/// document and the core itself, the route script and its record, the clean-up and the counter
/// samples. Every command, path and script comes from the service's own settings; the only
/// outside value is the client id of a start.
class TunnelService : public QObject {
    Q_OBJECT
public:
    TunnelService(Deployment deployment, Timings timings, QObject *parent = nullptr);
    ~TunnelService() override;

    struct CoreStart {
        std::optional<QString> failure; ///< why the core did not start
        qint64 pid = 0;
    };
    /// Writes the document for `clientId` (the fallback id when empty) and starts the core; a
    /// core still running is ended first.
    QCoro::Task<CoreStart> startCore(QString clientId);
    /// Ends the core and waits for its exit.
    QCoro::Task<> stopCore();
    /// Runs the route script and records its routes; gives the routes this run added.
    QCoro::Task<RecordedRoutes> setUpRoutes();
    /// Deletes the recorded routes.
    QCoro::Task<> cleanUp();
    /// The counter command's output, when the run ended by itself.
    QCoro::Task<std::optional<QString>> sampleCounters();
    /// The window went away: the routes go, then the core, as a stop does.
    QCoro::Task<> endSession();
    /// Deletes what a service that was killed left recorded, then calls `next`.
    void repairThen(std::function<void()> next);

    const RecordedRoutes &routes() const { return m_routes; }

signals:
    /// A chunk of the core's output, decoded; `error` for standard error.
    void coreOutput(bool error, const QString &chunk);
    /// The current core has exited.
    void coreExited();

private:
    const Deployment m_deployment;
    const Timings m_timings;
    QPointer<QProcess> m_core;
    RecordedRoutes m_routes;
};
