#include "platform/service_platform.h"

#include "core/lifetime.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <utility>

namespace platform {
namespace {
/// A connection of the local server: the socket, which this object owns.
class SocketConnection final : public ServiceConnection {
public:
    explicit SocketConnection(QLocalSocket *socket) : m_socket(socket)
    {
        m_socket->setParent(this);
        connect(m_socket, &QLocalSocket::readyRead, this, &ServiceConnection::readyRead);
        connect(m_socket, &QLocalSocket::disconnected, this, &SocketConnection::ended);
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
    bool m_ended = false;
};

/// The socket lives in the user's private folder, which nobody else may enter; the socket file
/// itself is the user's alone as well.
class LinuxServiceListener final : public ServiceListener {
public:
    LinuxServiceListener()
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                emit newConnection(new SocketConnection(socket));
        });
    }

    std::optional<QString> listen(const QString &name) override
    {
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
