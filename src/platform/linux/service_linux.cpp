#include "platform/service_platform.h"

#include "core/lifetime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace platform {
namespace {
/// The socket lives in the user's private folder, which nobody else may enter; the socket file
/// itself is the user's alone as well.
class LinuxServiceListener final : public ServiceListener {
public:
    LinuxServiceListener()
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                emit newConnection(socket);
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

void restrictToAdministrators(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace platform
