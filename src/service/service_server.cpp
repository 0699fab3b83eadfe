#include "service/service_server.h"

#include "core/lifetime.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcService, "zavru.service")

namespace {
/// How long the rest of a frame may take once its first bytes arrived.
constexpr std::chrono::seconds kFrameRestLimit{2};

namespace proto = service_protocol;
using proto::Op;
} // namespace

ServiceServer::ServiceServer(TunnelService &tunnel, QObject *parent) : QObject(parent), m_tunnel(tunnel)
{
    m_partialFrame.setSingleShot(true);
    m_partialFrame.setInterval(kFrameRestLimit);
    connect(&m_partialFrame, &QTimer::timeout, this, [this] { drop(QStringLiteral("half a frame, then silence")); });
    m_listener = platform::makeServiceListener();
    connect(m_listener.get(), &platform::ServiceListener::newConnection, this, &ServiceServer::onNewConnection);
    connect(&m_tunnel, &TunnelService::coreOutput, this, [this](bool error, const QString &chunk) {
        send(proto::encodeEvent(proto::OutputEvent{error, chunk}));
    });
    connect(&m_tunnel, &TunnelService::coreExited, this,
            [this](qint64 pid) { send(proto::encodeEvent(proto::ExitEvent{pid})); });
}

std::optional<QString> ServiceServer::listen(const QString &name)
{
    return m_listener->listen(name);
}

void ServiceServer::onNewConnection(platform::ServiceConnection *socket)
{
    socket->setParent(this);
    if (m_owner) {
        connect(socket, &platform::ServiceConnection::disconnected, socket, &QObject::deleteLater);
        socket->write(proto::encodeEvent(proto::BusyEvent{}));
        socket->closeAfterWrites();
        return;
    }
    m_owner = socket;
    m_hadOwner = true;
    m_reader = {};
    m_greeted = false;
    m_faulted = false;
    connect(socket, &platform::ServiceConnection::readyRead, this, &ServiceServer::onReadyRead);
    connect(socket, &platform::ServiceConnection::disconnected, this, &ServiceServer::onOwnerGone);
}

void ServiceServer::onReadyRead()
{
    if (!m_owner)
        return;
    m_reader.append(m_owner->readAll());
    QByteArray payload;
    for (;;) {
        switch (m_reader.next(payload)) {
        case service_protocol::FrameReader::Status::Oversized:
            drop(QStringLiteral("a frame over the limit"));
            return;
        case service_protocol::FrameReader::Status::NeedMore:
            if (m_reader.partial())
                m_partialFrame.start();
            else
                m_partialFrame.stop();
            return;
        case service_protocol::FrameReader::Status::Frame:
            break;
        }
        const std::optional<service_protocol::Request> request = proto::decodeRequest(payload);
        if (!request) {
            drop(QStringLiteral("a request that is not one of the protocol's"));
            return;
        }
        if (!m_greeted && (request->op != Op::Hello || request->version != service_protocol::kVersion)) {
            drop(QStringLiteral("no greeting of version %1 first").arg(service_protocol::kVersion));
            return;
        }
        m_greeted = true;
        handle(*request);
        if (!m_owner)
            return;
    }
}

void ServiceServer::drop(const QString &why)
{
    qCWarning(lcService).noquote() << QStringLiteral("[service] connection ended: ") + why;
    m_faulted = true; // a window that breaks the protocol is not one whose end ends the service
    if (platform::ServiceConnection *const owner = m_owner.data())
        owner->abort(); // its disconnection ends the session
}

void ServiceServer::onOwnerGone()
{
    platform::ServiceConnection *socket = m_owner.data();
    if (socket == nullptr || sender() != socket)
        return;
    m_owner = nullptr;
    m_partialFrame.stop();
    socket->deleteLater();
    QPointer<ServiceServer> self(this);
    // The routes go, then the core; an ending process waits for that clean-up.
    m_tunnel.endSession();
    emit sessionEnded(m_greeted && !m_faulted);
}

QCoro::Task<> ServiceServer::handle(proto::Request request)
{
    QPointer<ServiceServer> self(this);
    QPointer<platform::ServiceConnection> owner = m_owner;
    proto::ReplyBody body;
    switch (request.op) {
    case Op::Hello:
        body = proto::HelloReply{proto::kVersion};
        break;
    case Op::StartCore: {
        const TunnelSteps::CoreStart start = co_await m_tunnel.startCore(request.clientId);
        if (start.failure || start.core == nullptr)
            body = proto::StartCoreReply{start.failure.value_or(QString()), 0};
        else
            body = proto::StartCoreReply{std::nullopt, start.core->processId()};
        break;
    }
    case Op::StopCore:
        co_await m_tunnel.stopCore();
        body = proto::StopCoreReply{};
        break;
    case Op::SetUpRoutes: {
        const TunnelSteps::RouteSetup setup = co_await m_tunnel.setUpRoutes();
        body = proto::RouteReply{setup.added, setup.routes, setup.failure};
        break;
    }
    case Op::CleanUp:
        co_await m_tunnel.cleanUp();
        body = proto::CleanUpReply{};
        break;
    case Op::SampleCounters: {
        // Awaited into a local, not inside the reply's braces: GCC 12 destroys a braced aggregate
        // temporary of a co_await expression twice.
        const std::optional<AdapterCounters> counters = co_await m_tunnel.sampleCounters();
        body = proto::CountersReply{counters};
        break;
    }
    case Op::LeakProtection: {
        const std::optional<QString> failure = co_await m_tunnel.setLeakProtection(request.armed);
        body = proto::LeakProtectionReply{failure};
        break;
    }
    }
    // A reply is for the connection that asked: a later owner never sees it.
    if (!alive(self) || !owner || owner != m_owner)
        co_return;
    const proto::Reply reply{request.id, std::move(body)};
    send(proto::encodeReply(reply));
}

void ServiceServer::forwardLog(const QString &line)
{
    send(proto::encodeEvent(proto::LogEvent{line}));
}

void ServiceServer::send(const QByteArray &frame)
{
    platform::ServiceConnection *const owner = m_owner.data();
    if (owner != nullptr && owner->isConnected())
        owner->write(frame);
}
