#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QLocalSocket;

/// What differs between the systems for the privileged service.
namespace platform {

/// Who is at the other end of a connection, as the system reports it when it is accepted.
struct ClientIdentity {
    QString user;               ///< the user's SID on Windows, the uid on Linux; empty: unknown
    qint64 processId = 0;
    qint64 sessionId = -1;      ///< the logon session (Windows); -1 where there is none
    bool administrator = false; ///< an elevated administrator, or SYSTEM
};

/// One window's connection to the service's channel, as the service sees it. The owner of the
/// object ends the connection by deleting it.
class ServiceConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// The client's identity, read when the connection was accepted.
    virtual ClientIdentity identity() const = 0;
    /// The bytes written but not yet taken by the client.
    virtual qint64 bytesToWrite() const = 0;
    /// While paused, nothing more is taken from the client than a bounded buffer holds: the
    /// system's own buffer fills and the client's writes wait.
    virtual void setReadingPaused(bool paused) = 0;
    /// What arrived since the last call.
    virtual QByteArray readAll() = 0;
    /// Queues `bytes` for the window.
    virtual void write(const QByteArray &bytes) = 0;
    /// Ends the connection at once; `disconnected` is emitted before this returns.
    virtual void abort() = 0;
    /// Ends the connection once what was queued has been written; `disconnected` follows.
    virtual void closeAfterWrites() = 0;
    virtual bool isConnected() const = 0;

signals:
    void readyRead();
    /// Some of what was queued has been taken by the client.
    void bytesWritten();
    /// Emitted once, when the connection ended for whatever reason.
    void disconnected();
};

/// Accepts the windows' connections to the service's channel. On Linux a QLocalServer whose
/// socket lives in the user's private folder; on Windows a named pipe whose security descriptor
/// lets SYSTEM and the administrators in with full control and interactive users read and
/// write, and which rejects remote clients (QLocalServer cannot be given either).
class ServiceListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Listens at `name`; the reason when it cannot.
    virtual std::optional<QString> listen(const QString &name) = 0;

signals:
    /// A new connection; the receiver takes it over (reparents or deletes it).
    void newConnection(platform::ServiceConnection *connection);
};

std::unique_ptr<ServiceListener> makeServiceListener();

/// The window's side: connects `socket` to the service's channel at `name`, waiting up to
/// `wait`; the reason when it cannot. On Windows the pipe is opened with only the rights its
/// descriptor grants interactive users (reading, writing data): QLocalSocket::connectToServer
/// asks for GENERIC_WRITE, which for a pipe includes creating an instance, and is refused.
QCoro::Task<std::optional<QString>> connectToService(QLocalSocket *socket, QString name, std::chrono::milliseconds wait);

} // namespace platform
