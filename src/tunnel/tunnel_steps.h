#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "tunnel/route_manager.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

/// One core that the privileged side started. Whoever holds it compares it by identity; it
/// emits `exited` once when its core has exited (or can no longer be reached), then deletes
/// itself.
class CoreHandle : public QObject {
    Q_OBJECT
public:
    explicit CoreHandle(qint64 pid, QObject *parent = nullptr) : QObject(parent), m_pid(pid) {}
    qint64 processId() const { return m_pid; }
    /// The exit was reported already (a core that died while it started).
    bool hasExited() const { return m_finished; }
    /// Reports the exit once and lets the handle go.
    void finish();

signals:
    void exited();

private:
    qint64 m_pid = 0;
    bool m_finished = false;
};

/// The tunnel's privileged steps, which the controller and the traffic meter call: the core
/// with its document, the route script and its record, the clean-up and the counter samples.
/// The client calls them over the service's channel (ServiceClient); the service runs them
/// (TunnelService). Nothing the caller passes becomes command text: a start carries the client
/// id only, which goes into the core's document through the JSON writer.
class TunnelSteps : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct CoreStart {
        std::optional<QString> failure; ///< why the core did not start
        CoreHandle *core = nullptr;     ///< the running core when it started
    };
    struct RouteSetup {
        RecordedRoutes added;  ///< the routes this run of the script added
        RecordedRoutes routes; ///< all routes recorded after it
    };

    /// Writes the document for `clientId` (the fallback id when empty) and starts the core; a
    /// core still running is ended first.
    virtual QCoro::Task<CoreStart> startCore(QString clientId) = 0;
    /// Ends the current core and waits for its exit.
    virtual QCoro::Task<> stopCore() = 0;
    /// Runs the route script and records its routes.
    virtual QCoro::Task<RouteSetup> setUpRoutes() = 0;
    /// Deletes the recorded routes.
    virtual QCoro::Task<> cleanUp() = 0;
    /// The adapter counters command's output, when its run ended by itself.
    virtual QCoro::Task<std::optional<QString>> sampleCounters() = 0;
    /// Calls `next` once the steps can be used: the routes that a run which ended without its
    /// clean-up left recorded are gone by then.
    virtual void readyThen(std::function<void()> next) = 0;
    /// The caller goes away: the routes go, then the core, without the caller waiting; an
    /// exiting client waits for that through PendingCleanups where it runs in its process.
    virtual void endSession() = 0;

signals:
    /// A chunk of the core's output, decoded; `error` for standard error.
    void coreOutput(bool error, const QString &chunk);
};

namespace tunnel_steps {
using Factory = std::function<TunnelSteps *(const Deployment &, const Timings &, QObject *parent)>;
/// The steps the client's root creates: the service's channel, unless a test put the
/// in-process steps in its place.
TunnelSteps *make(const Deployment &deployment, const Timings &timings, QObject *parent);
void setFactory(Factory factory);
} // namespace tunnel_steps
