#include "platform/service_platform.h"

#include "core/lifetime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <utility>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {
/// What a paused connection may hold of the client's bytes before the socket stops reading.
constexpr qint64 kReadBuffer = 256 * 1024;

/// The peer's credentials, as the kernel recorded them when it connected.
std::optional<ucred> peerCredentials(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials;
}

/// Whether something listens at the socket `path`: it accepts, or it is there but its queue is
/// full (EAGAIN). A socket that refuses, or no socket, is nobody's.
bool socketAnswers(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

/// A connection of the local server: the socket, which this object owns.
class SocketConnection final : public ServiceConnection {
public:
    SocketConnection(QLocalSocket *socket, ClientIdentity identity) : m_socket(socket), m_identity(std::move(identity))
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kReadBuffer);
        connect(m_socket, &QLocalSocket::readyRead, this, [this] {
            if (!m_paused)
                emit readyRead();
        });
        connect(m_socket, &QLocalSocket::bytesWritten, this, &ServiceConnection::bytesWritten);
        connect(m_socket, &QLocalSocket::disconnected, this, &SocketConnection::ended);
    }
    ClientIdentity identity() const override { return m_identity; }
    qint64 bytesToWrite() const override { return m_socket->bytesToWrite(); }
    void setReadingPaused(bool paused) override
    {
        if (std::exchange(m_paused, paused) && !paused && m_socket->bytesAvailable() > 0) {
            // What arrived meanwhile is taken now; the socket reads on from the system's buffer.
            QMetaObject::invokeMethod(this, [this] {
                if (!m_paused && m_socket->bytesAvailable() > 0)
                    emit readyRead();
            }, Qt::QueuedConnection);
        }
    }
    QByteArray readAll() override { return m_socket->readAll(); }
    void write(const QByteArray &bytes) override
    {
        if (isConnected())
            m_socket->write(bytes);
    }
    void abort() override { m_socket->abort(); }
    void closeAfterWrites() override
    {
        m_socket->disconnectFromServer();
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            ended(); // already gone: the socket said so before, or says nothing more
    }
    bool isConnected() const override { return m_socket->state() == QLocalSocket::ConnectedState; }

private:
    void ended()
    {
        if (std::exchange(m_ended, true))
            return;
        emit disconnected();
    }

    QLocalSocket *m_socket;
    const ClientIdentity m_identity;
    bool m_paused = false;
    bool m_ended = false;
};

/// The socket lives in the user's private folder, which nobody else may enter; the socket file
/// itself is the user's alone as well, and a peer of another uid is let go at once.
class LinuxServiceListener final : public ServiceListener {
public:
    LinuxServiceListener()
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                const std::optional<ucred> peer = peerCredentials(socket->socketDescriptor());
                if (!peer || peer->uid != ::geteuid()) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                ClientIdentity identity;
                identity.user = QString::number(peer->uid);
                identity.processId = peer->pid;
                emit newConnection(new SocketConnection(socket, identity));
            }
        });
    }

    std::optional<QString> listen(const QString &name) override
    {
        // A service that still answers keeps its socket: a second one never takes it away.
        if (socketAnswers(name))
            return QStringLiteral("another service listens at ") + name;
        QLocalServer::removeServer(name);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(name))
            return m_server.errorString();
        return std::nullopt;
    }

private:
    QLocalServer m_server;
};
} // namespace

std::unique_ptr<ServiceListener> makeServiceListener()
{
    return std::make_unique<LinuxServiceListener>();
}

QCoro::Task<std::optional<QString>> connectToService(QLocalSocket *socket, QString name, std::chrono::milliseconds wait)
{
    // A local socket answers or refuses at once, though the refusal may be reported a turn of
    // the event loop later; nothing waits out the whole limit for it.
    auto refused = std::make_shared<bool>(false);
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [refused] { *refused = true; });
    QPointer<QLocalSocket> guard(socket);
    socket->connectToServer(name, QIODevice::ReadWrite);
    QElapsedTimer connecting;
    connecting.start();
    while (guard && guard->state() == QLocalSocket::ConnectingState && !*refused &&
           connecting.elapsed() < wait.count()) {
        co_await preciseSleepFor(std::chrono::milliseconds(10));
    }
    if (!guard)
        co_return QStringLiteral("the connection was abandoned");
    if (guard->state() == QLocalSocket::ConnectedState)
        co_return std::nullopt;
    co_return guard->errorString();
}
} // namespace platform
