#pragma once

#include "channel/tunnel_steps.h"
#include "core/deployment.h"
#include "core/timings.h"
#include "tunnel/service_channel.h"

#include <QPointer>

#include <map>

/// The privileged steps over the service's channel (ServiceChannel): each step is one request,
/// and the core's output and exit arrive as events. While the channel is open this window owns
/// the service, which ends the core and deletes the routes as soon as the connection ends.
///
/// On Linux, where the service is a development stand-in without rights of its own, the channel
/// starts it from beside the executable when nothing answers. On Windows the service is
/// installed and started by the system; when it does not answer, every step fails with a text
/// that says so, and nothing asks for elevation.
class ServiceClient : public TunnelSteps {
    Q_OBJECT
public:
    using StandIn = ServiceChannel::StandIn;
    /// Where the system has no service of its own (Linux) the stand-in is started when missing.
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
    QCoro::Task<std::optional<QString>> setLeakProtection(bool armed) override;
    void readyThen(std::function<void()> next) override;
    /// Starts the stand-in, where the window starts one and its socket is not there.
    void prepare() override;
    /// Closes the channel: the service deletes the routes and ends the core by itself.
    void endSession() override;
    /// Closes the channel: an idle window holds the service no more.
    void release() override;

    /// The destructor has begun: the steps it resumes find the client gone.
    bool tearingDown() const { return m_tearingDown; }
    /// Whether the channel is open and greeted.
    bool isReady() const { return m_channel.isReady(); }
    /// Why the service cannot be used, after a failed attempt.
    QString problem() const { return m_channel.problem(); }

    /// What the window says when nothing answers, when another window owns the service, and
    /// when the service speaks another version of the protocol.
    static QString unavailableText() { return ServiceChannel::unavailableText(); }
    static QString busyText() { return ServiceChannel::busyText(); }
    static QString versionText() { return ServiceChannel::versionText(); }

private:
    /// The reply to `request` as the body its operation has; nothing when there is none.
    template <typename Body> QCoro::Task<std::optional<Body>> ask(service_protocol::Request request);
    void onCoreExited(qint64 pid);
    /// Every known core is reported as exited: the service's session ended with the channel.
    void finishCores();

    bool m_tearingDown = false;
    std::map<qint64, QPointer<CoreHandle>> m_cores;
    ServiceChannel m_channel;
};
