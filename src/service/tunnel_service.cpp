#include "service/tunnel_service.h"

#include "core/lifetime.h"
#include "core/pending_cleanups.h"
#include "channel/core_lines.h"
#include "service/adapter_counters.h"
#include "platform/private_file.h"
#include "platform/process_platform.h"
#include "service/core_process.h"
#include "service/route_cleanup.h"
#include "service/route_record.h"
#include "service/run_ps.h"
#include "service/core_document.h"
#include "service/core_paths.h"
#include "service/tun_adapter.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <qcorosignal.h>

#include <filesystem>
#include <memory>

namespace {
/// Writes the document as UTF-8, creating or replacing the file; the error's text on failure.
/// It holds the account's client id: the file is created readable by the service's account and
/// the administrators alone, before the id is in it, under a name of its own that then takes
/// the path. So a link at the path is replaced, never written through, and a reader never sees
/// half a document. When those rights cannot be given, nothing is written.
std::optional<QString> writeConfig(const QString &path, const QString &document)
{
    std::string error;
    if (!platform::writePrivateFile(std::filesystem::path(path.toStdU16String()), document.toStdString(), &error))
        return QStringLiteral("cannot write the core's configuration: ") + QString::fromStdString(error);
    return std::nullopt;
}

/// The ending session's stop sequence, which owns what it needs: the route scripts under way
/// (already ended) are waited for, then the routes are deleted, those recorded and those the
/// scripts may have added, while the core still runs, and then the core is terminated; an
/// exiting process waits for all of it.
QCoro::Task<> stopDetached(RecordedRoutes routes, std::vector<std::shared_ptr<RouteScriptRun>> scripts,
                           QPointer<QProcess> process, std::chrono::milliseconds cleanupLimit)
{
    PendingCleanups::Token busy;
    // One clean-up at a time: this one waits for one under way, and holds a start back.
    const Turns::Held turn = co_await cleanupTurns().next();
    std::vector<RecordedRoutes> deletions{std::move(routes)};
    for (const std::shared_ptr<RouteScriptRun> &script : scripts) {
        if (!script->isFinished())
            co_await qCoro(script.get(), &RouteScriptRun::finished);
        const RecordedRoutes &added = script->added();
        RecordedRoutes &all = deletions.front();
        if (added.bypassRouteHost)
            all.bypassRouteHost = added.bypassRouteHost;
        if (added.tunIfIndex && !all.tunIfIndex)
            all.tunIfIndex = added.tunIfIndex;
        else if (added.tunIfIndex && *added.tunIfIndex != *all.tunIfIndex)
            deletions.push_back({added.tunIfIndex, std::nullopt}); // another adapter's routes
    }
    for (const RecordedRoutes &deletion : deletions)
        co_await deleteRoutes(deletion, cleanupLimit);
    // What the scripts recorded before they ran is deleted now as well.
    for (const std::shared_ptr<RouteScriptRun> &script : scripts)
        route_record::forget(script->recorded());
    co_await terminateAndReap(process);
}

const QString kEnding = QStringLiteral("the service is ending");

Q_LOGGING_CATEGORY(lcLeak, "zavru.service.leak")

/// The resolvers the tunnel adapter is given: the core's document names the same two.
const std::vector<std::uint32_t> kTunnelResolvers{0x01010101, 0x08080808};
} // namespace

Turns &cleanupTurns()
{
    // Shared by the service and the clean-ups that outlive it.
    static Turns turns;
    return turns;
}

TunnelService::TunnelService(Deployment deployment, Timings timings, QObject *parent,
                             std::unique_ptr<leak::LeakEngine> leakEngine)
    : TunnelSteps(parent), m_deployment(std::move(deployment)), m_timings(timings),
      m_leakEngine(leakEngine ? std::move(leakEngine) : leak::makeSystemLeakEngine())
{
    m_leakInputs.server = leak::parseIpv4(m_deployment.serverAddress.toStdString()).value_or(0);
    m_leakInputs.serverPort = static_cast<std::uint16_t>(m_deployment.serverPort);
    m_leakInputs.apiPort = static_cast<std::uint16_t>(m_deployment.apiPort);
    m_leakInputs.dnsServers = kTunnelResolvers;
    m_leakInputs.corePath = kXrayExePath().toStdString();
}

std::optional<QString> TunnelService::replan()
{
    leak::Inputs inputs = m_leakInputs;
    inputs.armed = m_armed;
    inputs.tunnelLuid = m_tunnelLuid;
    if (inputs.armed || inputs.tunnelLuid)
        leak_machine::lanPrefixes(m_tunnelLuid, inputs.lanV4, inputs.lanV6);
    const leak::Plan plan = leak::plan(inputs);
    if (plan.empty()) {
        if (!m_leakEngine->held().empty())
            qCInfo(lcLeak).noquote() << QStringLiteral("[leak] no filters held");
        m_leakEngine->close();
        return std::nullopt;
    }
    if (plan == m_leakEngine->held())
        return std::nullopt;
    const std::string error = m_leakEngine->apply(plan);
    if (!error.empty()) {
        qCWarning(lcLeak).noquote() << QStringLiteral("[leak] filters refused: ") + QString::fromStdString(error);
        return QString::fromStdString(error);
    }
    qCInfo(lcLeak).noquote() << QStringLiteral("[leak] %1 filters held (%2, %3)")
                                    .arg(plan.filters.size())
                                    .arg(m_armed ? QStringLiteral("armed") : QStringLiteral("not armed"))
                                    .arg(m_tunnelLuid ? QStringLiteral("tunnel up") : QStringLiteral("no tunnel"));
    return std::nullopt;
}

/// Suspends a disarm until resumeStopWaiters().
class TunnelService::StopAwaiter {
public:
    explicit StopAwaiter(TunnelService &service) : m_service(service) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { m_service.m_stopWaiters.push_back(waiter); }
    void await_resume() const {}

private:
    TunnelService &m_service;
};

void TunnelService::resumeStopWaiters()
{
    // What a resumed disarm's caller does next may add waiters of its own (a new stop): they
    // wait for that one.
    for (const std::coroutine_handle<> waiter : std::exchange(m_stopWaiters, {}))
        waiter.resume();
}

QCoro::Task<std::optional<QString>> TunnelService::setLeakProtection(bool armed)
{
    const quint64 request = ++m_leakRequests;
    if (!armed) {
        // The user's disconnect stops the core without waiting: the block stays until it is gone.
        QPointer<TunnelService> self(this);
        const quint64 session = m_endedSessions;
        while (m_coreStops > 0 && m_endedSessions == session) {
            co_await StopAwaiter(*this); // also at the session's end, and the service's
            if (!alive(self))
                co_return std::nullopt;
        }
        // The session's end has disarmed already; a later request (a new start's) decides.
        if (m_endedSessions != session || m_leakRequests != request)
            co_return std::nullopt;
    }
    const bool was = std::exchange(m_armed, armed);
    std::optional<QString> failure = replan();
    if (failure) {
        m_armed = was; // what was held stays held, and so does the intent it stands for
        co_return failure;
    }
    if (m_armed && !m_addressWatch) {
        // The system calls on a thread of its own; the re-plan runs on the service's loop. The
        // watch goes before the service does, and its end waits for a call under way.
        m_addressWatch = leak_machine::watchAddresses([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_armed || m_tunnelLuid)
                        replan();
                },
                Qt::QueuedConnection);
        });
    } else if (!m_armed && !m_tunnelLuid) {
        m_addressWatch.reset();
    }
    co_return std::nullopt;
}

std::optional<QString> TunnelService::tunnelUp(const RecordedRoutes &routes)
{
    std::optional<std::uint32_t> index;
    if (routes.tunIfIndex) {
        bool ok = false;
        const uint value = routes.tunIfIndex->toUInt(&ok);
        if (ok)
            index = value;
    }
    m_tunnelLuid = leak_machine::tunnelLuid(index);
    if (!m_tunnelLuid) {
        // Armed, a tunnel without its own rows would be blocked whole while the window shows
        // it as up.
        if (m_armed && leak_machine::kAdapterRequired)
            return QStringLiteral("the tunnel's adapter %1 was not found").arg(QLatin1String(tunnel::kTunAdapterName));
        return std::nullopt;
    }
    // The adapter's resolvers, then the cache's flush: Windows resolves through the tunnel.
    if (const std::optional<std::string> dns = leak_machine::setTunnelDns(*m_tunnelLuid, kTunnelResolvers))
        qCWarning(lcLeak).noquote() << QStringLiteral("[leak] the tunnel's resolvers were refused: ") +
                                           QString::fromStdString(*dns);
    std::optional<QString> refused = replan();
    // Armed, the block would stand without the tunnel's permit: the start fails. Otherwise the
    // tunnel works as it did without its own rows, and the log says why.
    if (refused && !m_armed)
        return std::nullopt;
    return refused;
}

void TunnelService::tunnelGone()
{
    if (!m_tunnelLuid)
        return;
    m_tunnelLuid.reset();
    replan();
}

TunnelService::~TunnelService()
{
    m_tearingDown = true;
    endSession();
}

QCoro::Task<TunnelSteps::CoreStart> TunnelService::startCore(QString clientId)
{
    QPointer<TunnelService> self(this);
    const quint64 session = m_endedSessions;
    // The clean-up of a session that ended still runs the core it ends: its end comes first.
    {
        const Turns::Held turn = co_await cleanupTurns().next();
        if (!alive(self) || m_endedSessions != session)
            co_return CoreStart{kEnding, nullptr};
    }
    // One core at a time: one that is still known is ended first.
    if (QPointer<QProcess> earlier = std::exchange(m_core, nullptr)) {
        co_await terminateAndReap(earlier);
        if (!alive(self))
            co_return CoreStart{kEnding, nullptr};
    }
    const QString document = tunnel::_buildConfig(m_deployment, clientId);
    if (std::optional<QString> failure = writeConfig(kXrayConfigPath(), document))
        co_return CoreStart{failure, nullptr};

    auto *process = new QProcess; // belongs to its exit hook
    platform::bindChildBeforeStart(*process);
    // One decoder per stream keeps a character that is split between two chunks whole, and one
    // filter per stream a line that is split between two reads. Only the core's warnings and
    // errors leave the service: its other lines name the places the machine's users visit, and
    // nothing keeps them.
    auto forward = [this, process](bool error) {
        struct Stream {
            QStringDecoder decoder{QStringDecoder::System};
            core_lines::Filter lines;
        };
        auto stream = std::make_shared<Stream>();
        return [this, process, error, stream] {
            const QByteArray bytes = error ? process->readAllStandardError() : process->readAllStandardOutput();
            const QString text = stream->decoder(bytes);
            const QStringList kept = stream->lines.take(text);
            if (!kept.isEmpty())
                emit coreOutput(error, kept.join(u'\n') + u'\n');
        };
    };
    connect(process, &QProcess::readyReadStandardOutput, this, forward(false));
    connect(process, &QProcess::readyReadStandardError, this, forward(true));
    bool started = false;
    {
        PendingCleanups::Token busy; // a core may appear: an exiting process waits for this
        const QStringList arguments{QStringLiteral("-c"), kXrayConfigPath()};
        started = co_await startProcess(process, kXrayExePath(), arguments);
    }
    if (!started) {
        const QString reason = process->errorString();
        process->deleteLater();
        co_return CoreStart{reason, nullptr};
    }
    platform::bindChildAfterStart(*process);
    const qint64 pid = process->processId();
    if (!alive(self) || m_endedSessions != session) {
        // The service or the session went away while the core started; nobody else will end it.
        terminateAndReap(process);
        co_return CoreStart{kEnding, nullptr};
    }
    auto *handle = new CoreHandle(pid, this);
    QPointer<CoreHandle> watchedHandle(handle);
    attachCoreExitHook(*process, [self, process, watchedHandle, pid] {
        if (TunnelService *service = alive(self)) {
            if (service->m_core == process) {
                service->m_core = nullptr;
                service->tunnelGone(); // the next start's adapter has another LUID
            }
            emit service->coreExited(pid);
        }
        if (watchedHandle)
            watchedHandle->finish();
    });
    if (process->state() != QProcess::NotRunning)
        m_core = process;
    co_return CoreStart{std::nullopt, handle};
}

QCoro::Task<> TunnelService::stopCore()
{
    QPointer<TunnelService> self(this);
    const quint64 session = m_endedSessions;
    ++m_coreStops;
    // The core is ending, and its adapter with it: the tunnel's rows go now, also when the next
    // start comes before its reap (the block stays while armed).
    if (m_core)
        tunnelGone();
    co_await terminateAndReap(std::exchange(m_core, nullptr));
    if (!alive(self))
        co_return;
    if (m_endedSessions == session)
        --m_coreStops; // the session's end counted it out already
    resumeStopWaiters(); // the last thing this frame does: what resumes may end the service
}

QCoro::Task<TunnelSteps::RouteSetup> TunnelService::setUpRoutes()
{
    // Routes may be added from here on: an exiting process waits until they are recorded or deleted.
    PendingCleanups::Token busy;
    QPointer<TunnelService> self(this);
    const quint64 session = m_endedSessions;
    const QString serverAddress = m_deployment.serverAddress;
    // The script's first step adds the host route to the server: it is recorded before the
    // script runs, so that a service killed meanwhile leaves it to the next start's repair.
    const RecordedRoutes before{m_routes.tunIfIndex, serverAddress};
    route_record::remember(before);
    const std::shared_ptr<RouteScriptRun> script(new RouteScriptRun(before), DeleteLater{});
    m_routeScripts.push_back(script);
    const PsRun run = co_await runPowerShell(routeScript(serverAddress), PsKind::Route, m_timings.psRouteLimit);
    const RecordedRoutes added = routesOfRun(run, serverAddress);
    script->finish(added);
    if (!alive(self) || m_endedSessions != session) {
        // The service or the session went away while the script ran: the session's end deletes
        // these routes, before it ends the core.
        co_return RouteSetup{added, {}, std::nullopt};
    }
    std::erase(m_routeScripts, script);
    const RecordedRoutes routes = parseRoutes(run.completedOutput().value_or(QString()), serverAddress,
                                              added.bypassRouteHost ? added.bypassRouteHost : m_routes.bypassRouteHost);
    m_routes.bypassRouteHost = routes.bypassRouteHost;
    if (routes.tunIfIndex)
        m_routes.tunIfIndex = routes.tunIfIndex;
    route_record::remember(m_routes); // kept for a start after a crash
    // The tunnel's rows: its adapter is up now. Only while its core runs.
    std::optional<QString> failure;
    if (m_core)
        failure = tunnelUp(m_routes);
    co_return RouteSetup{added, m_routes, failure};
}

QCoro::Task<> TunnelService::cleanUp()
{
    QPointer<TunnelService> self(this);
    // A second clean-up waits for the first, and then finds nothing left to delete.
    const Turns::Held turn = co_await cleanupTurns().next();
    if (!alive(self))
        co_return;
    const RecordedRoutes routes = m_routes;
    co_await deleteRoutes(routes, m_timings.psCleanupLimit);
    if (!alive(self))
        co_return;
    // Only what was deleted is forgotten: a route script that ran meanwhile recorded its own.
    if (m_routes.tunIfIndex == routes.tunIfIndex)
        m_routes.tunIfIndex.reset();
    if (m_routes.bypassRouteHost == routes.bypassRouteHost)
        m_routes.bypassRouteHost.reset();
}

QCoro::Task<std::optional<AdapterCounters>> TunnelService::sampleCounters()
{
    const std::optional<QString> output =
        co_await tunnel::_runPs(kAdapterCountersCommand, PsKind::Counters, m_timings.psCountersLimit);
    if (!output)
        co_return std::nullopt;
    const auto counters = parseAdapterCounters(*output);
    if (!counters)
        co_return std::nullopt;
    co_return AdapterCounters{counters->first, counters->second};
}

void TunnelService::readyThen(std::function<void()> next)
{
    // Routes that a crashed run left behind would cut the account's first request off: they go first.
    route_record::repairThen(this, m_deployment.serverAddress, m_timings.psCleanupLimit, std::move(next));
}

bool TunnelService::sessionRuns() const
{
    return m_core || !m_routes.empty() || !m_routeScripts.empty() || m_armed || cleanupTurns().held();
}

void TunnelService::endSession()
{
    // The route script and the samples only served the session; the clean-up's deletions run on.
    endPsRuns(PsKind::Route);
    endPsRuns(PsKind::Counters);
    ++m_endedSessions;
    RecordedRoutes routes = std::exchange(m_routes, {});
    std::vector<std::shared_ptr<RouteScriptRun>> scripts = std::exchange(m_routeScripts, {});
    QPointer<QProcess> process = std::exchange(m_core, nullptr);
    // Nobody is left to reconnect: the filters go with the session.
    m_armed = false;
    m_tunnelLuid.reset();
    m_addressWatch.reset();
    if (!m_leakEngine->held().empty())
        qCInfo(lcLeak).noquote() << QStringLiteral("[leak] the session ended: no filters held");
    m_leakEngine->close();
    m_coreStops = 0;
    if (!routes.empty() || !scripts.empty() || process)
        stopDetached(std::move(routes), std::move(scripts), process, m_timings.psCleanupLimit);
    // A disarm that waits for a stop of the core finds the session ended, once its clean-up
    // owns what the session had.
    resumeStopWaiters();
}

void RouteScriptRun::finish(RecordedRoutes added)
{
    m_added = std::move(added);
    m_finished = true;
    emit finished();
}
