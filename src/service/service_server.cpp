#include "service/service_server.h"

#include "core/lifetime.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcService, "zavru.service")

namespace {
namespace proto = service_protocol;
using proto::Op;
} // namespace

/// One connection, from its acceptance to its end.
struct ServiceServer::Client : QObject {
    Client(platform::ServiceConnection *socket, QObject *parent)
        : QObject(parent), connection(socket), identity(socket->identity())
    {
        greetingLimit.setSingleShot(true);
        greetingLimit.setInterval(kGreetingLimit);
        frameLimit.setSingleShot(true);
        frameLimit.setInterval(kFrameLimit);
    }

    QPointer<platform::ServiceConnection> connection;
    const platform::ClientIdentity identity;
    proto::FrameReader reader;
    /// Runs from the acceptance until the greeting.
    QTimer greetingLimit;
    /// Runs from a frame's first byte until the frame is whole: more bytes do not restart it.
    QTimer frameLimit;
    bool greeted = false;
    bool refused = false; ///< told "busy": nothing more is read
    bool faulted = false;
    bool paused = false;
    bool gone = false;
    std::deque<proto::Request> queue;
};

ServiceServer::ServiceServer(TunnelService &tunnel, QObject *parent) : QObject(parent), m_tunnel(tunnel)
{
    m_listener = platform::makeServiceListener();
    connect(m_listener.get(), &platform::ServiceListener::newConnection, this, &ServiceServer::onNewConnection);
    connect(&m_tunnel, &TunnelService::coreOutput, this, [this](bool error, const QString &chunk) {
        sendToOwner(proto::encodeEvent(proto::OutputEvent{error, chunk}));
    });
    connect(&m_tunnel, &TunnelService::coreExited, this,
            [this](qint64 pid) { sendToOwner(proto::encodeEvent(proto::ExitEvent{pid})); });
}

ServiceServer::~ServiceServer()
{
    for (Client *client : m_clients) {
        client->gone = true;
        if (client->connection)
            client->connection->disconnect(this);
    }
}

std::optional<QString> ServiceServer::listen(const QString &name)
{
    if (!m_listener)
        return QStringLiteral("the service is ending");
    return m_listener->listen(name);
}

void ServiceServer::quitServing()
{
    m_listener.reset();
    QCoreApplication::quit();
}

void ServiceServer::onNewConnection(platform::ServiceConnection *socket)
{
    socket->setParent(this);
    auto *client = new Client(socket, this);
    m_clients.push_back(client);
    connect(&client->greetingLimit, &QTimer::timeout, this, [this, client] {
        drop(client, QStringLiteral("no greeting within %1 s").arg(kGreetingLimit.count()));
    });
    connect(&client->frameLimit, &QTimer::timeout, this, [this, client] {
        drop(client, QStringLiteral("a frame not whole within %1 s").arg(kFrameLimit.count()));
    });
    connect(socket, &platform::ServiceConnection::readyRead, this, [this, client] { onReadyRead(client); });
    connect(socket, &platform::ServiceConnection::disconnected, this, [this, client] { onGone(client); });
    // The connection emits the signal, so it is there while the slot runs.
    connect(socket, &platform::ServiceConnection::bytesWritten, this, [this, client, socket] {
        if (client->gone || !client->paused || socket->bytesToWrite() > kPauseReadingAt / 2)
            return;
        client->paused = false;
        socket->setReadingPaused(false);
        onReadyRead(client); // what is already read waits in the reader
    });
    client->greetingLimit.start();
}

void ServiceServer::onReadyRead(Client *client)
{
    if (client->gone || client->refused || !client->connection)
        return;
    if (!client->paused)
        client->reader.append(client->connection->readAll());
    QByteArray payload;
    while (!client->gone && !client->paused) {
        switch (client->reader.next(payload)) {
        case proto::FrameReader::Status::Oversized:
            drop(client, QStringLiteral("a frame over the limit"));
            return;
        case proto::FrameReader::Status::NeedMore:
            if (!client->reader.partial())
                client->frameLimit.stop();
            else if (!client->frameLimit.isActive())
                client->frameLimit.start();
            return;
        case proto::FrameReader::Status::Frame:
            client->frameLimit.stop();
            break;
        }
        const std::optional<proto::Request> request = proto::decodeRequest(payload);
        if (!request) {
            drop(client, QStringLiteral("a request that is not one of the protocol's"));
            return;
        }
        if (!client->greeted) {
            if (request->op != Op::Hello || request->version != proto::kVersion) {
                drop(client, QStringLiteral("no greeting of version %1 first").arg(proto::kVersion));
                return;
            }
            client->greetingLimit.stop();
            if (!admit(client))
                return;
        }
        if (client->queue.size() >= kMaxQueuedRequests) {
            drop(client, QStringLiteral("more than %1 requests waiting").arg(kMaxQueuedRequests));
            return;
        }
        client->queue.push_back(*request);
        pump();
    }
}

bool ServiceServer::admit(Client *client)
{
    ownership::State state;
    if (m_owner != nullptr)
        state.ownerUser = m_owner->identity.user;
    else if (m_running || m_tunnel.sessionRuns())
        state.endingUser = m_lastOwnerUser;
    const ownership::Verdict verdict = ownership::decide(state, client->identity);
    if (verdict == ownership::Verdict::Busy) {
        client->refused = true;
        client->connection->write(proto::encodeEvent(proto::BusyEvent{}));
        client->connection->closeAfterWrites();
        return false;
    }
    if (verdict == ownership::Verdict::Replace && m_owner != nullptr) {
        Client *const earlier = m_owner;
        qCInfo(lcService).noquote() << QStringLiteral("[service] a new connection of user %1 replaces the owner's")
                                           .arg(client->identity.user);
        // Its end ends its session, as any other end would.
        if (earlier->connection)
            earlier->connection->abort();
        else
            onGone(earlier);
        if (client->gone)
            return false;
    }
    client->greeted = true;
    m_owner = client;
    m_hadOwner = true;
    return true;
}

void ServiceServer::drop(Client *client, const QString &why)
{
    if (client->gone)
        return;
    qCWarning(lcService).noquote() << QStringLiteral("[service] connection ended: ") + why;
    client->faulted = true; // a window that breaks the protocol is not one whose end ends the service
    if (platform::ServiceConnection *const connection = client->connection.data())
        connection->abort(); // its disconnection ends the session
    else
        onGone(client);
}

void ServiceServer::onGone(Client *client)
{
    if (std::exchange(client->gone, true))
        return;
    client->greetingLimit.stop();
    client->frameLimit.stop();
    client->queue.clear();
    if (client->connection) {
        client->connection->disconnect(this);
        client->connection->deleteLater();
    }
    std::erase(m_clients, client);
    client->deleteLater();
    if (client == m_owner) {
        m_owner = nullptr;
        m_lastOwnerUser = client->identity.user;
        // The routes go, then the core; an ending process waits for that clean-up.
        m_tunnel.endSession();
        emit sessionEnded(client->greeted && !client->faulted);
    }
    if (m_clients.empty() && m_owner == nullptr)
        emit allConnectionsEnded();
}

void ServiceServer::pump()
{
    if (m_running || m_owner == nullptr || m_owner->queue.empty())
        return;
    proto::Request request = std::move(m_owner->queue.front());
    m_owner->queue.pop_front();
    m_running = true;
    handle(std::move(request));
}

QCoro::Task<> ServiceServer::handle(proto::Request request)
{
    QPointer<ServiceServer> self(this);
    QPointer<platform::ServiceConnection> asker = m_owner->connection;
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
    if (!alive(self))
        co_return;
    m_running = false;
    // A reply is for the connection that asked: a later owner never sees it.
    if (asker && m_owner != nullptr && m_owner->connection == asker) {
        const proto::Reply reply{request.id, std::move(body)};
        send(m_owner, proto::encodeReply(reply));
    }
    pump();
}

void ServiceServer::forwardLog(const QString &line)
{
    sendToOwner(proto::encodeEvent(proto::LogEvent{line}));
}

void ServiceServer::sendToOwner(const QByteArray &frame)
{
    if (m_owner != nullptr)
        send(m_owner, frame);
}

void ServiceServer::send(Client *client, const QByteArray &frame)
{
    platform::ServiceConnection *const connection = client->connection.data();
    if (client->gone || connection == nullptr || !connection->isConnected())
        return;
    // A client that does not read what it is sent holds no more than this of the service's memory.
    if (connection->bytesToWrite() + frame.size() > kMaxQueuedBytes) {
        drop(client, QStringLiteral("more than %1 bytes unread").arg(kMaxQueuedBytes));
        return;
    }
    connection->write(frame);
    if (!client->paused && connection->bytesToWrite() > kPauseReadingAt) {
        client->paused = true;
        connection->setReadingPaused(true);
    }
}
