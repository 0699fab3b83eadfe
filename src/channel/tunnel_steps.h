#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "channel/adapter_counters.h"
#include "channel/core_handle.h"
#include "channel/recorded_routes.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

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
        /// Why the tunnel cannot be used although its routes are set up (leak protection is
        /// armed and the tunnel's adapter was not found).
        std::optional<QString> failure;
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
    /// The adapter's counters, when the command's run ended by itself and its output read as two
    /// counters.
    virtual QCoro::Task<std::optional<AdapterCounters>> sampleCounters() = 0;
    /// Arms or disarms leak protection: the user's intent, which only the window knows. Armed,
    /// everything but the tunnel and the service host is blocked, also while the tunnel is not
    /// up. The system's error text when the filters were refused (what was held stays held).
    virtual QCoro::Task<std::optional<QString>> setLeakProtection(bool armed) = 0;
    /// Calls `next` once the steps can be used: the routes that a run which ended without its
    /// clean-up left recorded are gone by then.
    virtual void readyThen(std::function<void()> next) = 0;
    /// Begins, without waiting and without asking anything, what readyThen() would first wait
    /// for: over the service's channel, the start of the stand-in where the window starts one.
    virtual void prepare() {}
    /// The caller goes away: the routes go, then the core, without the caller waiting; an
    /// exiting client waits for that through PendingCleanups where it runs in its process.
    virtual void endSession() = 0;
    /// Nothing runs and nothing follows by itself: the caller needs the steps no more for now.
    /// Over the service's channel the channel is closed, so that an idle window holds nothing;
    /// the next step opens it again.
    virtual void release() {}

signals:
    /// The core's warning and error lines that one read completed (core_lines::keeps), decoded,
    /// each ended by a line break; `error` for standard error. Its other lines never leave the
    /// service.
    void coreOutput(bool error, const QString &chunk);
};

/// The steps the window's root creates. Defined in the window's library
/// (tunnel/tunnel_steps_factory.cpp), whose default is the service's channel; the service links
/// none of it.
namespace tunnel_steps {
using Factory = std::function<TunnelSteps *(const Deployment &, const Timings &, QObject *parent)>;
/// The service's channel, unless a test put the in-process steps in its place.
TunnelSteps *make(const Deployment &deployment, const Timings &timings, QObject *parent);
void setFactory(Factory factory);
} // namespace tunnel_steps
