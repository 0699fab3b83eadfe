#pragma once

#include "platform/service_platform.h"
#include "service/tunnel_service.h"
#include "channel/service_protocol.h"

#include <QPointer>
#include <QTimer>
#include <qcorotask.h>

/// The service's end of the channel: one window at a time owns the tunnel. A second one is told
/// "busy" and let go. A malformed, oversized or unknown request, or half a frame followed by
/// silence, ends that connection with one log line and changes nothing. When the owner's
/// connection ends, for whatever reason, the routes go and the core ends at once.
class ServiceServer : public QObject {
    Q_OBJECT
public:
    ServiceServer(TunnelService &tunnel, QObject *parent = nullptr);

    /// Listens at `name`; the reason when it cannot.
    std::optional<QString> listen(const QString &name);
    bool hasOwner() const { return m_owner != nullptr; }
    /// Whether a window has owned the service since it started listening.
    bool hadOwner() const { return m_hadOwner; }
    /// Sends one line of the service's tunnel log to the owner, whose log file keeps it beside
    /// its own lines, as before the split.
    void forwardLog(const QString &line);

signals:
    /// The owner's connection ended and its clean-up has run; `window` when it had greeted and kept
    /// to the protocol (a connection that did not was no window).
    void sessionEnded(bool window);

private:
    void onNewConnection(platform::ServiceConnection *connection);
    void onReadyRead();
    void onOwnerGone();
    void drop(const QString &why);
    QCoro::Task<> handle(service_protocol::Request request);
    /// Sends a frame to the owner, while it is connected.
    void send(const QByteArray &frame);

    TunnelService &m_tunnel;
    std::unique_ptr<platform::ServiceListener> m_listener;
    QPointer<platform::ServiceConnection> m_owner;
    service_protocol::FrameReader m_reader;
    bool m_greeted = false;
    bool m_hadOwner = false;
    bool m_faulted = false;
    /// Runs only while half a frame waits for its rest.
    QTimer m_partialFrame;
};
