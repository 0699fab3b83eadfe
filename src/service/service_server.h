#pragma once

#include "platform/service_platform.h"
#include "service/ownership.h"
#include "service/tunnel_service.h"
#include "channel/service_protocol.h"

#include <QPointer>
#include <QTimer>
#include <qcorotask.h>

#include <deque>
#include <memory>
#include <vector>

/// The service's end of the channel. A connection owns the tunnel only after a valid greeting,
/// which must come within kGreetingLimit; who is served then is ownership::decide()'s, and a
/// refused client is told "busy" and let go. A malformed, oversized or unknown request, a frame
/// not whole within kFrameLimit of its first byte, more than kMaxQueuedRequests requests waiting,
/// or more than kMaxQueuedBytes of replies and events its client does not read, ends that
/// connection with one log line and changes nothing. The owner's requests run one at a time, in
/// order. When the owner's connection ends, for whatever reason, the routes go and the core ends
/// at once.
class ServiceServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kGreetingLimit{5};
    static constexpr std::chrono::seconds kFrameLimit{5};
    static constexpr qsizetype kMaxQueuedRequests = 16;
    static constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
    /// Past this much unread, the service stops reading the connection until its client caught up.
    static constexpr qint64 kPauseReadingAt = 64 * 1024;

    ServiceServer(TunnelService &tunnel, QObject *parent = nullptr);
    ~ServiceServer() override;

    /// Listens at `name`; the reason when it cannot.
    std::optional<QString> listen(const QString &name);
    bool hasOwner() const { return m_owner != nullptr; }
    /// Whether any connection is open, greeted or not.
    bool hasConnections() const { return !m_clients.empty(); }
    /// Whether a window has owned the service since it started listening.
    bool hadOwner() const { return m_hadOwner; }
    /// Sends one line of the service's tunnel log to the owner, whose log file keeps it beside
    /// its own lines, as before the split.
    void forwardLog(const QString &line);
    /// The stand-in ends: its socket goes at once, so that a window that comes meanwhile starts
    /// a new one rather than waiting on this one, which still runs its clean-up; then the event
    /// loop ends.
    void quitServing();
    /// Takes a connection as the listener would hand it over (the tests' seam).
    void accept(platform::ServiceConnection *connection) { onNewConnection(connection); }

signals:
    /// The owner's connection ended and its clean-up has begun; `window` when it had greeted and
    /// kept to the protocol (a connection that did not was no window).
    void sessionEnded(bool window);
    /// No connection is left and none owns the service.
    void allConnectionsEnded();

private:
    struct Client;
    void onNewConnection(platform::ServiceConnection *connection);
    void onReadyRead(Client *client);
    void onGone(Client *client);
    /// Whether the greeting of `client` is served; the verdict is carried out here.
    bool admit(Client *client);
    void drop(Client *client, const QString &why);
    /// Runs the owner's next request unless one runs.
    void pump();
    QCoro::Task<> handle(service_protocol::Request request);
    /// Sends a frame to `client` while it is connected and within its bound.
    void send(Client *client, const QByteArray &frame);
    void sendToOwner(const QByteArray &frame);

    TunnelService &m_tunnel;
    std::unique_ptr<platform::ServiceListener> m_listener;
    std::vector<Client *> m_clients; ///< children of the server, deleted later once gone
    Client *m_owner = nullptr;
    /// The user of the last owner, whose session may still be ending.
    std::optional<QString> m_lastOwnerUser;
    bool m_hadOwner = false;
    /// A request runs: the next one, of whichever owner, waits for it.
    bool m_running = false;
};
