#include "tunnel/service_client.h"

#include "core/lifetime.h"
#include "platform/instance_place.h"
#include "platform/process_platform.h"
#include "platform/service_platform.h"
#include "channel/tunnel_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <qcorotimer.h>

using service_protocol::Op;
using service_protocol::Request;

namespace {
/// How long one attempt to reach the service's channel may wait for its answer.
constexpr std::chrono::milliseconds kConnectLimit{2000};
/// How long a stand-in that was just started may take to listen: it deletes what a killed run
/// left recorded first, which runs one clean-up script at most.
constexpr std::chrono::milliseconds kStandInStartLimit{15000};
constexpr std::chrono::milliseconds kRetryPeriod{50};
/// How long "busy" may last before it is taken as another window's.
constexpr std::chrono::milliseconds kBusyPatience{2000};

RecordedRoutes routesFrom(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    RecordedRoutes routes;
    const QString index = object.value(QLatin1String("tunIfIndex")).toString();
    const QString host = object.value(QLatin1String("bypassRouteHost")).toString();
    // Only what the service could itself have recorded is taken over.
    if (isInterfaceIndex(index))
        routes.tunIfIndex = index;
    if (!host.isEmpty())
        routes.bypassRouteHost = host;
    return routes;
}
} // namespace

class ServiceClient::ReplyAwaiter {
public:
    explicit ReplyAwaiter(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
    bool await_ready() const { return m_pending->done; }
    void await_suspend(std::coroutine_handle<> waiter) { m_pending->waiter = waiter; }
    std::optional<QJsonObject> await_resume() const { return m_pending->reply; }

private:
    std::shared_ptr<Pending> m_pending;
};

/// Suspends a step while another one opens the channel.
class ServiceClient::SettledAwaiter {
public:
    explicit SettledAwaiter(ServiceClient &client) : m_client(client) {}
    bool await_ready() const { return !m_client.m_opening; }
    void await_suspend(std::coroutine_handle<> waiter) { m_client.m_settledWaiters.push_back(waiter); }
    void await_resume() const {}

private:
    ServiceClient &m_client;
};

ServiceClient::StandIn ServiceClient::systemStandIn()
{
    // The service is started by its window where it has no rights of its own (Linux, for
    // development and the tests); on Windows it is the system's, and nothing else starts it.
#ifdef Q_OS_WIN
    return StandIn::Never;
#else
    return StandIn::StartWhenMissing;
#endif
}

/// A wait between two attempts that the client's end cuts short: a frame left waiting on a timer
/// that no event loop will run again would never end.
class ServiceClient::Pause {
public:
    Pause(ServiceClient &client, std::chrono::milliseconds duration) : m_client(client), m_duration(duration) {}
    bool await_ready() const { return m_client.m_tearingDown; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto *timer = new QTimer(&m_client);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        m_client.m_pauses.emplace(timer, waiter);
        QObject::connect(timer, &QTimer::timeout, &m_client, [client = &m_client, timer] {
            const auto found = client->m_pauses.find(timer);
            if (found == client->m_pauses.end())
                return;
            const std::coroutine_handle<> resumed = found->second;
            client->m_pauses.erase(found);
            timer->deleteLater();
            resumed.resume();
        });
        timer->start(m_duration);
    }
    void await_resume() const {}

private:
    ServiceClient &m_client;
    std::chrono::milliseconds m_duration;
};

ServiceClient::ServiceClient(Deployment deployment, Timings timings, QString socketName, StandIn standIn,
                             QObject *parent)
    : TunnelSteps(parent), m_deployment(std::move(deployment)), m_timings(timings),
      m_socketName(socketName.isEmpty() ? platform::serviceSocketName() : std::move(socketName)), m_standIn(standIn)
{
}

ServiceClient::~ServiceClient()
{
    m_tearingDown = true;
    endSession();
    // The waits between attempts end now; their frames find the client gone.
    for (const auto &[timer, waiter] : std::exchange(m_pauses, {})) {
        delete timer;
        waiter.resume();
    }
    settle(); // a step that waits for the channel finds it closed
}

QString ServiceClient::unavailableText()
{
    return QStringLiteral("служба Zavru VPN не отвечает. Переустановите приложение или перезагрузите компьютер");
}

QString ServiceClient::busyText()
{
    return QStringLiteral("VPN на этом компьютере уже использует другой пользователь");
}

QString ServiceClient::versionText()
{
    return QStringLiteral("служба Zavru VPN другой версии. Переустановите приложение");
}

void ServiceClient::readyThen(std::function<void()> next)
{
    // The service deletes what a killed run left recorded before it answers; the account's first
    // request waits for that. A service that does not answer holds nothing up.
    [](QPointer<ServiceClient> self, std::function<void()> then) -> QCoro::Task<> {
        if (ServiceClient *client = alive(self))
            co_await client->ensureReady();
        if (alive(self)) // a client that ended meanwhile starts nothing more
            then();
    }(this, std::move(next));
}

void ServiceClient::endSession()
{
    if (m_socket)
        m_socket->abort(); // its disconnection fails what is pending
    dropChannel(m_problem);
}

QCoro::Task<bool> ServiceClient::ensureReady()
{
    QPointer<ServiceClient> self(this);
    if (m_opening) {
        co_await SettledAwaiter(*this);
        co_return alive(self) != nullptr &&m_ready;
    }
    if (m_ready)
        co_return true;
    co_await open();
    co_return alive(self) != nullptr &&m_ready;
}

QCoro::Task<> ServiceClient::open()
{
    QPointer<ServiceClient> self(this);
    m_opening = true;
    m_problem = unavailableText();
    if (m_socketName.isEmpty()) {
        settle();
        co_return;
    }
    QElapsedTimer sinceFirstBusy;
    for (;;) {
        co_await connectAndGreet();
        if (!alive(self))
            co_return;
        // A window that just ended may not have been noticed yet: "busy" is taken as final only
        // once it has lasted a moment.
        if (m_ready || m_problem != busyText())
            break;
        if (!sinceFirstBusy.isValid())
            sinceFirstBusy.start();
        else if (sinceFirstBusy.elapsed() > kBusyPatience.count())
            break;
        co_await Pause(*this, kRetryPeriod * 2);
        if (!alive(self))
            co_return;
    }
    if (!m_ready)
        qCDebug(lcTunnel).noquote() << QStringLiteral("[service] not available: ") + m_problem;
    settle();
}

QCoro::Task<> ServiceClient::connectAndGreet()
{
    QPointer<ServiceClient> self(this);
    m_problem = unavailableText();
    m_reader = {};
    bool startedStandIn = false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const bool startsStandIn = m_standIn == StandIn::StartWhenMissing;
        // Where the stand-in runs, its socket is a file: without it nothing listens, and the
        // stand-in is started at once.
        if (startsStandIn && !startedStandIn && !QFileInfo::exists(m_socketName)) {
            if (!startStandIn())
                break;
            startedStandIn = true;
            waited.restart();
            co_await Pause(*this, kRetryPeriod);
            if (!alive(self))
                co_return;
            continue;
        }
        // Owned by this frame until it connects: the client may go away meanwhile.
        auto *socket = new QLocalSocket;
        const bool connected = !(co_await platform::connectToService(socket, m_socketName, kConnectLimit));
        if (!alive(self)) {
            delete socket;
            co_return;
        }
        if (connected) {
            socket->setParent(this);
            m_socket = socket;
            break;
        }
        delete socket;
        if (startsStandIn && !startedStandIn) {
            if (!startStandIn())
                break;
            startedStandIn = true;
            waited.restart();
        }
        if (!startsStandIn || waited.elapsed() > kStandInStartLimit.count())
            break;
        co_await Pause(*this, kRetryPeriod);
        if (!alive(self))
            co_return;
    }
    if (m_socket) {
        connect(m_socket, &QLocalSocket::readyRead, this, &ServiceClient::onReadyRead);
        connect(m_socket, &QLocalSocket::disconnected, this, &ServiceClient::onDisconnected);
        // The greeting is the one request that may go before the channel is ready.
        const std::optional<QJsonObject> reply =
            co_await ReplyAwaiter(send({0, Op::Hello, service_protocol::kVersion, {}}));
        if (!alive(self))
            co_return;
        if (reply && reply->value(QLatin1String("version")).toInt() == service_protocol::kVersion) {
            m_ready = true;
            m_problem.clear();
        } else if (reply) {
            m_problem = versionText();
            if (m_socket)
                m_socket->abort();
        }
        // No reply: the problem was set by whatever closed the channel ("busy", or the end).
    }
}

bool ServiceClient::startStandIn()
{
    // Nothing answers: the stand-in starts on its own, not as the window's child, so that it
    // outlives a window that is killed long enough to clean up after it.
    const QString program = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("zavru-vpn-service") + platform::executableSuffix());
    const QStringList arguments{
        QStringLiteral("--socket"),         m_socketName,
        QStringLiteral("--server-address"), m_deployment.serverAddress,
        QStringLiteral("--server-port"),    QString::number(m_deployment.serverPort),
        QStringLiteral("--fallback-id"),    m_deployment.fallbackClientId,
        QStringLiteral("--cert-pin"),       m_deployment.serverCertPin,
    };
    if (QProcess::startDetached(program, arguments))
        return true;
    qCDebug(lcTunnel).noquote() << QStringLiteral("[service] cannot start ") + program;
    return false;
}

void ServiceClient::settle()
{
    m_opening = false;
    for (const std::coroutine_handle<> waiter : std::exchange(m_settledWaiters, {}))
        waiter.resume();
}

QCoro::Task<std::optional<QJsonObject>> ServiceClient::call(Request request)
{
    QPointer<ServiceClient> self(this);
    if (!co_await ensureReady() || !alive(self) || !m_socket)
        co_return std::nullopt;
    co_return co_await ReplyAwaiter(send(std::move(request)));
}

std::shared_ptr<ServiceClient::Pending> ServiceClient::send(Request request)
{
    request.id = ++m_nextId;
    auto pending = std::make_shared<Pending>();
    m_pending.emplace(request.id, pending);
    m_socket->write(service_protocol::encodeRequest(request));
    // Ids are never reused: a limit that outlives its request finds nothing to give up.
    QTimer::singleShot(m_timings.serviceReplyLimit, this,
                       [this, id = request.id, op = request.op] { onReplyOverdue(id, op); });
    return pending;
}

void ServiceClient::onReplyOverdue(qint64 id, Op op)
{
    if (!m_pending.contains(id))
        return;
    // A service that keeps the channel open but no longer answers would leave the step, and
    // the window with it, waiting for ever. Closing the connection ends the core and deletes
    // the routes on the service's side, if it still acts at all.
    qCDebug(lcTunnel).noquote() << QStringLiteral("[service] no reply to %1 within %2 s, the channel is closed")
                                       .arg(service_protocol::opName(op))
                                       .arg(m_timings.serviceReplyLimit.count() / 1000.0);
    m_problem = unavailableText();
    endSession();
}

void ServiceClient::onReadyRead()
{
    QPointer<ServiceClient> self(this);
    QPointer<QLocalSocket> socket = m_socket;
    if (!socket)
        return;
    m_reader.append(socket->readAll());
    QByteArray payload;
    for (;;) {
        const auto status = m_reader.next(payload);
        if (status == service_protocol::FrameReader::Status::Oversized) {
            m_problem = unavailableText();
            socket->abort();
            return;
        }
        if (status == service_protocol::FrameReader::Status::NeedMore)
            return;
        const QJsonObject message = QJsonDocument::fromJson(payload).object();
        const QString event = message.value(QLatin1String("ev")).toString();
        if (event == QLatin1String("output")) {
            const bool error = message.value(QLatin1String("stream")).toString() == QLatin1String("err");
            emit coreOutput(error, message.value(QLatin1String("data")).toString());
        } else if (event == QLatin1String("log")) {
            // The service's own tunnel lines ("[route] ..."), into this window's log.
            qCDebug(lcTunnel).noquote() << message.value(QLatin1String("text")).toString();
        } else if (event == QLatin1String("exit")) {
            const qint64 pid = message.value(QLatin1String("pid")).toInteger();
            if (auto core = m_cores.extract(pid); !core.empty() && core.mapped())
                core.mapped()->finish();
        } else if (event == QLatin1String("busy")) {
            m_problem = busyText(); // the service closes the connection next
        } else if (message.contains(QLatin1String("id"))) {
            auto found = m_pending.find(message.value(QLatin1String("id")).toInteger());
            if (found != m_pending.end()) {
                const std::shared_ptr<Pending> pending = found->second;
                m_pending.erase(found);
                pending->reply = message;
                pending->done = true;
                if (pending->waiter)
                    pending->waiter.resume();
            }
        }
        // What was resumed may have closed the channel or ended the client.
        if (!alive(self) || m_socket != socket)
            return;
    }
}

void ServiceClient::onDisconnected()
{
    if (sender() != m_socket)
        return;
    qCDebug(lcTunnel).noquote() << QStringLiteral("[service] channel closed");
    dropChannel(m_problem.isEmpty() ? unavailableText() : m_problem);
}

void ServiceClient::dropChannel(const QString &problem)
{
    QPointer<ServiceClient> self(this);
    m_ready = false;
    m_problem = problem;
    if (QLocalSocket *socket = std::exchange(m_socket, nullptr).data()) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    // Whatever waits resumes with nothing, and the cores it knew are gone with the service's
    // session: the service ends them when the connection ends.
    for (auto &[id, pending] : std::exchange(m_pending, {})) {
        pending->done = true;
        if (pending->waiter)
            pending->waiter.resume();
    }
    for (auto &[pid, core] : std::exchange(m_cores, {})) {
        if (core)
            core->finish();
    }
}

QCoro::Task<TunnelSteps::CoreStart> ServiceClient::startCore(QString clientId)
{
    QPointer<ServiceClient> self(this);
    Request request{0, Op::StartCore, 0, clientId.left(service_protocol::kMaxClientId)};
    const std::optional<QJsonObject> reply = co_await call(std::move(request));
    if (!alive(self))
        co_return CoreStart{unavailableText(), nullptr};
    if (!reply)
        co_return CoreStart{m_problem.isEmpty() ? unavailableText() : m_problem, nullptr};
    if (reply->contains(QLatin1String("error")))
        co_return CoreStart{reply->value(QLatin1String("error")).toString(), nullptr};
    const qint64 pid = reply->value(QLatin1String("pid")).toInteger();
    auto *core = new CoreHandle(pid, this);
    m_cores[pid] = core;
    co_return CoreStart{std::nullopt, core};
}

QCoro::Task<> ServiceClient::stopCore()
{
    co_await call({0, Op::StopCore, 0, {}});
}

QCoro::Task<TunnelSteps::RouteSetup> ServiceClient::setUpRoutes()
{
    const std::optional<QJsonObject> reply = co_await call({0, Op::SetUpRoutes, 0, {}});
    if (!reply)
        co_return RouteSetup{};
    co_return RouteSetup{routesFrom(reply->value(QLatin1String("added"))),
                         routesFrom(reply->value(QLatin1String("routes")))};
}

QCoro::Task<> ServiceClient::cleanUp()
{
    // A channel that is down has nothing to clean: the service cleaned up when it ended.
    if (!m_ready)
        co_return;
    co_await call({0, Op::CleanUp, 0, {}});
}

QCoro::Task<std::optional<AdapterCounters>> ServiceClient::sampleCounters()
{
    if (!m_ready)
        co_return std::nullopt;
    const std::optional<QJsonObject> reply = co_await call({0, Op::SampleCounters, 0, {}});
    if (!reply || !reply->contains(QLatin1String("received")))
        co_return std::nullopt;
    co_return AdapterCounters{reply->value(QLatin1String("received")).toInteger(),
                              reply->value(QLatin1String("sent")).toInteger()};
}

namespace tunnel_steps {
namespace {
Factory &factory()
{
    static Factory current = [](const Deployment &deployment, const Timings &timings, QObject *parent) {
        return new ServiceClient(deployment, timings, {}, ServiceClient::systemStandIn(), parent);
    };
    return current;
}
} // namespace

TunnelSteps *make(const Deployment &deployment, const Timings &timings, QObject *parent)
{
    return factory()(deployment, timings, parent);
}

void setFactory(Factory next)
{
    factory() = std::move(next);
}
} // namespace tunnel_steps
