#pragma once

#include "core/deployment.h"
#include "core/timings.h"
#include "channel/service_protocol.h"
#include "channel/tunnel_steps.h"

#include <QJsonObject>
#include <QPointer>

#include <coroutine>
#include <map>
#include <memory>
#include <vector>

class QLocalSocket;
class QTimer;

/// The client's end of the service's channel: each privileged step is one request, and the
/// core's output and exit arrive as events. The channel is opened on first use (and again after
/// it was lost) and greeted with the protocol's version; while it is open this window owns the
/// service, which ends the core and deletes the routes as soon as the connection ends.
///
/// On Linux, where the service is a development stand-in without rights of its own, the client
/// starts it from beside its own executable when nothing answers. On Windows the service is
/// installed and started by the system; when it does not answer, every step fails with a text
/// that says so, and nothing asks for elevation.
class ServiceClient : public TunnelSteps {
    Q_OBJECT
public:
    /// Whether the client starts the stand-in beside its executable when nothing answers: where
    /// the system has no service of its own (Linux) it does.
    enum class StandIn { StartWhenMissing, Never };
    static StandIn systemStandIn();

    /// `socketName` empty: the system's place (platform::serviceSocketName()).
    ServiceClient(Deployment deployment, Timings timings, QString socketName = {}, StandIn standIn = systemStandIn(),
                  QObject *parent = nullptr);
    ~ServiceClient() override;

    QCoro::Task<CoreStart> startCore(QString clientId) override;
    QCoro::Task<> stopCore() override;
    QCoro::Task<RouteSetup> setUpRoutes() override;
    QCoro::Task<> cleanUp() override;
    QCoro::Task<std::optional<AdapterCounters>> sampleCounters() override;
    void readyThen(std::function<void()> next) override;
    /// Closes the channel: the service deletes the routes and ends the core by itself.
    void endSession() override;

    /// The destructor has begun: the steps it resumes find the client gone.
    bool tearingDown() const { return m_tearingDown; }
    /// Whether the channel is open and greeted.
    bool isReady() const { return m_ready; }
    /// Why the service cannot be used, after a failed attempt.
    QString problem() const { return m_problem; }

    /// What the window says when nothing answers, when another window owns the service, and
    /// when the service speaks another version of the protocol.
    static QString unavailableText();
    static QString busyText();
    static QString versionText();

private:
    struct Pending {
        std::optional<QJsonObject> reply;
        std::coroutine_handle<> waiter;
        bool done = false;
    };
    class ReplyAwaiter;
    class SettledAwaiter;
    class Pause;

    /// Opens and greets the channel unless it is open; false (with the problem) when it cannot be.
    QCoro::Task<bool> ensureReady();
    QCoro::Task<> open();
    /// One attempt: connects (starting the stand-in where there is one) and greets.
    QCoro::Task<> connectAndGreet();
    /// Starts the stand-in beside the executable; false when it cannot be started.
    bool startStandIn();
    /// Sends `request` and waits for its reply; nothing when the channel failed meanwhile.
    QCoro::Task<std::optional<QJsonObject>> call(service_protocol::Request request);
    /// Sends `request` under a fresh id on the open channel; its reply is awaited on what it returns.
    std::shared_ptr<Pending> send(service_protocol::Request request);
    /// `id` is still unanswered after the reply limit: the service is given up.
    void onReplyOverdue(qint64 id, service_protocol::Op op);
    void onReadyRead();
    void onDisconnected();
    /// Fails every pending reply and reports every known core as exited.
    void dropChannel(const QString &problem);
    void settle();

    const Deployment m_deployment;
    const Timings m_timings;
    const QString m_socketName;
    const StandIn m_standIn;
    QPointer<QLocalSocket> m_socket;
    service_protocol::FrameReader m_reader;
    bool m_ready = false;
    bool m_opening = false;
    bool m_tearingDown = false;
    QString m_problem;
    qint64 m_nextId = 0;
    std::map<qint64, std::shared_ptr<Pending>> m_pending;
    std::vector<std::coroutine_handle<>> m_settledWaiters;
    std::map<qint64, QPointer<CoreHandle>> m_cores;
    /// The waits between attempts, by their timers.
    std::map<QTimer *, std::coroutine_handle<>> m_pauses;
};
