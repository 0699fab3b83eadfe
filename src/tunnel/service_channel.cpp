#include "tunnel/service_channel.h"

#include "channel/tunnel_log.h"
#include "core/lifetime.h"
#include "platform/instance_place.h"
#include "platform/service_platform.h"
#include "platform/service_stand_in.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace proto = service_protocol;
using proto::Op;
using proto::Request;

namespace {
/// How long one attempt to reach the service's channel may wait for its answer.
constexpr std::chrono::milliseconds kConnectLimit{2000};
/// How long a stand-in that was just started may take to listen: it deletes what a killed run
/// left recorded first, which runs one clean-up script at most.
constexpr std::chrono::milliseconds kStandInStartLimit{15000};
constexpr std::chrono::milliseconds kRetryPeriod{50};
/// A stand-in listens a few milliseconds after its start, and the window's tap waits for it: its
/// socket is looked for this often at first, then less and less often, up to kRetryPeriod.
constexpr std::chrono::milliseconds kStandInFirstPoll{1};
/// A listener whose queue is full (EAGAIN) is there: it is asked again this many times, this far
/// apart, and no stand-in is started for it.
constexpr int kFullQueueRetries = 5;
constexpr std::chrono::milliseconds kFullQueuePause{50};
/// A socket answers or refuses at once, unless its queue is full: then the connect would wait.
constexpr std::chrono::milliseconds kSocketConnectLimit{150};
/// How long the service may say it is busy before that is taken as another window's hold.
constexpr std::chrono::milliseconds kBusyPatience{2000};

/// The wait before the next look for a stand-in started `sinceStart` ago: an eighth of the time
/// it has taken so far, within kStandInFirstPoll and kRetryPeriod.
std::chrono::milliseconds standInPoll(const QElapsedTimer &sinceStart)
{
    return std::clamp(std::chrono::milliseconds(sinceStart.elapsed() / 8), kStandInFirstPoll, kRetryPeriod);
}
} // namespace

/// The stand-in's start that startStandInAhead() began on a thread of its own.
struct ServiceChannel::AheadStart {
    std::unique_ptr<QThread> thread;
    bool started = false; ///< written by the thread, read once it has finished
    QElapsedTimer since;
    ~AheadStart()
    {
        if (thread)
            thread->wait();
    }
};

class ServiceChannel::ReplyAwaiter {
public:
    explicit ReplyAwaiter(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
    bool await_ready() const { return m_pending->done; }
    void await_suspend(std::coroutine_handle<> waiter) { m_pending->waiter = waiter; }
    std::optional<proto::ReplyBody> await_resume() const { return m_pending->reply; }

private:
    std::shared_ptr<Pending> m_pending;
};

/// Suspends a request while another one opens the channel.
class ServiceChannel::SettledAwaiter {
public:
    explicit SettledAwaiter(ServiceChannel &channel) : m_channel(channel) {}
    bool await_ready() const { return !m_channel.m_opening; }
    void await_suspend(std::coroutine_handle<> waiter) { m_channel.m_settledWaiters.push_back(waiter); }
    void await_resume() const {}

private:
    ServiceChannel &m_channel;
};

/// A wait between two attempts that the channel's end cuts short: a frame left waiting on a
/// timer that no event loop will run again would never end.
class ServiceChannel::Pause {
public:
    Pause(ServiceChannel &channel, std::chrono::milliseconds duration) : m_channel(channel), m_duration(duration) {}
    bool await_ready() const { return m_channel.m_tearingDown; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto *timer = new QTimer(&m_channel);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        m_channel.m_pauses.emplace(timer, waiter);
        QObject::connect(timer, &QTimer::timeout, &m_channel, [channel = &m_channel, timer] {
            const auto found = channel->m_pauses.find(timer);
            if (found == channel->m_pauses.end())
                return;
            const std::coroutine_handle<> resumed = found->second;
            channel->m_pauses.erase(found);
            timer->deleteLater();
            resumed.resume();
        });
        timer->start(m_duration);
    }
    void await_resume() const {}

private:
    ServiceChannel &m_channel;
    std::chrono::milliseconds m_duration;
};

ServiceChannel::ServiceChannel(Deployment deployment, std::chrono::milliseconds replyLimit, QString socketName,
                               StandIn standIn, QObject *parent)
    : QObject(parent), m_deployment(std::move(deployment)), m_replyLimit(replyLimit),
      m_socketName(socketName.isEmpty() ? platform::serviceSocketName() : std::move(socketName)), m_standIn(standIn)
{
}

ServiceChannel::~ServiceChannel()
{
    shutDown();
}

void ServiceChannel::shutDown()
{
    if (std::exchange(m_tearingDown, true))
        return;
    close();
    // The waits between attempts end now; their frames find the channel gone.
    for (const auto &[timer, waiter] : std::exchange(m_pauses, {})) {
        delete timer;
        waiter.resume();
    }
    settle(); // a request that waits for the channel finds it closed
}

QString ServiceChannel::unavailableText()
{
    return QStringLiteral("служба Zavru VPN не отвечает. Переустановите приложение или перезагрузите компьютер");
}

QString ServiceChannel::busyText()
{
    return QStringLiteral("VPN на этом компьютере уже использует другой пользователь");
}

QString ServiceChannel::versionText()
{
    return QStringLiteral("служба Zavru VPN другой версии. Переустановите приложение");
}

void ServiceChannel::close()
{
    if (m_socket)
        m_socket->abort(); // its disconnection fails what is pending
    drop(m_problem);
}

QCoro::Task<bool> ServiceChannel::ensureReady()
{
    QPointer<ServiceChannel> self(this);
    if (m_tearingDown)
        co_return false;
    if (m_opening) {
        co_await SettledAwaiter(*this);
        co_return alive(self) != nullptr &&m_ready;
    }
    if (m_ready)
        co_return true;
    co_await open();
    co_return alive(self) != nullptr &&m_ready;
}

QCoro::Task<> ServiceChannel::open()
{
    QPointer<ServiceChannel> self(this);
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
        // A window that just ended may not have been noticed yet: a busy service is taken as
        // another window's only once that has lasted a moment.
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

QCoro::Task<> ServiceChannel::connectAndGreet()
{
    QPointer<ServiceChannel> self(this);
    m_problem = unavailableText();
    m_reader = {};
    bool startedStandIn = false;
    int fullQueueRetries = 0;
    QElapsedTimer waited;
    waited.start();
    // A stand-in started ahead is the one this opening waits for, for what is left of its time.
    if (const std::unique_ptr<AheadStart> ahead = std::exchange(m_ahead, nullptr)) {
        ahead->thread->wait(); // long done: the views loaded meanwhile
        if (ahead->started && !ahead->since.hasExpired(kStandInStartLimit.count())) {
            startedStandIn = true;
            waited = ahead->since;
        }
    }
    for (;;) {
        const bool startsStandIn = m_standIn == StandIn::StartWhenMissing;
        // Where the stand-in runs, its socket is a file: without it nothing listens, and the
        // stand-in is started at once.
        if (startsStandIn && !startedStandIn && !QFileInfo::exists(m_socketName)) {
            if (!startStandIn())
                break;
            startedStandIn = true;
            waited.restart();
        }
        // The stand-in's socket takes its place once it listens: until then nothing is asked.
        if (startedStandIn && !QFileInfo::exists(m_socketName)) {
            if (waited.elapsed() > kStandInStartLimit.count())
                break;
            co_await Pause(*this, standInPoll(waited));
            if (!alive(self))
                co_return;
            continue;
        }
        // Owned by this frame until it connects: the channel may go away meanwhile.
        auto *socket = new QLocalSocket;
        const bool connected = !(co_await platform::connectToService(
            socket, m_socketName, startsStandIn ? kSocketConnectLimit : kConnectLimit));
        if (!alive(self)) {
            delete socket;
            co_return;
        }
        if (connected) {
            socket->setParent(this);
            m_socket = socket;
            break;
        }
        // Refused, or no socket: nothing listens. Anything else (a queue that is full, a wait
        // that timed out) means a listener is there.
        const QLocalSocket::LocalSocketError error = socket->error();
        delete socket;
        const bool nothingListens =
            error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError;
        if (startsStandIn && !startedStandIn && !nothingListens) {
            if (++fullQueueRetries > kFullQueueRetries)
                break;
            co_await Pause(*this, kFullQueuePause);
            if (!alive(self))
                co_return;
            continue;
        }
        if (startsStandIn && !startedStandIn) {
            if (!startStandIn())
                break;
            startedStandIn = true;
            waited.restart();
        }
        if (!startsStandIn || waited.elapsed() > kStandInStartLimit.count())
            break;
        co_await Pause(*this, standInPoll(waited));
        if (!alive(self))
            co_return;
    }
    if (m_socket) {
        connect(m_socket, &QLocalSocket::readyRead, this, &ServiceChannel::onReadyRead);
        connect(m_socket, &QLocalSocket::disconnected, this, &ServiceChannel::onDisconnected);
        // The greeting is the one request that may go before the channel is ready.
        const Request greeting{0, Op::Hello, proto::kVersion, {}};
        const std::optional<proto::ReplyBody> reply = co_await ReplyAwaiter(send(greeting));
        if (!alive(self))
            co_return;
        const auto *hello = reply ? std::get_if<proto::HelloReply>(&*reply) : nullptr;
        if (hello && hello->version == proto::kVersion) {
            m_ready = true;
            m_problem.clear();
        } else if (hello) {
            m_problem = versionText();
            if (m_socket)
                m_socket->abort();
        }
        // No reply: the problem was set by whatever closed the channel (the busy event, or the end).
    }
}

void ServiceChannel::startStandInAhead()
{
    if (m_tearingDown || m_ready || m_opening || m_ahead || m_standIn != StandIn::StartWhenMissing ||
        m_socketName.isEmpty() || QFileInfo::exists(m_socketName))
        return;
    // From a thread of its own: starting a program copies this process's page tables, a few
    // milliseconds that the views' loading would otherwise wait for.
    auto ahead = std::make_unique<AheadStart>();
    ahead->since.start();
    ahead->thread.reset(QThread::create([state = ahead.get(), name = m_socketName, deployment = m_deployment] {
        state->started = platform::startServiceStandIn(name, deployment);
    }));
    ahead->thread->start();
    m_ahead = std::move(ahead);
}

bool ServiceChannel::startStandIn()
{
    // Nothing answers: the stand-in starts on its own, not as the window's child, so that it
    // outlives a window that is killed long enough to clean up after it.
    if (platform::startServiceStandIn(m_socketName, m_deployment))
        return true;
    qCDebug(lcTunnel).noquote() << QStringLiteral("[service] cannot start ") + platform::serviceStandInProgram();
    return false;
}

void ServiceChannel::settle()
{
    m_opening = false;
    for (const std::coroutine_handle<> waiter : std::exchange(m_settledWaiters, {}))
        waiter.resume();
}

QCoro::Task<std::optional<proto::ReplyBody>> ServiceChannel::call(Request request)
{
    QPointer<ServiceChannel> self(this);
    if (!co_await ensureReady() || !alive(self) || !m_socket)
        co_return std::nullopt;
    co_return co_await ReplyAwaiter(send(std::move(request)));
}

std::shared_ptr<ServiceChannel::Pending> ServiceChannel::send(Request request)
{
    request.id = ++m_nextId;
    auto pending = std::make_shared<Pending>();
    m_pending.emplace(request.id, Waiting{request.op, pending});
    m_socket->write(proto::encodeRequest(request));
    // Ids are never reused: a limit that outlives its request finds nothing to give up.
    QTimer::singleShot(m_replyLimit, this, [this, id = request.id, op = request.op] { onReplyOverdue(id, op); });
    return pending;
}

void ServiceChannel::onReplyOverdue(qint64 id, Op op)
{
    if (!m_pending.contains(id))
        return;
    // A service that keeps the channel open but no longer answers would leave the step, and
    // the window with it, waiting for ever. Closing the connection ends the core and deletes
    // the routes on the service's side, if it still acts at all.
    qCDebug(lcTunnel).noquote() << QStringLiteral("[service] no reply to %1 within %2 s, the channel is closed")
                                       .arg(proto::opName(op))
                                       .arg(m_replyLimit.count() / 1000.0);
    m_problem = unavailableText();
    close();
}

void ServiceChannel::onReadyRead()
{
    QPointer<ServiceChannel> self(this);
    QPointer<QLocalSocket> socket = m_socket;
    if (!socket)
        return;
    m_reader.append(socket->readAll());
    const proto::PendingOp pendingOp = [this](qint64 id) -> std::optional<Op> {
        const auto found = m_pending.find(id);
        return found == m_pending.end() ? std::nullopt : std::optional<Op>(found->second.op);
    };
    QByteArray payload;
    for (;;) {
        const auto status = m_reader.next(payload);
        if (status == proto::FrameReader::Status::Oversized) {
            m_problem = unavailableText();
            socket->abort();
            return;
        }
        if (status == proto::FrameReader::Status::NeedMore)
            return;
        std::optional<proto::ServiceMessage> message = proto::decodeServiceMessage(payload, pendingOp);
        if (!message) {
            // Whatever sent it is no service of this protocol: it is taken as one that does not answer.
            qCDebug(lcTunnel).noquote() << QStringLiteral(
                "[service] a message that is not one of the protocol's, the channel is closed");
            m_problem = unavailableText();
            socket->abort();
            return;
        }
        if (const auto *event = std::get_if<proto::Event>(&*message))
            onEvent(*event);
        else
            onReply(std::get<proto::Reply>(std::move(*message)));
        // What was resumed may have closed the channel or ended the window's end.
        if (!alive(self) || m_socket != socket)
            return;
    }
}

void ServiceChannel::onEvent(const proto::Event &event)
{
    if (const auto *output = std::get_if<proto::OutputEvent>(&event)) {
        emit coreOutput(output->error, output->data);
    } else if (const auto *log = std::get_if<proto::LogEvent>(&event)) {
        // The service's own tunnel lines ("[route] ..."), into this window's log.
        qCDebug(lcTunnel).noquote() << log->text;
    } else if (const auto *exit = std::get_if<proto::ExitEvent>(&event)) {
        emit coreExited(exit->pid);
    } else if (std::holds_alternative<proto::BusyEvent>(event)) {
        m_problem = busyText(); // the service closes the connection next
    }
}

void ServiceChannel::onReply(proto::Reply reply)
{
    const auto found = m_pending.find(reply.id);
    if (found == m_pending.end())
        return;
    const std::shared_ptr<Pending> pending = found->second.pending;
    m_pending.erase(found);
    pending->reply = std::move(reply.body);
    pending->done = true;
    if (pending->waiter)
        pending->waiter.resume();
}

void ServiceChannel::onDisconnected()
{
    if (sender() != m_socket)
        return;
    qCDebug(lcTunnel).noquote() << QStringLiteral("[service] channel closed");
    drop(m_problem.isEmpty() ? unavailableText() : m_problem);
}

void ServiceChannel::drop(const QString &problem)
{
    QPointer<ServiceChannel> self(this);
    m_ready = false;
    m_problem = problem;
    if (QLocalSocket *socket = std::exchange(m_socket, nullptr).data()) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    // Whatever waits resumes with nothing, and the cores are gone with the service's session:
    // the service ends them when the connection ends.
    for (auto &[id, waiting] : std::exchange(m_pending, {})) {
        waiting.pending->done = true;
        if (waiting.pending->waiter)
            waiting.pending->waiter.resume();
    }
    if (self) // what resumed may have let the channel go
        emit closed();
}
