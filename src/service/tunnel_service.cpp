#include "service/tunnel_service.h"

#include "core/lifetime.h"
#include "monitoring/traffic_texts.h"
#include "platform/process_platform.h"
#include "platform/service_platform.h"
#include "tunnel/core_process.h"
#include "tunnel/route_record.h"
#include "tunnel/run_ps.h"
#include "tunnel/xray_config.h"
#include "tunnel/xray_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <memory>

namespace {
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
    platform::restrictToAdministrators(path);
    return std::nullopt;
}
} // namespace

TunnelService::TunnelService(Deployment deployment, Timings timings, QObject *parent)
    : QObject(parent), m_deployment(std::move(deployment)), m_timings(timings)
{
}

TunnelService::~TunnelService()
{
    if (m_core)
        m_core->kill(); // its exit hook deletes it
}

QCoro::Task<TunnelService::CoreStart> TunnelService::startCore(QString clientId)
{
    QPointer<TunnelService> self(this);
    if (QPointer<QProcess> earlier = std::exchange(m_core, nullptr)) {
        co_await terminateAndReap(earlier);
        if (!alive(self))
            co_return CoreStart{QStringLiteral("the service is ending"), 0};
    }
    const QString id = clientId.isEmpty() ? m_deployment.fallbackClientId : clientId;
    const QString document = xrayConfigDocument(m_deployment.serverAddress, m_deployment.serverPort, id,
                                                m_deployment.serverCertPin);
    if (std::optional<QString> failure = writeConfig(kXrayConfigPath(), document))
        co_return CoreStart{failure, 0};

    auto *process = new QProcess; // belongs to its exit hook
    platform::bindChildBeforeStart(*process);
    // One decoder per stream keeps a character that is split between two chunks whole.
    auto forward = [this, process](bool error) {
        auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::System);
        return [this, process, error, decoder] {
            const QByteArray bytes = error ? process->readAllStandardError() : process->readAllStandardOutput();
            const QString chunk = (*decoder)(bytes);
            if (!chunk.isEmpty())
                emit coreOutput(error, chunk);
        };
    };
    connect(process, &QProcess::readyReadStandardOutput, this, forward(false));
    connect(process, &QProcess::readyReadStandardError, this, forward(true));
    const QStringList arguments{QStringLiteral("-c"), kXrayConfigPath()};
    const bool started = co_await startProcess(process, kXrayExePath(), arguments);
    if (!started) {
        const QString reason = process->errorString();
        process->deleteLater();
        co_return CoreStart{reason, 0};
    }
    platform::bindChildAfterStart(*process);
    const qint64 pid = process->processId();
    QPointer<TunnelService> watcher(this);
    attachCoreExitHook(*process, [watcher, process] {
        if (TunnelService *service = alive(watcher); service != nullptr && service->m_core == process) {
            service->m_core = nullptr;
            emit service->coreExited();
        }
    });
    if (!alive(self)) {
        terminateAndReap(process);
        co_return CoreStart{QStringLiteral("the service is ending"), 0};
    }
    if (process->state() != QProcess::NotRunning)
        m_core = process;
    co_return CoreStart{std::nullopt, pid};
}

QCoro::Task<> TunnelService::stopCore()
{
    co_await terminateAndReap(std::exchange(m_core, nullptr));
}

QCoro::Task<RecordedRoutes> TunnelService::setUpRoutes()
{
    QPointer<TunnelService> self(this);
    const QString serverAddress = m_deployment.serverAddress;
    const PsRun run = co_await runPowerShell(routeScript(serverAddress), PsKind::Route, m_timings.psRouteLimit);
    const RecordedRoutes added = routesOfRun(run, serverAddress);
    if (!alive(self))
        co_return added;
    const RecordedRoutes routes = parseRoutes(run.completedOutput().value_or(QString()), serverAddress,
                                              added.bypassRouteHost ? added.bypassRouteHost : m_routes.bypassRouteHost);
    m_routes.bypassRouteHost = routes.bypassRouteHost;
    if (routes.tunIfIndex)
        m_routes.tunIfIndex = routes.tunIfIndex;
    route_record::remember(m_routes); // kept for a service that is killed
    co_return added;
}

QCoro::Task<> TunnelService::cleanUp()
{
    co_await deleteRoutes(std::exchange(m_routes, {}), m_timings.psCleanupLimit);
}

QCoro::Task<std::optional<QString>> TunnelService::sampleCounters()
{
    const auto output = co_await tunnel::_runPs(kAdapterCountersCommand, PsKind::Counters, m_timings.psCountersLimit);
    co_return output;
}

QCoro::Task<> TunnelService::endSession()
{
    QPointer<TunnelService> self(this);
    endPsRuns(PsKind::Route);
    endPsRuns(PsKind::Counters);
    // The clean-up runs while the core still runs, as a stop does.
    co_await cleanUp();
    if (!alive(self))
        co_return;
    co_await stopCore();
}

void TunnelService::repairThen(std::function<void()> next)
{
    route_record::repairThen(this, m_deployment.serverAddress, m_timings.psCleanupLimit, std::move(next));
}
