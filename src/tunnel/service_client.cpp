#include "tunnel/service_client.h"

#include "core/lifetime.h"
#include "platform/service_stand_in.h"

namespace proto = service_protocol;
using proto::Op;

ServiceClient::StandIn ServiceClient::systemStandIn()
{
    // The service is started by its window where it has no rights of its own (Linux, for
    // development and the tests); on Windows it is the system's, and nothing else starts it.
    return platform::kServiceStandIn ? StandIn::StartWhenMissing : StandIn::Never;
}

ServiceClient::ServiceClient(Deployment deployment, Timings timings, QString socketName, StandIn standIn,
                             QObject *parent)
    : TunnelSteps(parent), m_channel(std::move(deployment), timings.serviceReplyLimit, std::move(socketName), standIn)
{
    connect(&m_channel, &ServiceChannel::coreOutput, this, &TunnelSteps::coreOutput);
    connect(&m_channel, &ServiceChannel::coreExited, this, &ServiceClient::onCoreExited);
    connect(&m_channel, &ServiceChannel::closed, this, &ServiceClient::finishCores);
}

ServiceClient::~ServiceClient()
{
    m_tearingDown = true;
    // The channel's end resumes every step that waits on it; they find the client gone, and a
    // step that a resumed caller asks for meanwhile finds the channel shut.
    m_channel.shutDown();
    finishCores();
}

void ServiceClient::readyThen(std::function<void()> next)
{
    // The service deletes what a killed run left recorded before it answers; the account's first
    // request waits for that. A service that does not answer holds nothing up.
    [](QPointer<ServiceClient> self, std::function<void()> then) -> QCoro::Task<> {
        if (ServiceClient *client = alive(self)) {
            co_await client->m_channel.ensureReady();
            // Opened for the repair alone: the window holds the service only while it connects,
            // is connected or waits to reconnect.
            if (ServiceClient *still = alive(self))
                still->m_channel.close();
        }
        if (alive(self)) // a client that ended meanwhile starts nothing more
            then();
    }(this, std::move(next));
}

void ServiceClient::prepare()
{
    m_channel.startStandInAhead();
}

void ServiceClient::endSession()
{
    m_channel.close();
    finishCores();
}

void ServiceClient::release()
{
    if (m_tearingDown)
        return;
    m_channel.close();
    finishCores();
}

template <typename Body> QCoro::Task<std::optional<Body>> ServiceClient::ask(proto::Request request)
{
    const std::optional<proto::ReplyBody> reply = co_await m_channel.call(std::move(request));
    if (const Body *body = reply ? std::get_if<Body>(&*reply) : nullptr)
        co_return *body;
    co_return std::nullopt;
}

void ServiceClient::onCoreExited(qint64 pid)
{
    if (auto core = m_cores.extract(pid); !core.empty() && core.mapped())
        core.mapped()->finish();
}

void ServiceClient::finishCores()
{
    for (auto &[pid, core] : std::exchange(m_cores, {})) {
        if (core)
            core->finish();
    }
}

QCoro::Task<TunnelSteps::CoreStart> ServiceClient::startCore(QString clientId)
{
    QPointer<ServiceClient> self(this);
    // Each request is a named local: GCC 12 destroys a braced aggregate temporary of a co_await
    // expression twice, which would release the client id's string (shared with the account's)
    // once too often.
    const proto::Request request{0, Op::StartCore, 0, clientId.left(proto::kMaxClientId)};
    const std::optional<proto::StartCoreReply> reply = co_await ask<proto::StartCoreReply>(request);
    if (!alive(self))
        co_return CoreStart{unavailableText(), nullptr};
    if (!reply) {
        const QString problem = m_channel.problem();
        co_return CoreStart{problem.isEmpty() ? unavailableText() : problem, nullptr};
    }
    if (reply->failure)
        co_return CoreStart{*reply->failure, nullptr};
    auto *core = new CoreHandle(reply->pid, this);
    m_cores[reply->pid] = core;
    co_return CoreStart{std::nullopt, core};
}

QCoro::Task<> ServiceClient::stopCore()
{
    const proto::Request request{0, Op::StopCore, 0, {}};
    co_await ask<proto::StopCoreReply>(request);
}

QCoro::Task<TunnelSteps::RouteSetup> ServiceClient::setUpRoutes()
{
    const proto::Request request{0, Op::SetUpRoutes, 0, {}};
    const std::optional<proto::RouteReply> reply = co_await ask<proto::RouteReply>(request);
    if (!reply)
        co_return RouteSetup{};
    co_return RouteSetup{reply->added, reply->routes, reply->failure};
}

QCoro::Task<> ServiceClient::cleanUp()
{
    // A channel that is down has nothing to clean: the service cleaned up when it ended.
    if (!m_channel.isReady())
        co_return;
    const proto::Request request{0, Op::CleanUp, 0, {}};
    co_await ask<proto::CleanUpReply>(request);
}

QCoro::Task<std::optional<AdapterCounters>> ServiceClient::sampleCounters()
{
    if (!m_channel.isReady())
        co_return std::nullopt;
    const proto::Request request{0, Op::SampleCounters, 0, {}};
    const std::optional<proto::CountersReply> reply = co_await ask<proto::CountersReply>(request);
    if (!reply)
        co_return std::nullopt;
    co_return reply->counters;
}

QCoro::Task<std::optional<QString>> ServiceClient::setLeakProtection(bool armed)
{
    // A channel that is down holds nothing armed: the service disarmed when its session ended.
    if (!armed && !m_channel.isReady())
        co_return std::nullopt;
    QPointer<ServiceClient> self(this);
    const proto::Request request{0, Op::LeakProtection, 0, {}, armed};
    const std::optional<proto::LeakProtectionReply> reply = co_await ask<proto::LeakProtectionReply>(request);
    if (!alive(self))
        co_return armed ? std::optional<QString>(unavailableText()) : std::nullopt;
    if (!reply) {
        if (!armed)
            co_return std::nullopt;
        const QString problem = m_channel.problem();
        co_return problem.isEmpty() ? unavailableText() : problem;
    }
    co_return reply->failure;
}
